#include <segmentation/ParallelKMeans.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>

#include <ytl/Frames.h>
#include <pellin_types/TrackableID.h>
#include <settings_manager/SettingsManager.h>
#include <sync/ThreadPool.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

constexpr std::size_t defaultPoolThreads = 4;
constexpr std::size_t maxWorkerThreads = 256;
constexpr std::uint32_t generatorSeed = 314159;

template <class P>
bool usable(P const& p) {
    return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z);
}

// The indices of a set in ascending order: draws then pick the same index on every standard library.
std::vector<std::uint64_t> sortedIndices(std::unordered_set<std::uint64_t> const& set) {
    std::vector<std::uint64_t> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Takes the r-th remaining index out by moving the last one into its place.
std::uint64_t takeAt(std::vector<std::uint64_t>& remaining, std::uint64_t r) {
    std::uint64_t const taken = remaining[r];
    remaining[r] = remaining.back();
    remaining.pop_back();
    return taken;
}

template <class ID>
ytl::Slice<ID> zeroLabels(std::size_t count) {
    ytl::Slice<ID> labels;
    labels.resize(count, ID(0));
    return labels;
}

template <class ID>
ytl::Slice<ID> wholeObject(std::size_t count, std::unordered_set<std::uint64_t> const& indices, ID const& id) {
    ytl::Slice<ID> labels = zeroLabels<ID>(count);
    ytl::MutableSlice<ID> writer(labels);
    for (std::uint64_t i : indices) {
        writer[i] = id;
    }
    return labels;
}

// The fraction of the indexed labels that differ from the previous ones.
template <class Labels, class Previous>
float changedFraction(Labels const& labels, Previous const& previous,
                      std::unordered_set<std::uint64_t> const& indices) {
    std::size_t changed = 0;
    for (std::uint64_t i : indices) {
        changed += labels[i] != previous[i] ? 1 : 0;
    }
    return static_cast<float>(changed) / static_cast<float>(std::max<std::size_t>(indices.size(), 1));
}

// The settings store reads integers as int: a negative text becomes a huge count, as stored files expect.
std::size_t readCount(SettingsManager& settings, char const* key, std::size_t current) {
    int const value = settings.get<int>(key, static_cast<int>(static_cast<std::uint32_t>(current)));
    return static_cast<std::size_t>(static_cast<std::int64_t>(value));
}

}  // namespace

template <class ID>
ParallelKMeans<ID>::ParallelKMeans(std::shared_ptr<ThreadPool> pool)
    : pool_(pool ? std::move(pool) : std::make_shared<ThreadPool>(defaultPoolThreads)) {}

template <class ID>
ParallelKMeans<ID>::~ParallelKMeans() = default;

template <class ID>
void ParallelKMeans<ID>::loadSettings(SettingsManager& settings) {
    Settings read = settings_;
    read.maxSamplingIterations = readCount(settings, "maxSamplingIterations", read.maxSamplingIterations);
    read.maxNumIterations = readCount(settings, "maxNumIterations", read.maxNumIterations);
    read.minNumIterations = readCount(settings, "minNumIterations", read.minNumIterations);
    int const threads = settings.get<int>("numWorkerThreads", static_cast<int>(read.numWorkerThreads));
    if (threads < 1 || static_cast<std::size_t>(threads) > maxWorkerThreads) {
        logger.warnStream() << "KMeans numWorkerThreads " << threads << " is outside 1.." << maxWorkerThreads
                            << "; keeping " << read.numWorkerThreads;
    } else {
        read.numWorkerThreads = static_cast<std::size_t>(threads);
    }
    read.threshNumberPoints = readCount(settings, "threshNumberPoints", read.threshNumberPoints);
    read.minNumPoints = readCount(settings, "minNumPoints", read.minNumPoints);
    read.minMembershipChangeRatio = settings.get<float>("minMembershipChangeRatio", read.minMembershipChangeRatio);
    settings_ = read;
    pool_ = std::make_shared<ThreadPool>(settings_.numWorkerThreads);
}

template <class ID>
std::uint64_t ParallelKMeans<ID>::uniformDraw(std::uint64_t n, std::mt19937& generator) {
    if (n <= 1) {
        return 0;
    }
    std::uint64_t m = static_cast<std::uint64_t>(generator()) * n;
    std::uint64_t const threshold = ((std::uint64_t{1} << 32) - n) % n;
    while ((m & 0xffffffffULL) < threshold) {
        m = static_cast<std::uint64_t>(generator()) * n;
    }
    return m >> 32;
}

template <class ID>
typename ParallelKMeans<ID>::IndexSet ParallelKMeans<ID>::sampleSeeds(IndexSet const& set, std::uint64_t count,
                                                                      std::mt19937& generator) const {
    IndexSet result;
    std::vector<std::uint64_t> remaining = sortedIndices(set);
    for (std::uint64_t k = 0; k < count && !remaining.empty(); ++k) {
        result.insert(takeAt(remaining, uniformDraw(remaining.size(), generator)));
    }
    return result;
}

template <class ID>
template <class P>
typename ParallelKMeans<ID>::Chunks ParallelKMeans<ID>::partitionIndices(ytl::Slice<P> const& points,
                                                                         IndexSet const& indices,
                                                                         std::mt19937& generator) const {
    Chunks chunks;
    if (points.size() == 0 || indices.empty()) {
        return chunks;
    }
    std::size_t const workers = std::max<std::size_t>(settings_.numWorkerThreads, 1);
    std::vector<std::uint64_t> remaining = sortedIndices(indices);
    for (std::uint64_t c = 0; !remaining.empty(); c = (c + 1) % workers) {
        chunks[c].push_back(takeAt(remaining, uniformDraw(remaining.size(), generator)));
    }
    return chunks;
}

template <class ID>
float ParallelKMeans<ID>::membershipChangeRatio(ytl::Slice<ID> const& labels, ytl::Slice<ID> const& previous,
                                                std::shared_ptr<IndexSet> const& indices) const {
    return indices ? changedFraction(labels, previous, *indices) : -1.0f;
}

template <class ID>
ID ParallelKMeans<ID>::nearest(Eigen::Vector3f const& p, Means const& means) {
    float best = std::numeric_limits<float>::max();
    ID label(0);
    for (auto const& entry : means) {
        Eigen::Vector3f const& m = entry.second;
        double const sum = std::pow(static_cast<double>(m.x() - p.x()), 2.0) +
                           std::pow(static_cast<double>(m.y() - p.y()), 2.0) +
                           std::pow(static_cast<double>(m.z() - p.z()), 2.0);
        float const d = static_cast<float>(sum);
        if (d < best) {
            best = d;
            label = entry.first;
        }
    }
    return label;
}

template <class ID>
template <class P>
typename ParallelKMeans<ID>::Means ParallelKMeans<ID>::computeMeans(ytl::Slice<P> const& points, IndexSet const& seeds,
                                                                    ID const& id,
                                                                    std::shared_ptr<IndexSet> indices) const {
    Means means;
    bool freshForAll = id == ID(0);
    for (std::uint64_t s : seeds) {
        means.emplace(freshForAll ? ID::next() : id, flat(points[s]));
        freshForAll = true;
    }
    logger.traceStream() << "\n Cluster means size:" << means.size();
    for (auto const& entry : means) {
        logger.traceStream() << "\n Mean: " << entry.second.x() << ", " << entry.second.y() << ", " << entry.second.z();
    }
    if (seeds.empty()) {
        Eigen::Vector3f sum = Eigen::Vector3f::Zero();
        std::size_t count = 0;
        if (indices) {
            for (std::uint64_t i : *indices) {
                sum += flat(points[i]);
            }
            count = indices->size();
        } else {
            for (std::size_t i = 0; i < points.size(); ++i) {
                Eigen::Vector3f const p = flat(points[i]);
                if (!p.array().isNaN().any()) {
                    sum += p;
                    ++count;
                }
            }
        }
        means.emplace(id == ID(0) ? ID::next() : id, sum / static_cast<float>(std::max<std::size_t>(count, 1)));
    }
    return means;
}

template <class ID>
template <class P>
typename ParallelKMeans<ID>::ChunkResult
ParallelKMeans<ID>::assignChunk(ytl::Slice<P> const& points, ytl::MutableSlice<ID>& labels, Means const& means,
                                std::vector<std::uint64_t> const& chunk) const {
    ChunkResult result;
    auto& statistics = result.first;
    std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>> reference;
    for (std::uint64_t i : chunk) {
        Eigen::Vector3f const p = flat(points[i]);
        ID const label = nearest(p, means);
        labels[i] = label;
        result.second[label].insert(i);
        auto const found = statistics.find(label);
        if (found == statistics.end()) {
            reference[label] = p;
            statistics.emplace(label, MeanCountVariance{Eigen::Vector3f::Zero(), 1, Eigen::Vector3f::Zero()});
        } else {
            Eigen::Vector3f const delta = p - reference[label];
            found->second.mean += delta;
            found->second.variance += delta.cwiseProduct(delta);
            found->second.count += 1;
        }
    }
    // Shifted sums become the mean and the population variance of the chunk's points of a label.
    for (auto& entry : statistics) {
        MeanCountVariance& s = entry.second;
        Eigen::Vector3f const& ref = reference[entry.first];
        float const n = static_cast<float>(s.count);
        if (n <= 1.0f) {
            s.mean = ref + s.mean;
            s.variance = Eigen::Vector3f::Zero();
        } else {
            s.variance = (s.variance - s.mean.cwiseProduct(s.mean) / n) / n;
            s.mean = (n * ref + s.mean) / n;
        }
    }
    return result;
}

template <class ID>
template <class P>
bool ParallelKMeans<ID>::isClusterSplitFound(ytl::Slice<P> const& points,
                                             std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>> const& variances,
                                             Means& means, std::unordered_map<ID, IndexSet, IDHash<ID>> const& members,
                                             float splitParam, std::mt19937& generator) const {
    float best = 0.0f;
    bool found = false;
    ID candidate(0);
    for (auto const& entry : variances) {
        float const m = entry.second.maxCoeff();
        if (m > splitParam && m > best && members.count(entry.first) != 0) {
            best = m;
            candidate = entry.first;
            found = true;
        }
    }
    if (found) {
        IndexSet const seeds = sampleSeeds(members.at(candidate), 2, generator);
        Means const split = computeMeans(points, seeds, candidate, nullptr);
        means.erase(candidate);
        means.insert(split.begin(), split.end());
    }
    logger.traceStream() << "Is cluster split found: " << found << "\n";
    return found;
}

template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::parallelClustering(ytl::Slice<P> const& points, std::uint64_t numClusters,
                                                      ID const& id, float splitParam,
                                                      std::shared_ptr<IndexSet> const& indices,
                                                      bool searchSplit) const {
    ytl::Slice<ID> result = zeroLabels<ID>(points.size());
    if (indices->size() < settings_.minNumPoints) {
        return wholeObject(points.size(), *indices, id);
    }
    ytl::MutableSlice<ID> labels(result);
    std::vector<ID> previous(points.size(), ID(0));
    std::mt19937 generator(generatorSeed);
    IndexSet const seeds =
        (!searchSplit || numClusters != 1) ? sampleSeeds(*indices, numClusters, generator) : IndexSet();
    Means means = computeMeans(points, seeds, id, indices);
    Chunks const chunks = partitionIndices(points, *indices, generator);

    std::unordered_map<ID, std::uint64_t, IDHash<ID>> counts;
    std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>> variances;
    std::unordered_map<ID, IndexSet, IDHash<ID>> members;
    auto const task = [this](ytl::Slice<P> const& taskPoints, ytl::MutableSlice<ID> taskLabels, Means const& taskMeans,
                             std::vector<std::uint64_t> const& chunk) {
        return assignChunk(taskPoints, taskLabels, taskMeans, chunk);
    };

    for (std::uint64_t phase = 0;; ++phase) {
        bool split = false;
        for (std::uint64_t t = 0;;) {
            for (std::uint64_t i : *indices) {
                previous[i] = labels[i];
            }
            std::vector<std::future<ChunkResult>> futures;
            futures.reserve(chunks.size());
            for (auto const& chunk : chunks) {
                futures.push_back(pool_->enqueue(task, points, labels, means, chunk.second));
            }
            std::vector<ChunkResult> results;
            results.reserve(futures.size());
            for (auto& future : futures) {
                results.push_back(future.get());
            }
            means.clear();
            counts.clear();
            variances.clear();
            members.clear();
            for (ChunkResult& r : results) {
                for (auto const& entry : r.first) {
                    auto const inserted = means.emplace(entry.first, Eigen::Vector3f::Zero());
                    inserted.first->second += static_cast<float>(entry.second.count) * entry.second.mean;
                    counts[entry.first] += entry.second.count;
                }
                for (auto& entry : r.second) {
                    IndexSet& set = members[entry.first];
                    if (set.empty()) {
                        set = std::move(entry.second);
                    } else {
                        set.insert(entry.second.begin(), entry.second.end());
                    }
                }
            }
            for (auto& entry : means) {
                entry.second /= static_cast<float>(std::max<std::uint64_t>(counts[entry.first], 1));
            }
            for (ChunkResult const& r : results) {
                for (auto const& entry : r.first) {
                    Eigen::Vector3f const deviation = entry.second.mean - means[entry.first];
                    float const weight =
                        static_cast<float>(entry.second.count) / static_cast<float>(counts[entry.first]);
                    auto const inserted = variances.emplace(entry.first, Eigen::Vector3f::Zero());
                    inserted.first->second += weight * (deviation.cwiseProduct(deviation) + entry.second.variance);
                }
            }
            results.clear();
            ++t;
            float const ratio = changedFraction(labels, previous, *indices);
            if (searchSplit && (ratio <= settings_.minMembershipChangeRatio || t >= settings_.minNumIterations) &&
                isClusterSplitFound(points, variances, means, members, splitParam, generator)) {
                split = true;
                break;
            }
            if (!(t <= settings_.maxNumIterations && ratio > settings_.minMembershipChangeRatio)) {
                break;
            }
        }
        if (!(searchSplit && split && phase + 1 <= settings_.maxNumIterations)) {
            break;
        }
    }
    return result;
}

template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::serialClustering(ytl::Slice<P> const& points, std::uint64_t numClusters,
                                                    ID const& id, float splitParam,
                                                    std::shared_ptr<IndexSet> const& indices, bool searchSplit) const {
    if (indices->size() < settings_.minNumPoints) {
        return wholeObject(points.size(), *indices, id);
    }
    std::vector<ID> labels(points.size(), ID(0));
    std::vector<ID> previous(points.size(), ID(0));
    std::mt19937 generator(generatorSeed);
    IndexSet seeds = (!searchSplit || numClusters != 1) ? sampleSeeds(*indices, numClusters, generator) : IndexSet();
    Means means = computeMeans(points, seeds, id, indices);

    struct Group {
        Eigen::Vector3f reference;
        Eigen::Vector3f sum;
        Eigen::Vector3f squares;
        std::uint64_t count;
    };
    std::unordered_map<ID, Group, IDHash<ID>> groups;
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
                Eigen::Vector3f const p = flat(points[i]);
                auto const inserted = groups.emplace(
                    labels[i], Group{p, Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), std::uint64_t{0}});
                Group& g = inserted.first->second;
                Eigen::Vector3f const delta = p - g.reference;
                g.sum += delta;
                g.squares += delta.cwiseProduct(delta);
                g.count += 1;
            }
            float largest = 0.0f;
            for (auto const& entry : groups) {
                Group const& g = entry.second;
                float const n = static_cast<float>(std::max<std::uint64_t>(g.count, 1));
                Eigen::Vector3f const variance = (g.squares - g.sum.cwiseProduct(g.sum) / n) / n;
                largest = std::max(largest, variance.maxCoeff());
                means.emplace(entry.first, (n * g.reference + g.sum) / n);
            }
            ++iterations;
            bool const moving = changedFraction(labels, previous, *indices) > settings_.minMembershipChangeRatio;
            if (searchSplit && (!moving || iterations >= settings_.minNumIterations) && largest > splitParam) {
                split = true;
                break;
            }
            if (iterations > settings_.maxNumIterations || !moving) {
                break;
            }
        }
        ++passes;
        if (passes > settings_.maxNumIterations || !split) {
            break;
        }
        ++numClusters;
        seeds = sampleSeeds(*indices, numClusters, generator);
        means = computeMeans(points, seeds, id, indices);
    }
    ytl::Slice<ID> result;
    result.reserve(labels.size());
    for (ID const& label : labels) {
        result.push_back(label);
    }
    return result;
}

template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::clustering(ytl::Slice<P> const& points, std::uint64_t numClusters, ID const& id,
                                              float splitParam, std::shared_ptr<IndexSet> const& indices) const {
    bool const searchSplit = numClusters < 2;
    auto kept = std::make_shared<IndexSet>();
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
    if (kept->size() < settings_.minNumPoints) {
        return wholeObject(points.size(), *kept, id);
    }
    if (kept->size() > settings_.threshNumberPoints) {
        return parallelClustering(points, numClusters, id, splitParam, kept, searchSplit);
    }
    return serialClustering(points, numClusters, id, splitParam, kept, searchSplit);
}

#define VARNELLO_KMEANS_FOR(ID, P)                                                                                     \
    template ytl::Slice<ID> ParallelKMeans<ID>::clustering<P>(ytl::Slice<P> const&, std::uint64_t, ID const&, float,   \
                                                              std::shared_ptr<IndexSet> const&) const;                 \
    template ytl::Slice<ID> ParallelKMeans<ID>::serialClustering<P>(                                                   \
        ytl::Slice<P> const&, std::uint64_t, ID const&, float, std::shared_ptr<IndexSet> const&, bool) const;          \
    template ytl::Slice<ID> ParallelKMeans<ID>::parallelClustering<P>(                                                 \
        ytl::Slice<P> const&, std::uint64_t, ID const&, float, std::shared_ptr<IndexSet> const&, bool) const;          \
    template ParallelKMeans<ID>::Means ParallelKMeans<ID>::computeMeans<P>(                                            \
        ytl::Slice<P> const&, IndexSet const&, ID const&, std::shared_ptr<IndexSet>) const;                            \
    template ParallelKMeans<ID>::ChunkResult ParallelKMeans<ID>::assignChunk<P>(                                       \
        ytl::Slice<P> const&, ytl::MutableSlice<ID>&, Means const&, std::vector<std::uint64_t> const&) const;          \
    template bool ParallelKMeans<ID>::isClusterSplitFound<P>(                                                          \
        ytl::Slice<P> const&, std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>> const&, Means&,                      \
        std::unordered_map<ID, IndexSet, IDHash<ID>> const&, float, std::mt19937&) const;                              \
    template ParallelKMeans<ID>::Chunks ParallelKMeans<ID>::partitionIndices<P>(ytl::Slice<P> const&, IndexSet const&, \
                                                                                std::mt19937&) const;

template class ParallelKMeans<ytl::ClusterID>;
template class ParallelKMeans<TrackableID>;
using WorldPoint = ytl::Cart<float, frames::World>;
using VehiclePoint = ytl::Cart<float, frames::Vehicle>;
VARNELLO_KMEANS_FOR(ytl::ClusterID, WorldPoint)
VARNELLO_KMEANS_FOR(ytl::ClusterID, VehiclePoint)
VARNELLO_KMEANS_FOR(TrackableID, WorldPoint)
VARNELLO_KMEANS_FOR(TrackableID, VehiclePoint)
#undef VARNELLO_KMEANS_FOR

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
