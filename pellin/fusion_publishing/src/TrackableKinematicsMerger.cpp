/*
 * Filters proposed groups of trackable ids, keeping those whose members agree in position and
 * motion. The slot looks up each member's state in the map and runs pairMatches on every pair. A
 * group is kept or dropped as a whole, and nothing is produced when none is left.
 */
#include <pellin/fusion_publishing/TrackableKinematicsMerger.h>

#include <cmath>

namespace varnello::pellin::modules {

TrackableKinematicsMerger::TrackableKinematicsMerger()
    : headingThreshold_(static_cast<float>(M_PI / 4.0)), minSpeed_(2.0f), speedDifferenceThreshold_(3.0f),
      distanceThreshold_(1.0f) {}

TrackableKinematicsMerger::~TrackableKinematicsMerger() = default;

bool TrackableKinematicsMerger::isClose(const core::State& a, const core::State& b) const {
    return a.distance(b) < static_cast<double>(distanceThreshold_);
}

bool TrackableKinematicsMerger::isSpeedSimilar(const core::State& a, const core::State& b) const {
    // Both velocities must be present; pairMatches checks that first. Speeds 5.0 and 7.5 match
    // with the default thresholds, whereas 1.5 and 1.6 do not, because each must reach the minimum
    // speed.
    const float speedA = a.velocity->mean.norm();
    const float speedB = b.velocity->mean.norm();
    return speedA >= minSpeed_ && speedB >= minSpeed_ && std::fabs(speedA - speedB) < speedDifferenceThreshold_;
}

bool TrackableKinematicsMerger::isHeadingSimilar(const core::State& a, const core::State& b) const {
    return std::fabs(a.relativeHeading(b)) < headingThreshold_;
}

// A test whose data one of the two states lacks is passed over; with velocities the heading is
// not tested.
bool TrackableKinematicsMerger::pairMatches(const core::State& a, const core::State& b) const {
    if (a.position && b.position && !isClose(a, b)) {
        return false;
    }
    if (a.velocity && b.velocity) {
        return isSpeedSimilar(a, b);
    }
    if (a.heading && b.heading) {
        return isHeadingSimilar(a, b);
    }
    return true;
}

template <class F>
void TrackableKinematicsMerger::slot(const TrackableGroups& groups, const varnello::modules::TrackableMap<F>& map) {
    using MeasuredState = varnello::modules::MeasuredState;
    const auto stateOf = [&map](TrackableID id) -> const core::State& {
        return static_cast<const TrackableState&>(static_cast<const MeasuredState&>(map.at(id)));
    };
    TrackableGroups kept;
    for (const std::vector<TrackableID>& group : groups) {
        // A group with fewer than two members has no pair to compare and is dropped.
        if (group.size() < 2) {
            continue;
        }
        bool matches = true;
        // All pairs are compared, not just neighbours: with gaps of 0.8, 0.8 and 1.5 between three
        // positions, the last pair fails the default distance threshold of 1.0 and the whole group
        // goes. Both loops end at the first mismatch.
        for (std::size_t i = 0; matches && i < group.size(); ++i) {
            for (std::size_t j = i + 1; matches && j < group.size(); ++j) {
                matches = pairMatches(stateOf(group[i]), stateOf(group[j]));
            }
        }
        if (matches) {
            kept.push_back(group);
        }
    }
    if (!kept.empty()) {
        produce(std::move(kept));
    }
}

#define VARNELLO_MERGER_SLOT(F)                                                                                        \
    template void TrackableKinematicsMerger::slot<F>(const TrackableGroups&, const varnello::modules::TrackableMap<F>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MERGER_SLOT)
#undef VARNELLO_MERGER_SLOT

}  // namespace varnello::pellin::modules
