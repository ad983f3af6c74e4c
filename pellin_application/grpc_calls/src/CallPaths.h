#pragma once

// The folders and files of the calls below the server's root folder, and the checks of the names
// clients send for them. A recording name or a relative record path from a client is joined to
// the datasets folder only when it stays below it: it must not be empty or absolute and must hold
// no ".." part, so that no client reaches (and has upgraded in place) a settings file elsewhere.
// Threading: any thread (the root folder is read from the environment at each call).
// Failure mode: resolveRecordPath throws std::runtime_error with the text the call answers.

#include <string>

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The location's settings file: root + "location/settings.xml".
std::string locationSettingsFile();
/// The datasets folder, without a trailing separator.
std::string datasetsFolder();
/// The folder of a recording and the settings file of a recording folder.
std::string recordingFolder(const std::string& name);
std::string recordingSettingsFile(const std::string& folder);

/// True when anything exists at `path`; a path the file system cannot look at counts as absent.
bool pathExists(const std::string& path);

/// Makes `folder` and the missing folders between it and the root folder, each with the root
/// folder's permissions (a new installation has none of them yet). An empty string when the
/// folder exists afterwards, else the reason it does not.
std::string makeFolderBelowRoot(const std::string& folder);

/// True for a name that stays below the folder it is joined to: not empty, not absolute, no "..".
bool isSafeRelativeName(const std::string& name);

/// A record path as SetRecordingParams takes it: an absolute path unchanged, a relative one below
/// `datasets`; throws "Invalid record path: " + path for a relative path that would leave it.
std::string resolveRecordPath(const std::string& path, const std::string& datasets);
/// A record path as GetRecordingParams answers it: relative to `datasets` when it lies below it
/// ("" for the folder itself), else unchanged.
std::string shortenRecordPath(const std::string& path, const std::string& datasets);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
