/*
 * Takes one scene from a fresh recording to a score. The truth is read from the recording, the
 * chain runs over that same recording, and the output maps pass through hypothesesOf into
 * scoreRun. A run that fails to initialize or finish throws before scoring, so a returned SceneRun
 * comes from a completed run.
 */
#include "QualityRun.h"

#include <stdexcept>
#include <utility>

namespace varnello::bench {

std::vector<StampedHypotheses> hypothesesOf(const std::vector<e2e::OutputMap>& outputs) {
    std::vector<StampedHypotheses> maps;
    maps.reserve(outputs.size());
    for (const e2e::OutputMap& output : outputs) {
        StampedHypotheses map{output.stamp, {}};
        for (const e2e::OutputTrackable& trackable : output.trackables) {
            map.trackables.push_back(TrackedObject{trackable.id,
                                                   trackable.vehicle ? ObjectClass::vehicle : ObjectClass::person,
                                                   trackable.centreX, trackable.centreY});
        }
        maps.push_back(std::move(map));
    }
    return maps;
}

SceneRun runScene(const std::string& scene, int lidars, double seconds, const SceneOptions& sceneOptions) {
    e2e::RecordingOptions options;
    options.lidars = lidars;
    options.seconds = seconds;
    options.extraArguments = {"--scene", scene};
    const e2e::Recording recording(options);
    GroundTruth truth = GroundTruth::readFile(recording.truthFile());
    e2e::RunOptions runOptions;
    runOptions.client = false;
    runOptions.stepped = sceneOptions.stepped;
    runOptions.keepTrackerMaps = sceneOptions.trackerMaps;
    e2e::EndToEndRun run(recording, runOptions);
    if (!run.initialize() || !run.run()) {
        throw std::runtime_error(run.error());
    }
    SceneRun result;
    result.outputs = run.outputs();
    result.trackerMaps = run.trackerMaps();
    // The truth is moved into the result last: scoring and firstTime() both read it, and a
    // moved-from GroundTruth can no longer be relied on to hold its samples.
    result.score = scoreRun(truth, hypothesesOf(result.outputs));
    result.firstStamp = truth.firstTime();
    result.truth = std::move(truth);
    return result;
}

}  // namespace varnello::bench
