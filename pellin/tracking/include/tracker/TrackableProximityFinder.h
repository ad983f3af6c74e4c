#pragma once

#include <clustering/ClusterMap.h>
#include <pellin_types/IDHash.h>
#include <pellin_types/TrackableID.h>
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

/**
 * Reports, every frameInterval-th map, the groups of nearby trackables that were found unchanged
 * in the previous computation as well.
 *
 * Threading: the owner calls `loadSettings` and `slot` one at a time; the output is emitted under
 * its signal's mutex. Failure: nothing is reported.
 */
template <class F>
class TrackableProximityFinder
    : public ytl::Producer<std::vector<std::vector<TrackableID>>, varnello::modules::TrackableMap<F>> {
public:
    using TrackableMap = varnello::modules::TrackableMap<F>;

    void loadSettings(SettingsManager& settings);
    void slot(TrackableMap map);

    float maxDistance = 1.0f;  ///< metres, inclusive
    int frameInterval = 1;
    bool disableProximityFinderForPeople = true;

private:
    int frameCounter_ = 0;
    std::unordered_map<TrackableID, std::unordered_set<TrackableID, IDHash<TrackableID>>, IDHash<TrackableID>>
        candidateGroups_;
};

extern template class TrackableProximityFinder<frames::World>;
extern template class TrackableProximityFinder<frames::Vehicle>;

}  // namespace varnello::pellin::modules
