#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/IDHash.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Connection.h>
#include <ytl/PointTypes.h>
#include <ytl/Signal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The bounds of the trackable filter; lengths in metres, speeds in metres per second.
struct TrackableFilterSettings {
    bool enable = true;
    bool use2D = false;
    bool mustBeClassified = false;
    std::uint64_t minMeasCount = 0;
    std::uint64_t maxMissedMeasCount = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t minClusterPoints = 0;
    float minSize = 0.0f;
    float maxSize = std::numeric_limits<float>::max();  ///< exclusive
    float maxArea = std::numeric_limits<float>::max();  ///< exclusive, square metres
    float minSpeed = 0.0f;
    float maxSpeed = std::numeric_limits<float>::max();             ///< exclusive
    float maxPositionVariance = std::numeric_limits<float>::max();  ///< "maxPositionStdDev" squared
    bool useMovementThresholdFilter = false;
    float minMovementThreshold = 0.3f;  ///< must be exceeded
};

/// Reads the fourteen filter keys of the current section ("TrackableFilter" or "OutputFilter"), each
/// with its value in current as default, and takes them as read; "maxPositionStdDev" is kept squared.
TrackableFilterSettings readTrackableFilterSettings(SettingsManager& settings, const TrackableFilterSettings& current);

namespace detail {

/**
 * Passes the trackables of a map that meet its bounds, removes the others and reports them as a
 * deletion list. Every comparison fails on NaN, so a NaN measure rejects.
 *
 * Threading: `loadSettings` and `slot` are called one at a time by the owner; `slotDeletions` may
 * run on another thread at the same time (the tracker's deletions arrive on the tracker's thread
 * while maps pass on the owner's), so the movement state is guarded by `movementMutex_`, held for
 * a map's pass and for a deletion list, never while the outputs are emitted (the deletion list
 * first). Failure: a trackable whose point columns differ in length is rejected with a warning.
 */
template <class F>
class TrackableFilter : public LoggedComponent {
public:
    using TrackableMap = varnello::modules::TrackableMap<F>;

    TrackableFilter() : LoggedComponent("TrackableFilter") {}

    void loadSettings(SettingsManager& settings);
    const TrackableFilterSettings& settings() const { return settings_; }
    TrackableFilterSettings& settings() { return settings_; }

    void slot(TrackableMap map);
    void slotDeletions(const std::vector<TrackableID>& ids);

    ytl::Connection connectDeletions(const std::function<void(std::vector<TrackableID>)>& f) {
        return deletions_.connect(f);
    }
    ytl::Connection connectFilteredTrackableMap(const std::function<void(TrackableMap)>& f) {
        return filtered_.connect(f);
    }

private:
    bool passes(TrackableID id, const core::State& state, const Classification& classification, const MeasCount& count,
                const varnello::modules::TrackablePoints<F>& points);

    TrackableFilterSettings settings_;
    std::mutex movementMutex_;  ///< guards initialPositions_ and movedTrackables_
    std::map<TrackableID, std::array<float, 3>> initialPositions_;
    std::unordered_set<TrackableID, IDHash<TrackableID>> movedTrackables_;
    ytl::Signal<std::vector<TrackableID>> deletions_;
    ytl::Signal<TrackableMap> filtered_;
};

}  // namespace detail

/// The trackable filter over P, the Cartesian point type of its frame (`ytl::Cart<float, frames::World>`)
/// or that frame's tag (`frames::World`); both spellings name one class.
template <class P>
using TrackableFilter = detail::TrackableFilter<ytl::FrameOf_t<P>>;

#define VARNELLO_TRACKABLE_FILTER(F) extern template class detail::TrackableFilter<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKABLE_FILTER)
#undef VARNELLO_TRACKABLE_FILTER

}  // namespace varnello::pellin::modules
