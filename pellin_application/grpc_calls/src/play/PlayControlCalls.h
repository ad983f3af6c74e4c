#pragma once

// The play family's control of the processing: StartPlay (live, or a recording below the datasets
// folder; a running playback is replaced), StopPlay and ResetTrack. Only the configure-mode
// client runs them (frame).
// Threading: the play family's loop; each manager operation locks for itself, so a state check
// and the action after it are separate steps against other families.
// Failure mode: statuses with the texts clients know (9, 6, 5, 10, 14); a recording name that
// would leave the datasets folder is 5 "Invalid Yrec path".

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

class StartPlayCall : public UnaryPipelineCall<StartPlayCall, protobuf::StartPlayRequest, protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "StartPlayCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestStartPlay;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;

private:
    /// The refusals before anything changes; true when the call may go on.
    bool admitPlayback();
    bool admitLive();
};

class StopPlayCall : public UnaryPipelineCall<StopPlayCall, protobuf::Empty, protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "StopPlayCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestStopPlay;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

class ResetTrackCall : public UnaryPipelineCall<ResetTrackCall, protobuf::Empty, protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "ResetTrackCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestResetTrack;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

/// The status and text of the calls that need a running pipeline.
inline constexpr char NOT_RUNNING[] = "Server side pipeline is not running.  Please start play first.";

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
