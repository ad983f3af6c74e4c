#include <pellin/association/NearestPairs.h>

#include <algorithm>
#include <tuple>

namespace varnello::pellin::modules {

namespace {

// Where a qualifying pair stands in the taking order. Overlapping pairs come first, largest
// overlap first, in scan order. The others (those at distance 0 without an overlap too) by their
// distance held as a float (the bound a pass
// carries), then by cluster: ascending, except for a float distance of 0, where a pass lets the
// later cluster replace the earlier. Within a cluster and one float distance, a pass ends on the
// last trackable whose exact distance is not above that float (a "low" one) and, when there is
// none, on the first trackable: low ones by descending trackable, then the rest ascending.
struct Rank {
    bool overlapping;
    double overlap;
    float bound;
    std::uint32_t cluster;
    bool low;
    std::uint32_t trackable;
};

bool before(const Rank& a, const Rank& b) {
    if (a.overlapping != b.overlapping) {
        return a.overlapping;
    }
    if (a.overlapping) {
        return std::tie(b.overlap, a.cluster, a.trackable) < std::tie(a.overlap, b.cluster, b.trackable);
    }
    if (a.bound != b.bound) {
        return a.bound < b.bound;
    }
    if (a.cluster != b.cluster) {
        return a.bound == 0.0f ? a.cluster > b.cluster : a.cluster < b.cluster;
    }
    if (a.low != b.low) {
        return a.low;
    }
    return a.low ? a.trackable > b.trackable : a.trackable < b.trackable;
}

std::vector<Rank> ranked(const std::vector<FootprintPair>& pairs, const std::vector<float>& bounds) {
    std::vector<Rank> ranks;
    ranks.reserve(pairs.size());
    for (const FootprintPair& p : pairs) {
        if (p.distance == 0.0 && p.overlap > 0.0) {
            ranks.push_back(Rank{true, p.overlap, 0.0f, p.cluster, false, p.trackable});
        } else if (p.distance <= bounds[p.cluster]) {
            // At distance 0 without an overlap (touching boxes, or a box of no area such as a
            // cluster of one return) the pair is as near as a pair can be: dropping it would start
            // a new trackable on top of the one the cluster measures.
            const float held = static_cast<float>(p.distance);
            ranks.push_back(Rank{false, 0.0, held, p.cluster, p.distance <= held, p.trackable});
        }
    }
    std::sort(ranks.begin(), ranks.end(), before);
    return ranks;
}

}  // namespace

std::vector<TakenPair> takeNearestPairs(const std::vector<FootprintPair>& pairs, const std::vector<float>& bounds,
                                        std::size_t trackableCount) {
    std::vector<bool> clusterTaken(bounds.size(), false);
    std::vector<bool> trackableTaken(trackableCount, false);
    std::vector<TakenPair> taken;
    for (const Rank& r : ranked(pairs, bounds)) {
        if (clusterTaken[r.cluster] || trackableTaken[r.trackable]) {
            continue;
        }
        clusterTaken[r.cluster] = true;
        trackableTaken[r.trackable] = true;
        taken.push_back(TakenPair{r.cluster, r.trackable});
    }
    return taken;
}

}  // namespace varnello::pellin::modules
