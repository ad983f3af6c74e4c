/*
 * Assigns clusters to trackables from scored candidate pairs in two greedy passes. The first gives
 * a trackable at most one cluster, best pair first. The second hands each cluster still free to
 * its best qualifying trackable, which may already hold others. The set of taken clusters carries
 * over, so no cluster is assigned twice.
 */
#include <pellin/association/GreedyAssignment.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace varnello::pellin::modules {

namespace {

// The qualifying pairs of a pass, best first; the stable sort keeps the scan order of equal
// values, which is the order a repeated scan with strict comparisons would pick them in.
std::vector<const CandidatePair*> ranked(const std::vector<CandidatePair>& pairs, bool byOverlap,
                                         const std::function<bool(const CandidatePair&)>& qualifies) {
    std::vector<const CandidatePair*> result;
    for (const CandidatePair& pair : pairs) {
        if (qualifies(pair)) {
            result.push_back(&pair);
        }
    }
    std::stable_sort(result.begin(), result.end(), [byOverlap](const CandidatePair* a, const CandidatePair* b) {
        return byOverlap ? a->value > b->value : a->value < b->value;
    });
    return result;
}

}  // namespace

AssignedClusters assignGreedy(const std::vector<CandidatePair>& pairs, bool byOverlap) {
    AssignedClusters assigned;
    std::unordered_set<std::uint32_t> taken;
    const auto overlapQualifies = [](const CandidatePair& p) { return p.value > p.limits.minIOUCost; };

    for (const CandidatePair* pair : ranked(pairs, byOverlap, [&](const CandidatePair& p) {
             return byOverlap ? overlapQualifies(p) : p.value < p.limits.maxAssociationDistance;
         })) {
        // Either side being used rules the pair out, which keeps this pass one to one.
        if (assigned.count(pair->trackable) != 0 || taken.count(pair->cluster.value) != 0) {
            continue;
        }
        assigned[pair->trackable].push_back(pair->cluster);
        taken.insert(pair->cluster.value);
    }

    // The small margin admits values just over the merge limit: 0.50005 qualifies for a limit of
    // 0.5.
    for (const CandidatePair* pair : ranked(pairs, byOverlap, [&](const CandidatePair& p) {
             return byOverlap ? overlapQualifies(p)
                              : p.value < static_cast<double>(p.limits.maxMergeClusterAssociationDistance) + 0.0001;
         })) {
        // The insertion both tests and marks the cluster, so only its best-ranked remaining pair
        // counts.
        if (taken.insert(pair->cluster.value).second) {
            assigned[pair->trackable].push_back(pair->cluster);
        }
    }
    return assigned;
}

}  // namespace varnello::pellin::modules
