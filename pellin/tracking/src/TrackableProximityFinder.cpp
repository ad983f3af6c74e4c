/*
 * Finds groups of trackables that stay close together and reports them along with the map. On each
 * evaluated frame, slot computes the pairwise distances, has completeLinkageGroups form the groups
 * and compares them with candidateGroups_ from the evaluation before. Only a group that appears
 * twice in a row with the same members is produced, so a brief encounter is not reported.
 */
#include <pellin/tracking/TrackableProximityFinder.h>

#include <limits>

namespace varnello::pellin::modules {

// Repeatedly merges the two closest groups, where the distance of two groups is that of their
// farthest members, so all members of a result lie within maxDistance of each other. For points at
// 0, 1 and 2.5 with a limit of 2, the first two merge; the third is 2.5 from the farthest member
// and stays alone. Only entries with row below column are read, and the matrix is taken by value
// because merging overwrites it.
std::vector<std::vector<std::size_t>> completeLinkageGroups(std::vector<float> squared, std::size_t n,
                                                            float maxDistance) {
    std::vector<std::vector<std::size_t>> groups(n);
    std::vector<bool> alive(n, true);
    for (std::size_t i = 0; i < n; ++i) {
        groups[i].push_back(i);
    }
    const float bound = maxDistance * maxDistance;
    for (std::size_t remaining = n; remaining >= 2; --remaining) {
        float best = std::numeric_limits<float>::infinity();
        std::size_t a = n;
        std::size_t b = n;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; alive[i] && j < n; ++j) {
                if (alive[j] && squared[i * n + j] < best) {
                    best = squared[i * n + j];
                    a = i;
                    b = j;
                }
            }
        }
        // No pair is found when the remaining distances are infinite or NaN. A distance equal to
        // the limit still merges.
        if (a == n || !(best <= bound)) {
            break;
        }
        // The lower index a survives, so the first element of a group is its smallest index; slot
        // relies on this for its key.
        groups[a].insert(groups[a].end(), groups[b].begin(), groups[b].end());
        alive[b] = false;
        for (std::size_t k = 0; k < n; ++k) {
            if (alive[k] && k != a) {
                const std::size_t ak = a < k ? a * n + k : k * n + a;
                const std::size_t bk = b < k ? b * n + k : k * n + b;
                // Keeping the larger of the two distances is what makes the linkage complete.
                squared[ak] = std::max(squared[ak], squared[bk]);
            }
        }
    }
    std::vector<std::vector<std::size_t>> result;
    for (std::size_t i = 0; i < n; ++i) {
        if (alive[i]) {
            result.push_back(std::move(groups[i]));
        }
    }
    return result;
}

namespace detail {

template <class F>
void TrackableProximityFinder<F>::loadSettings(SettingsManager& settings) {
    static_cast<ProximityFinderSettings&>(*this) = readProximityFinderSettings(settings, *this);
}

template <class F>
void TrackableProximityFinder<F>::slot(TrackableMap map) {
    // With an interval of 3 each third map is evaluated; 0 and 1 evaluate each one.
    if (++frameCounter_ < frameInterval) {
        return;
    }
    frameCounter_ = 0;
    std::vector<TrackableID> ids;
    // These pointers refer to rows of map, so map must not be moved or changed before the
    // distances are computed.
    std::vector<const core::State*> states;
    for (const auto& row : map) {
        if (disableProximityFinderForPeople &&
            static_cast<const Classification&>(row.second).is(Classification::person)) {
            continue;
        }
        ids.push_back(row.first);
        states.push_back(&static_cast<const varnello::modules::MeasuredState&>(row.second));
    }
    const std::size_t n = ids.size();
    std::vector<float> squared(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const float d = static_cast<float>(states[i]->distance(*states[j]));
            squared[i * n + j] = d * d;
        }
    }
    std::vector<std::vector<TrackableID>> reported;
    decltype(candidateGroups_) candidates;
    const bool first = candidateGroups_.empty();
    for (const auto& group : completeLinkageGroups(std::move(squared), n, maxDistance)) {
        if (group.size() < 2) {
            continue;
        }
        std::unordered_set<TrackableID, IDHash<TrackableID>> members;
        std::vector<TrackableID> list;
        for (const std::size_t i : group) {
            members.insert(ids[i]);
            list.push_back(ids[i]);
        }
        const TrackableID key = ids[group.front()];
        const auto previous = candidateGroups_.find(key);
        // A reported group is not stored as a candidate again, so it has to build up anew: a
        // lasting group is reported at its second and fourth evaluation, not at the third.
        if (!first && previous != candidateGroups_.end() && previous->second == members) {
            reported.push_back(std::move(list));
        } else {
            candidates.emplace(key, std::move(members));
        }
    }
    // The old candidates are replaced as a whole, so a group missing from one evaluation starts
    // over.
    candidateGroups_ = std::move(candidates);
    if (!reported.empty()) {
        this->produce(std::move(reported), std::move(map));
    }
}

#define VARNELLO_PROXIMITY_FINDER(F) template class TrackableProximityFinder<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_PROXIMITY_FINDER)
#undef VARNELLO_PROXIMITY_FINDER

}  // namespace detail

}  // namespace varnello::pellin::modules
