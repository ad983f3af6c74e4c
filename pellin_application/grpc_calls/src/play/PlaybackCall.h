#pragma once

// Playback: one replay command per request: list the recordings below the datasets folder,
// select one, change the replay speed, pause, resume, seek, step and restart. Only the
// configure-mode client runs it (frame). `result` is true exactly when the call ends with 0.
// Threading: the play family's loop; each manager operation locks for itself; the state update
// and the step's server message are queued for the background worker.
// Failure mode: 9 for the guards, 10 with the manager's last error, 5 for a missing folder or a
// recording name that would leave the datasets folder, 3 for a time stamp out of range or an
// unknown command.

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

class PlaybackCall : public UnaryPipelineCall<PlaybackCall, protobuf::PlaybackRequest, protobuf::PlaybackResponse> {
public:
    static constexpr char NAME[] = "PlaybackCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestPlayback;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;

private:
    void runCommand(modules::PipelineManager& manager);
    /// The playback guard (running, in playback); the mode guard alone with `modeOnly`.
    bool guard(modules::PipelineManager& manager, bool modeOnly);
    void listRecordings();
    void changeSpeed(modules::PipelineManager& manager, bool faster);
    void seek(modules::PipelineManager& manager);
    void step(modules::PipelineManager& manager);
    void selectRecording(modules::PipelineManager& manager);
    /// The result of a manager operation: 10 with the last error when false, else the state update.
    void concludeWith(modules::PipelineManager& manager, bool done, bool updateState);
};

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
