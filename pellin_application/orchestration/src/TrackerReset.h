#pragma once

// The reaction of one tracking chain to the manager's reset-tracker signal.

#include <memory>

#include <logging_manager/Logger.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>

#include "PipelineManagerTexts.h"

namespace varnello {
namespace pellin {
namespace modules {

/// true (a playback looped back): start the chains again, then reset the tracker with its time
/// stamps; false: only reset the tracker. Holds both weakly: a reset that finds the chains gone
/// logs an error instead of throwing on the emitting thread (the player's).
inline auto trackerReset(const std::shared_ptr<ManagedTrackablePipeline>& chains,
                         const std::shared_ptr<ManagedTrackablePipeline::TrackerPipelineType>& tracker,
                         const Logger& logger) {
    return [weakChains = std::weak_ptr<ManagedTrackablePipeline>(chains),
            weakTracker = std::weak_ptr<ManagedTrackablePipeline::TrackerPipelineType>(tracker), logger](bool restart) {
        const auto pipeline = weakChains.lock();
        const auto target = weakTracker.lock();
        if (!pipeline || !target) {
            logger.errorStream() << texts::UNINITIALIZED;
            return;
        }
        if (restart) {
            pipeline->start();
        }
        target->slotReset(restart);
    };
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
