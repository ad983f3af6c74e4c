/*
 * Resolves a client's recording name to a folder and settings file and checks that both exist,
 * handing any refusal back as data for the caller to report.
 */
#include "play/RecordingChoice.h"

#include <filesystem>

#include "CallPaths.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

namespace {
constexpr int STATUS_NOT_FOUND = 5;
}  // namespace

RecordingChoice chooseRecording(const std::string& name) {
    RecordingChoice choice;
    choice.folder = recordingFolder(name);
    choice.settings = recordingSettingsFile(choice.folder);
    std::error_code error;
    // The name check comes first, so an unsafe name is never looked up here. The error_code
    // overloads return false when a lookup fails, which therefore counts as missing.
    if (!isSafeRelativeName(name) || !std::filesystem::is_directory(choice.folder, error)) {
        choice.code = STATUS_NOT_FOUND;
        choice.text = "Invalid Yrec path";
        choice.trace = "Invalid Yrec path:" + choice.folder;
    } else if (!std::filesystem::exists(choice.settings, error)) {
        choice.code = STATUS_NOT_FOUND;
        choice.text = "Could not find settings file of the Yrec:" + name;
        choice.trace = choice.text;
    }
    return choice;
}

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
