#pragma once

// The ground truth of a scene-generator recording (its truth.csv: "time_ns,object,kind,x,y,yaw",
// one line per object and frame time) and the scoring of a run's output maps against it.
//
// The truth is sampled at the recording's frame times; an output map is scored against the truth
// at its own stamp, each object's position interpolated linearly between the two frame times
// around it (the objects move on straight stretches between samples 0.1 s apart). Maps stamped
// before the first or after the last frame time are not scored.
//
// Plain values, no threads.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "TrackingScore.h"

namespace varnello::bench {

class GroundTruth {
public:
    /// Reads truth.csv. Throws std::runtime_error naming the line for a missing or wrong header, a
    /// malformed line (a field missing or extra, a number that does not parse or is not finite,
    /// a kind other than "person" or "vehicle"), a time earlier than the line before, or an object
    /// twice at one time.
    static GroundTruth read(std::istream& in);
    static GroundTruth readFile(const std::string& path);

    /// The truth objects at the stamp (ns); nothing outside [first time, last time].
    std::optional<std::vector<TrackedObject>> at(std::uint64_t stampNs) const;

    std::size_t times() const { return samples_.size(); }
    /// The first frame time, ns; 0 without any.
    std::uint64_t firstTime() const { return samples_.empty() ? 0 : samples_.front().timeNs; }

private:
    struct Sample {
        std::uint64_t timeNs = 0;
        std::vector<TrackedObject> objects;  // by id
    };
    std::vector<Sample> samples_;
};

/// One output map as the scorer sees it: its stamp and its trackables.
struct StampedHypotheses {
    std::uint64_t stampNs = 0;
    std::vector<TrackedObject> trackables;
};

struct RunScore {
    ClassScore people;
    ClassScore vehicles;
    std::size_t mapsScored = 0;
    std::size_t mapsOutside = 0;                 ///< stamped outside the truth's times
    std::vector<std::uint64_t> falseTrackables;  ///< their identifiers, every class
};

/// Scores the maps in the order given (the order the run emitted them).
RunScore scoreRun(const GroundTruth& truth, const std::vector<StampedHypotheses>& maps);

}  // namespace varnello::bench
