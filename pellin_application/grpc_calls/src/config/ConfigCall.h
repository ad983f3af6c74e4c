#pragma once

// The frame of the zone and violation calls of the configuration family: the running gate (14
// with the class's STOPPED text, no manager operation runs), then the class's `handle`; an
// exception of the manager ends the call with 10 and its text, also for the reading calls, so
// that no call stays unanswered. Refusals end with 3 and their text. Every failure is logged at
// error level.
// Threading: the configuration family's loop; the call holds no lock between two manager
// operations, so a check and the change after it are separate critical sections (only the
// configure-mode owner changes zones).

#include <exception>
#include <string>

#include <pellin_application/orchestration/PipelineManager.h>

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

inline constexpr char START_PLAY[] = "Server side pipeline is not running. Please start the play first.";
inline constexpr char START_DATASET[] =
    "Server side pipeline is not running. Please start a live/playback dataset first.";

template <typename Derived, typename Request, typename Response>
class ConfigCall : public UnaryPipelineCall<Derived, Request, Response> {
public:
    static constexpr CallModule FAMILY = CONFIG;
    using UnaryPipelineCall<Derived, Request, Response>::UnaryPipelineCall;

protected:
    void respond() final {
        const auto& manager = this->pipelineManager();
        if (manager == nullptr || !manager->isRunning()) {
            this->failWithError(grpc::StatusCode::UNAVAILABLE, Derived::STOPPED);
            return;
        }
        try {
            handle(*manager);
        } catch (const std::exception& e) {
            this->failWithError(grpc::StatusCode::ABORTED, e.what());
        }
    }
    virtual void handle(modules::PipelineManager& manager) = 0;
    void refuse(const std::string& text) { this->failWithError(grpc::StatusCode::INVALID_ARGUMENT, text); }
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
