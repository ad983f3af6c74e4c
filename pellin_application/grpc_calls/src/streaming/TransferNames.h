#pragma once

// The names of the file transfers: which files of the root folder no transfer reaches (the two
// vaults and their key files, the PTZ camera library's password key), which an upload may not
// replace besides those (the server's reserved files, its instance lock, log files), and the
// upload's target for a file type and a client's name.
// Threading: any thread (pure functions of their arguments).
// Failure mode: a refusal is a status (code and text), never an exception.

#include <string>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

/// The gRPC status codes of the transfers' refusals.
namespace transfer_status {
inline constexpr int INVALID_ARGUMENT = 3;
inline constexpr int PERMISSION_DENIED = 7;
inline constexpr int RESOURCE_EXHAUSTED = 8;
inline constexpr int INTERNAL = 13;
}  // namespace transfer_status

struct TransferStatus {
    int code = 0;
    std::string text;
};

/// A relative name below the root in lexical normal form ("./a//b" is "a/b"); "\" counts as "/".
std::string normalName(const std::string& name);
/// True when a "/"- or "\"-separated part of `name` is "..".
bool hasParentPart(const std::string& name);
/// True for the files no transfer reaches, `name` relative to the root (any form).
bool isTransferReserved(const std::string& name);
/// True for a general file an upload may not replace besides the file monitor's reserved names:
/// the above, the server's instance lock and names ending in ".log".
bool isUploadRefused(const std::string& name);

/// A transfer's name after the checks: its normal form, or a refusal (3 for a ".." part, 7 for a
/// file no transfer reaches); downloads and uploads both check their names with it. `base` is the
/// name's base folder relative to the root ("" or "datasets"), so that the reserved files are
/// found whatever folder the name goes through.
struct TransferName {
    TransferStatus status;
    std::string name;
};
TransferName checkTransferName(const std::string& requested, const std::string& base);
/// The first regular file directly in `folder` (relative to the root: `relativeFolder`) that no
/// transfer reaches, "" when none.
std::string reservedEntryOf(const std::string& folder, const std::string& relativeFolder);
/// The text of a refused reserved name (the file monitor's).
std::string reservedNameText(const std::string& name);
/// The archive's name of a folder name: "/" and "\" become "_", then ".zip".
std::string archiveNameOf(const std::string& name);

struct UploadTarget {
    TransferStatus status;
    std::string storedName;  ///< the reservation's name: the fixed temporary name or the client's
    std::string path;        ///< root + the target's place
};

/// The target of an upload of `fileType` for the client's name: refused as checkTransferName
/// refuses it, then cut to its last component, which for a general file must not be a file no
/// transfer reaches either (7).
UploadTarget chooseUploadTarget(int fileType, const std::string& clientName, const std::string& root);

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
