#pragma once

// The recording a client names for StartPlay or SET_YREC: its folder below the datasets folder
// and its settings file, or the refusal (5 "Invalid Yrec path" for a name that would leave the
// datasets folder or names no folder; 5 "Could not find settings file of the Yrec:" + name).
// Threading: any thread. Failure mode: the refusal's code and texts; never throws.

#include <string>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

struct RecordingChoice {
    std::string folder;
    std::string settings;
    int code = 0;       ///< 0 when the recording may be played
    std::string text;   ///< the status text
    std::string trace;  ///< the trace line of the refusal
};

RecordingChoice chooseRecording(const std::string& name);

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
