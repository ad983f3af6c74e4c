#pragma once

// One scripted scene scored end to end: recorded for a number of LiDARs by the sample-recording
// program, replayed through the whole chain by the end-to-end harness (in real time or stepped,
// RunOptions::stepped), and its output maps scored against the scene's truth. The table program
// and the stepped-quality test both run scenes through it.
//
// Threading: one call at a time per thread; each call makes its own recording and chain.
// Failure mode: runScene throws std::runtime_error with the harness's reason when the recording or
// the run fails.

#include <cstdint>
#include <string>
#include <vector>

#include "EndToEndHarness.h"
#include "QualityTruth.h"

namespace varnello::bench {

struct SceneRun {
    RunScore score;
    std::vector<e2e::OutputMap> outputs;
    std::vector<e2e::TrackerMap> trackerMaps;  ///< with SceneOptions::trackerMaps
    GroundTruth truth;
    std::uint64_t firstStamp = 0;  ///< ns, the recording's first frame time
};

/// The output maps as the scorer sees them. A trackable the classifier marked as a vehicle is one;
/// every other (people and the unclassified) counts as a person, so that a false trackable is never
/// left out of the score.
std::vector<StampedHypotheses> hypothesesOf(const std::vector<e2e::OutputMap>& outputs);

struct SceneOptions {
    bool stepped = true;
    bool trackerMaps = false;  ///< keep the LiDAR trackers' maps (RunOptions::keepTrackerMaps)
};

SceneRun runScene(const std::string& scene, int lidars, double seconds, const SceneOptions& options);

}  // namespace varnello::bench
