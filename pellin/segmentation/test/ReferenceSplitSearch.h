/*
 * Labels the points of one object, splitting it into further groups while a group is spread too
 * widely. The entry point drops points with a NaN, gives small objects a single label and sends
 * the rest to a serial or a chunked search by their number. Both searches alternate between
 * assigning points to the nearest mean and rebuilding the means from those points until few labels
 * change, and then test the variances for a split. They differ after a split: the serial search
 * draws new seeds for one more cluster, while the chunked one goes on from the means the split
 * test leaves. Label 0 stands for no group.
 */
#pragma once
// The split search as it was built first, on hashed sets and maps of point indices, kept to hold the
// flat search to the same labels: the same groups, the same identifier on each, ties and seeds
// included. It calls the engine's public steps and runs each chunk of the pool-based search in turn
// on the calling thread, which gives what the pool gives.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <pellin/segmentation/ParallelKMeans.h>

namespace varnello {
namespace segmentation_test {

template <class ID>
class ReferenceSplitSearch {
public:
    using KMeans = pellin::modules::ParallelKMeans<ID>;
    using IndexSet = typename KMeans::IndexSet;
    using Means = typename KMeans::Means;
    using ChunkResult = typename KMeans::ChunkResult;
    // Hash table keyed by identifier, using the engine's own hash.
    template <class V>
    using ByID = std::unordered_map<ID, V, pellin::IDHash<ID>>;

    explicit ReferenceSplitSearch(const KMeans& kmeans) : kmeans_(kmeans) {}

    // Null indices mean all points. Fewer than two requested clusters turn the split search on;
    // two or more ask for that many clusters and no splitting.
    template <class P>
    ytl::Slice<ID> clustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id, float splitParam,
                              const std::shared_ptr<IndexSet>& indices) const {
        const bool searchSplit = numClusters < 2;
        auto kept = std::make_shared<IndexSet>();
        // The height is checked too, even when the engine works in 2D and ignores it for
        // distances.
        const auto usable = [](const P& p) { return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z); };
        if (indices) {
            for (std::uint64_t i : *indices) {
                if (usable(points[i])) {
                    kept->insert(i);
                }
            }
        } else {
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (usable(points[i])) {
                    kept->insert(i);
                }
            }
        }
        // Both limits are strict and count usable points only. With the defaults, 9 points stay
        // whole and 10 are searched, 1000 run serially and 1001 in chunks.
        if (kept->size() < kmeans_.settings().minNumPoints) {
            return wholeObject(points.size(), *kept, id);
        }
        if (kept->size() > kmeans_.settings().threshNumberPoints) {
            return parallelClustering(points, numClusters, id, splitParam, kept, searchSplit);
        }
        return serialClustering(points, numClusters, id, splitParam, kept, searchSplit);
    }

    template <class P>
    ytl::Slice<ID> parallelClustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                      float splitParam, const std::shared_ptr<IndexSet>& indices,
                                      bool searchSplit) const {
        const auto& s = kmeans_.settings();
        ytl::Slice<ID> result;
        result.resize(points.size(), ID(0));
        // Repeated here because this method can also be called directly, without the filter and
        // the check in clustering.
        if (indices->size() < s.minNumPoints) {
            return wholeObject(points.size(), *indices, id);
        }
        ytl::MutableSlice<ID> labels(result);
        std::vector<ID> previous(points.size(), ID(0));
        // The fixed seed makes the labels repeatable. Seeds, partition and split tests draw from
        // this one generator in turn, so adding, removing or reordering a draw changes all that
        // follow.
        std::mt19937 generator(314159);
        // A split search that starts from one cluster needs no seeds: computeMeans then returns
        // the centroid of the indices under the object's identifier.
        const IndexSet seeds =
            (!searchSplit || numClusters != 1) ? kmeans_.sampleSeeds(*indices, numClusters, generator) : IndexSet();
        Means means = kmeans_.computeMeans(points, seeds, id, indices);
        // The chunks are dealt once and reused in every iteration of every phase.
        const auto chunks = kmeans_.partitionIndices(points, *indices, generator);
        ByID<std::uint64_t> counts;
        ByID<Eigen::Vector3f> variances;
        ByID<IndexSet> members;
        for (std::uint64_t phase = 0;; ++phase) {
            bool split = false;
            for (std::uint64_t t = 0;;) {
                // Saved before the assignment overwrites the labels; the change ratio below
                // compares the two.
                for (std::uint64_t i : *indices) {
                    previous[i] = labels[i];
                }
                std::vector<ChunkResult> results;
                for (const auto& chunk : chunks) {
                    // Every chunk works on its own copy of the table. A copied hash table need not
                    // iterate in the order of its source, and a tie goes to the first mean met, so
                    // passing the original instead could change a label.
                    const Means copy = means;
                    results.push_back(kmeans_.assignChunk(points, labels, copy, chunk.second));
                }
                // The means are rebuilt from the chunk results, so a cluster that attracted no
                // points disappears here.
                means.clear();
                counts.clear();
                variances.clear();
                members.clear();
                for (ChunkResult& r : results) {
                    for (const auto& entry : r.first) {
                        auto inserted = means.emplace(entry.first, Eigen::Vector3f::Zero());
                        // Collects count times mean and divides by the total afterwards. A chunk
                        // with 3 points at mean 2 and one with 1 point at mean 6 give (6 + 6) / 4
                        // = 3.
                        inserted.first->second += static_cast<float>(entry.second.count) * entry.second.mean;
                        counts[entry.first] += entry.second.count;
                    }
                    for (auto& entry : r.second) {
                        members[entry.first].insert(entry.second.begin(), entry.second.end());
                    }
                }
                for (auto& entry : means) {
                    entry.second /= static_cast<float>(std::max<std::uint64_t>(counts[entry.first], 1));
                }
                // Needs the finished means, hence a second walk over the results. Each chunk adds
                // its own variance plus the squared distance of its mean from the merged mean,
                // weighted by its share of points. For {0, 2} and {4, 6} the chunk means are 1 and
                // 5, the variances 1 and the merged mean 3, which gives 0.5 · (4 + 1) + 0.5 · (4 +
                // 1) = 5, the variance of all four.
                for (const ChunkResult& r : results) {
                    for (const auto& entry : r.first) {
                        const Eigen::Vector3f deviation = entry.second.mean - means[entry.first];
                        const float weight =
                            static_cast<float>(entry.second.count) / static_cast<float>(counts[entry.first]);
                        auto inserted = variances.emplace(entry.first, Eigen::Vector3f::Zero());
                        inserted.first->second += weight * (deviation.cwiseProduct(deviation) + entry.second.variance);
                    }
                }
                ++t;
                const float ratio = changed(labels, previous, *indices);
                // A split is tested once the labels have settled or after the minimum number of
                // iterations. The order of the conditions matters, because the split test is given
                // the generator and must not run earlier than this.
                if (searchSplit && (ratio <= s.minMembershipChangeRatio || t >= s.minNumIterations) &&
                    kmeans_.isClusterSplitFound(points, variances, means, members, splitParam, generator)) {
                    split = true;
                    break;
                }
                // The limit is compared after counting, so a maximum of 10 allows 11 iterations;
                // the phase limit below likewise allows 11 phases.
                if (!(t <= s.maxNumIterations && ratio > s.minMembershipChangeRatio)) {
                    break;
                }
            }
            // The next phase starts from the current means and labels without new seeds, so its
            // first change ratio is measured against the labels of this phase.
            if (!(searchSplit && split && phase + 1 <= s.maxNumIterations)) {
                break;
            }
        }
        return result;
    }

    template <class P>
    ytl::Slice<ID> serialClustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                    float splitParam, const std::shared_ptr<IndexSet>& indices,
                                    bool searchSplit) const {
        const auto& s = kmeans_.settings();
        if (indices->size() < s.minNumPoints) {
            return wholeObject(points.size(), *indices, id);
        }
        std::vector<ID> labels(points.size(), ID(0));
        std::vector<ID> previous(points.size(), ID(0));
        std::mt19937 generator(314159);
        IndexSet seeds =
            (!searchSplit || numClusters != 1) ? kmeans_.sampleSeeds(*indices, numClusters, generator) : IndexSet();
        Means means = kmeans_.computeMeans(points, seeds, id, indices);
        // Running sums for one cluster, taken as offsets from its first point. Small offsets keep
        // their precision in single-precision floats where squares of large coordinates would not.
        struct Group {
            Eigen::Vector3f reference;
            Eigen::Vector3f sum;
            Eigen::Vector3f squares;
            std::uint64_t count;
        };
        ByID<Group> groups;
        for (std::uint64_t passes = 0;;) {
            bool split = false;
            for (std::uint64_t iterations = 0;;) {
                for (std::uint64_t i : *indices) {
                    previous[i] = labels[i];
                }
                for (std::uint64_t i : *indices) {
                    labels[i] = nearest(flat(points[i]), means);
                }
                means.clear();
                groups.clear();
                for (std::uint64_t i : *indices) {
                    const Eigen::Vector3f p = flat(points[i]);
                    // The insertion takes effect for the first point of a label only; later points
                    // find the existing group and keep its reference.
                    auto inserted = groups.emplace(
                        labels[i], Group{p, Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), std::uint64_t{0}});
                    Group& g = inserted.first->second;
                    const Eigen::Vector3f delta = p - g.reference;
                    g.sum += delta;
                    g.squares += delta.cwiseProduct(delta);
                    g.count += 1;
                }
                float largest = 0.0f;
                for (const auto& entry : groups) {
                    const Group& g = entry.second;
                    const float n = static_cast<float>(std::max<std::uint64_t>(g.count, 1));
                    // For x = 1000, 1002, 1004 the offsets are 0, 2, 4, with sum 6 and squares 20.
                    // The variance is (20 - 36 / 3) / 3 = 8/3 and the mean (3 · 1000 + 6) / 3 =
                    // 1002.
                    const Eigen::Vector3f variance = (g.squares - g.sum.cwiseProduct(g.sum) / n) / n;
                    // Takes the widest axis of the widest group, so one group spread along one
                    // axis is enough for a split.
                    largest = std::max(largest, variance.maxCoeff());
                    means.emplace(entry.first, (n * g.reference + g.sum) / n);
                }
                ++iterations;
                const bool moving = changed(labels, previous, *indices) > s.minMembershipChangeRatio;
                if (searchSplit && (!moving || iterations >= s.minNumIterations) && largest > splitParam) {
                    split = true;
                    break;
                }
                if (iterations > s.maxNumIterations || !moving) {
                    break;
                }
            }
            ++passes;
            // Leaving before the reseeding below keeps the labels of the last completed pass, even
            // if that pass still asked for a split.
            if (passes > s.maxNumIterations || !split) {
                break;
            }
            // Starts over with one more cluster instead of dividing the wide group. The generator
            // carries on, so each attempt draws different numbers, and computeMeans gives the
            // object's identifier to one of the new seeds again.
            ++numClusters;
            seeds = kmeans_.sampleSeeds(*indices, numClusters, generator);
            means = kmeans_.computeMeans(points, seeds, id, indices);
        }
        ytl::Slice<ID> result;
        // The vector has one entry per point, so positions match the input and points outside the
        // indices keep label 0.
        for (const ID& label : labels) {
            result.push_back(label);
        }
        return result;
    }

private:
    template <class P>
    Eigen::Vector3f flat(const P& p) const {
        // In 2D a zero height also makes the z variance zero, so height can neither affect a
        // distance nor cause a split.
        return Eigen::Vector3f(p.x, p.y, kmeans_.use2D() ? 0.0f : p.z);
    }

    // The strict comparison leaves a tie with the first mean in table order. An empty table yields
    // label 0.
    static ID nearest(const Eigen::Vector3f& p, const Means& means) {
        float best = std::numeric_limits<float>::max();
        ID label(0);
        for (const auto& entry : means) {
            const Eigen::Vector3f& m = entry.second;
            // The differences are taken in float, squared in double and narrowed to float before
            // the comparison. Other precision could make or break a tie and so change a label.
            const double sum = std::pow(static_cast<double>(m.x() - p.x()), 2.0) +
                               std::pow(static_cast<double>(m.y() - p.y()), 2.0) +
                               std::pow(static_cast<double>(m.z() - p.z()), 2.0);
            const float d = static_cast<float>(sum);
            if (d < best) {
                best = d;
                label = entry.first;
            }
        }
        return label;
    }

    // Share of the indexed points whose label changed. The divisor is at least 1, so an empty set
    // gives 0, which counts as settled.
    template <class Labels, class Previous>
    static float changed(const Labels& labels, const Previous& previous, const IndexSet& indices) {
        std::size_t count = 0;
        for (std::uint64_t i : indices) {
            count += labels[i] != previous[i] ? 1 : 0;
        }
        return static_cast<float>(count) / static_cast<float>(std::max<std::size_t>(indices.size(), 1));
    }

    // Gives the object's identifier to the indexed points and leaves the others at 0, so excluded
    // points stay unlabelled here too.
    static ytl::Slice<ID> wholeObject(std::size_t count, const IndexSet& indices, const ID& id) {
        ytl::Slice<ID> labels;
        labels.resize(count, ID(0));
        ytl::MutableSlice<ID> writer(labels);
        for (std::uint64_t i : indices) {
            writer[i] = id;
        }
        return labels;
    }

    // Held by reference, so the engine must outlive this object; its settings are read anew on
    // each call.
    const KMeans& kmeans_;
};

}  // namespace segmentation_test
}  // namespace varnello
