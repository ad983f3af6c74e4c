#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <pellin_types/IDHash.h>
#include <pellin_types/TrackableID.h>
#include <ytl/PointTypes.h>
#include <ytl/Producer.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// Complete-linkage grouping of footprints: groups whose largest pairwise footprint distance is
/// at most maxDistance. squared holds the n x n squared distances (row-major); groups are index
/// lists with their first (smallest) index first, in ascending order of that index.
std::vector<std::vector<std::size_t>> completeLinkageGroups(std::vector<float> squared, std::size_t n,
                                                            float maxDistance);

/// The finder's settings.
struct ProximityFinderSettings {
    float maxDistance = 1.0f;  ///< metres, inclusive
    int frameInterval = 1;     ///< maps; 1 or less computes every map
    bool disableProximityFinderForPeople = true;
};

/// Reads "maxDistance", "frameInterval" and "disableProximityFinderForPeople" of the current section
/// ("TrackableProximityFinder"), each with its value in current as default.
ProximityFinderSettings readProximityFinderSettings(SettingsManager& settings, const ProximityFinderSettings& current);

namespace detail {

/**
 * Reports, every frameInterval-th map, the groups of nearby trackables that were found unchanged
 * in the previous computation as well.
 *
 * Threading: the owner calls `loadSettings` and `slot` one at a time; the output is emitted from
 * `slot`, on the caller's thread. Failure: nothing is reported.
 */
template <class F>
class TrackableProximityFinder
    : public ytl::Producer<std::vector<std::vector<TrackableID>>, varnello::modules::TrackableMap<F>>,
      public ProximityFinderSettings {
public:
    using TrackableMap = varnello::modules::TrackableMap<F>;

    void loadSettings(SettingsManager& settings);
    void slot(TrackableMap map);

private:
    int frameCounter_ = 0;
    std::unordered_map<TrackableID, std::unordered_set<TrackableID, IDHash<TrackableID>>, IDHash<TrackableID>>
        candidateGroups_;
};

}  // namespace detail

/// The finder over P, the Cartesian point type of its frame (`ytl::Cart<float, frames::World>`) or
/// that frame's tag (`frames::World`); both spellings name one class.
template <class P>
using TrackableProximityFinder = detail::TrackableProximityFinder<ytl::FrameOf_t<P>>;

#define VARNELLO_PROXIMITY_FINDER(F) extern template class detail::TrackableProximityFinder<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_PROXIMITY_FINDER)
#undef VARNELLO_PROXIMITY_FINDER

}  // namespace varnello::pellin::modules
