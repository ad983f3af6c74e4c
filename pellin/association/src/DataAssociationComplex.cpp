/*
 * Matches one frame's clusters to predicted trackables and emits the updated trackables. Costs are
 * first gathered per cluster, so that a cluster claimed by several trackables can be split; then
 * they are gathered again per trackable over the clusters as split, and a greedy assignment gives
 * each matched trackable a list of clusters. The list is cut to vehicle size, merged into its
 * first cluster and turned into a measurement row. The cluster map is edited in place along the
 * way, so the order of these passes matters, and what is left in it at the end starts new
 * trackables. Split tasks share the map under associationMutex_.
 */
#include <pellin/association/DataAssociationComplex.h>

#include <pellin/association/MergeBound.h>

#include <pellin/clustering/ClusterDecorations.h>
#include <thread_pool/FrameTasks.h>

#include "TaskResults.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace varnello::pellin::modules::framed {

namespace {

using varnello::modules::MeasuredState;

// Gives the keys in ascending order whatever order the map iterates in, so that the claimants of a
// cluster and the candidate pairs are handled in the same order on each run.
template <class Map>
std::vector<typename Map::key_type> sortedKeys(const Map& map) {
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The cached cost of a pair, or the computed one, which is then cached. Without a cache: computed.
template <class Cost>
double cachedCost(DistancesCache* cache, ytl::ClusterID cluster, TrackableID trackable, Cost cost) {
    if (cache == nullptr) {
        return cost();
    }
    // The optional is tested for presence, not for its value, so a cached cost of 0 counts as a
    // hit.
    if (const std::optional<double> cached = findCachedDistance(*cache, cluster, trackable)) {
        return *cached;
    }
    const double value = cost();
    cacheDistance(*cache, cluster, trackable, value);
    return value;
}

}  // namespace

// Runs the whole association for one frame. Both maps are taken by value: clusters is consumed as
// matches are found, while trackables stays unchanged until it is moved out with the result.
template <class F>
void DataAssociationComplex<F>::slotAssociationData(TrackableMap trackables, ClusterMap clusters) {
    const AssociationSettings& settings = this->settings_;
    if (settings.useMahalanobisDistance) {
        this->estimator_.clearCaches();
    }
    TrackableMap associated(static_cast<const varnello::modules::MapHeader&>(trackables));
    // Without clusters there is nothing to match: the result goes out with the header alone, next
    // to the untouched trackables, and no split and merged clusters are emitted.
    if (clusters.empty()) {
        this->emitAssociated(std::move(associated), std::move(trackables));
        return;
    }
    // Lives for this frame only and is keyed by cluster and trackable, so the trackable side can
    // reuse costs found on the cluster side. Splitting does not make entries stale, because the
    // pieces get new ids; merging keeps an id, but comes after the last cost look-up.
    DistancesCache distances;
    DistancesCache* cache = settings.useDistancesCache ? &distances : nullptr;
    // Built once and good for both the cost pass and the splitting, since the trackables do not
    // change in between.
    std::optional<PositionIndex> trackableIndex;
    if (settings.enableKdTreeLookup) {
        trackableIndex = makePositionIndex(std::vector<const TrackableMap*>{&trackables}, true);
    }
    // Has to finish before trackableSide runs, which then sees the pieces and no longer the
    // clusters they came from.
    splitClaimedClusters(clusterSide(trackables, clusters, trackableIndex, cache), trackables, clusters,
                         trackableIndex);
    // A vehicle keeps of the clusters the merge pass gave it those that fit its size; the others
    // start trackables of their own.
    const AssignedClusters assigned = boundVehicleMerges(
        assignGreedy(candidatePairs(trackableSide(trackables, clusters, cache), clusters), settings.useIOU), trackables,
        clusters);
    // Clusters absorbed here leave the map, so they cannot start trackables of their own further
    // down.
    mergeClusters(assigned, clusters);

    // The rows are made in tasks while the clusters as split and merged go out (a small frame makes
    // them on this thread once they are out).
    const std::vector<RowJob> jobs = rowJobs(assigned, trackables, clusters);
    FrameTasks group(jobs.size());
    std::vector<std::future<MeasurementRow>> rows;
    for (const RowJob& job : jobs) {
        rows.push_back(
            group.run([this, job] { return makeMeasurementRow(job.trackable, job.cluster, job.stamp, job.points); }));
    }
    // A copy goes out because the loop below erases the matched clusters from this map.
    splitAndMergedClusters_(ClusterMap(clusters));
    // Each finished row moves its cluster from the open side to the result: the row is stored
    // under the trackable's id and the cluster is erased, so that addNewTrackables finds just the
    // unmatched ones.
    for (auto& [t, c, row] : collectResults(group, rows)) {
        associated.insert(t, row);
        clusters.erase(c);
    }
    addNewTrackables(clusters, associated);
    this->emitAssociated(std::move(associated), std::move(trackables));
}

// Runs one task per cluster to find the trackables that could claim it. The tasks hold references
// to the arguments, so they must be done before those go out of scope.
template <class F>
std::vector<std::pair<ytl::ClusterID, typename DataAssociationComplex<F>::TrackableCosts>>
DataAssociationComplex<F>::clusterSide(const TrackableMap& trackables, const ClusterMap& clusters,
                                       const std::optional<PositionIndex>& trackableIndex,
                                       DistancesCache* cache) const {
    FrameTasks group(clusters.size());
    std::vector<std::future<std::pair<ytl::ClusterID, TrackableCosts>>> futures;
    for (const auto& row : clusters) {
        futures.push_back(group.run([this, id = row.first, &trackables, &clusters, &trackableIndex, cache] {
            return clusterCandidateCosts(id, trackables, clusters, trackableIndex, cache);
        }));
    }
    return collectResults(group, futures);
}

// Starts a split check for clusters with at least two candidate trackables; a cluster with none or
// one is not contested. The count given to the task group uses the same condition as the loop, so
// change both together.
template <class F>
void DataAssociationComplex<F>::splitClaimedClusters(
    const std::vector<std::pair<ytl::ClusterID, TrackableCosts>>& clusterCandidates, const TrackableMap& trackables,
    ClusterMap& clusters, const std::optional<PositionIndex>& trackableIndex) const {
    FrameTasks group(
        static_cast<std::size_t>(std::count_if(clusterCandidates.begin(), clusterCandidates.end(),
                                               [](const auto& cluster) { return cluster.second.size() >= 2; })));
    std::vector<std::future<void>> futures;
    for (const auto& [id, candidates] : clusterCandidates) {
        if (candidates.size() >= 2) {
            futures.push_back(
                group.run([this, id = id, &candidates = candidates, &trackables, &clusters, &trackableIndex] {
                    checkClusterSplit(id, candidates, trackables, clusters, trackableIndex);
                }));
        }
    }
    collectResults(group, futures);
}

// Mirrors clusterSide with the roles swapped: one task per trackable, collecting the clusters it
// could take.
template <class F>
std::vector<std::pair<TrackableID, typename DataAssociationComplex<F>::ClusterCosts>>
DataAssociationComplex<F>::trackableSide(const TrackableMap& trackables, const ClusterMap& clusters,
                                         DistancesCache* cache) const {
    // Built here and not together with the trackable index, because splitting has replaced some
    // clusters since then.
    std::optional<PositionIndex> clusterIndex;
    if (this->settings_.enableKdTreeLookup) {
        clusterIndex = makePositionIndex(std::vector<const ClusterMap*>{&clusters}, true);
    }
    FrameTasks group(trackables.size());
    std::vector<std::future<std::pair<TrackableID, ClusterCosts>>> futures;
    for (const auto& row : trackables) {
        futures.push_back(group.run([this, id = row.first, &trackables, &clusters, &clusterIndex, cache] {
            return trackableCandidateCosts(id, trackables, clusters, clusterIndex, cache);
        }));
    }
    return collectResults(group, futures);
}

// Turns each assignment into the input of one row task. The first cluster of a list stands for all
// of it, since mergeClusters has already put the others into it; each list must therefore hold at
// least one id.
template <class F>
std::vector<typename DataAssociationComplex<F>::RowJob>
DataAssociationComplex<F>::rowJobs(const AssignedClusters& assigned, const TrackableMap& trackables,
                                   ClusterMap& clusters) const {
    std::vector<RowJob> jobs;
    for (const auto& [t, given] : assigned) {
        const auto trackable = trackables.find(t);
        const auto found = clusters.find(given.front());
        if (trackable == trackables.end() || found == clusters.end()) {
            continue;
        }
        const Cluster& cluster = static_cast<const Cluster&>((*found).second);
        // Erased and not just skipped: left in the map, the empty cluster would be taken for an
        // unmatched one and start a new trackable.
        if (cluster.size() == 0) {
            this->logger.warnStream() << "Found empty cluster in unmatched_clusters; removing";
            clusters.erase(given.front());
            continue;
        }
        jobs.push_back(RowJob{t, given.front(), static_cast<const ytl::TimeStamp&>((*trackable).second), cluster});
    }
    return jobs;
}

// Finds the trackables within reach of one cluster, with limits taken from the cluster's class.
// The kd-tree path narrows by radius first and then by cost, while the full scan compares with
// every trackable by cost alone.
template <class F>
std::pair<ytl::ClusterID, typename DataAssociationComplex<F>::TrackableCosts>
DataAssociationComplex<F>::clusterCandidateCosts(ytl::ClusterID id, const TrackableMap& trackables,
                                                 const ClusterMap& clusters,
                                                 const std::optional<PositionIndex>& trackableIndex,
                                                 DistancesCache* cache) const {
    const auto row = clusters.at(id);
    const TrackableState& state = static_cast<const MeasuredState&>(row);
    const Classification& classification = static_cast<const Classification&>(row);
    const AssociationLimits limits = this->associationLimits(classification);
    TrackableCosts result;
    if (this->settings_.enableKdTreeLookup) {
        // With the lookup switched on but no index there are no candidates; the full scan is not
        // used as a fallback.
        if (!trackableIndex) {
            return {id, result};
        }
        const typename Base::ClusterQuery query{id, &state, &static_cast<const Cluster&>(row), &classification};
        const auto candidates = this->matchInRadius(*trackableIndex, trackables, state.centroid(),
                                                    limits.maxAssociationRadius, query, SearchOptions{}, cache);
        for (const Candidate& candidate : candidates.value_or(CandidateSet())) {
            if (candidate.cost <= limits.maxAssociationDistance) {
                result.emplace(TrackableID(candidate.id), candidate.cost);
            }
        }
        return {id, result};
    }
    // Held for the whole scan, so tasks on this path take turns. The cache is shared between them,
    // and cachedCost takes no lock itself around its look-up and store.
    std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
    for (const auto& trackable : trackables) {
        const double cost = cachedCost(cache, id, trackable.first, [&] {
            return this->trackableDistance(trackable.second, state, this->settings_.maxPersonSize);
        });
        // The limit itself is let in: with a limit of 2.0 a cost of 2.0 counts as a claim for
        // splitting, though the full scan in trackableCandidateCosts leaves that same pair out.
        if (cost <= limits.maxAssociationDistance) {
            result.emplace(trackable.first, cost);
        }
    }
    return {id, result};
}

// Finds the clusters one trackable could take, with limits taken from the trackable's class. The
// numbers returned are overlaps when useIOU is set, where more is better, and distances otherwise,
// where less is better; assignGreedy is given the same setting and has to read them accordingly.
template <class F>
std::pair<TrackableID, typename DataAssociationComplex<F>::ClusterCosts>
DataAssociationComplex<F>::trackableCandidateCosts(TrackableID id, const TrackableMap& trackables,
                                                   const ClusterMap& clusters,
                                                   const std::optional<PositionIndex>& clusterIndex,
                                                   DistancesCache* cache) const {
    const auto row = trackables.at(id);
    const TrackableState& state = static_cast<const MeasuredState&>(row);
    const Classification& classification = static_cast<const Classification&>(row);
    const AssociationLimits limits = this->associationLimits(classification);
    const bool byOverlap = this->settings_.useIOU;
    ClusterCosts result;
    if (this->settings_.enableKdTreeLookup) {
        if (!clusterIndex) {
            return {id, result};
        }
        const typename Base::TrackableQuery query{
            id, &state, &static_cast<const typename Base::Types::TrackablePoints&>(row), &classification};
        const auto candidates = this->matchClusterInRadius(*clusterIndex, clusters, state.centroid(),
                                                           limits.maxAssociationRadius, query, SearchOptions{}, cache);
        for (const Candidate& candidate : candidates.value_or(CandidateSet())) {
            const ytl::ClusterID cluster(static_cast<std::uint32_t>(candidate.id));
            if (!byOverlap) {
                if (candidate.cost <= limits.maxAssociationDistance) {
                    result.emplace(cluster, candidate.cost);
                }
                continue;
            }
            // In overlap mode the radius search only preselects: its cost is ignored and the
            // overlap is computed from the two states.
            const auto found = clusters.find(cluster);
            if (found == clusters.end()) {
                continue;
            }
            const double overlap = state.overlap(static_cast<const MeasuredState&>((*found).second));
            // Strictly greater, so with a minimum of 0 a pair that does not overlap at all is left
            // out.
            if (overlap > limits.minIOUCost) {
                result.emplace(cluster, overlap);
            }
        }
        return {id, result};
    }
    // The full scan leaves out a cost equal to the limit, which the kd-tree path lets in.
    std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
    for (const auto& cluster : clusters) {
        const core::State& clusterState = static_cast<const MeasuredState&>(cluster.second);
        if (byOverlap) {
            const double overlap = state.overlap(clusterState);
            if (overlap > limits.minIOUCost) {
                result.emplace(cluster.first, overlap);
            }
            continue;
        }
        const double cost = cachedCost(cache, cluster.first, id, [&] {
            return this->trackableDistance(row, clusterState, this->settings_.maxPersonSize);
        });
        if (cost < limits.maxAssociationDistance) {
            result.emplace(cluster.first, cost);
        }
    }
    return {id, result};
}

// Decides whether a contested cluster really covers several objects. It splits only when the
// claimants found are all persons or all vehicles, and then by a different test for each: size for
// persons, shape and headings for vehicles.
template <class F>
void DataAssociationComplex<F>::checkClusterSplit(ytl::ClusterID id, const TrackableCosts& candidates,
                                                  const TrackableMap& trackables, ClusterMap& clusters,
                                                  const std::optional<PositionIndex>& trackableIndex) const {
    const std::vector<TrackableID> claimants = sortedKeys(candidates);
    bool persons = true;
    bool vehicles = true;
    for (const TrackableID t : claimants) {
        const auto found = trackables.find(t);
        if (found == trackables.end()) {
            continue;
        }
        const Classification& classification = static_cast<const Classification&>((*found).second);
        persons = persons && classification.is(Classification::person);
        vehicles = vehicles && classification.is(Classification::vehicle);
        // One person and one vehicle among the claimants clear both flags, and a mixed claim is
        // never split.
        if (!persons && !vehicles) {
            return;
        }
    }
    // The cluster's footprint, read under the lock other split tasks edit the map under.
    const auto dimensions = [this, id, &clusters]() -> decltype(std::declval<const core::State&>().dimensions) {
        std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
        const auto found = clusters.find(id);
        if (found == clusters.end()) {
            return {};
        }
        return static_cast<const core::State&>(static_cast<const MeasuredState&>((*found).second)).dimensions;
    };
    if (persons) {
        const auto d = dimensions();
        // The longer side decides: with a maximum of 1.0, a footprint of 0.6 by 1.4 is split and
        // one of 0.9 by 0.9 is not. Unknown dimensions mean no split.
        if (d && std::max(d->length, d->width) > this->settings_.maxPersonSize) {
            splitCluster(id, claimants, trackables, clusters, trackableIndex);
        }
    }
    if (vehicles) {
        // Read afresh, because a split in the branch above erases this id; the lookup then comes
        // back empty and the method ends instead of splitting twice.
        const auto d = dimensions();
        // Goes on only for exactly two claimants and a footprint that is wide for its length. With
        // a ratio setting of 3, 6 by 3 gives 2 and passes, while 8 by 2 gives 4 and stops. The
        // negated comparison also stops on a NaN ratio.
        if (!d || !(d->length / d->width < this->settings_.mergedVehicleClusterRatio) || claimants.size() != 2) {
            return;
        }
        std::vector<float> headings;
        for (const TrackableID t : claimants) {
            const auto found = trackables.find(t);
            if (found == trackables.end()) {
                return;
            }
            const core::State& state = static_cast<const MeasuredState&>((*found).second);
            if (!state.heading) {
                return;  // no heading, no fork to tell
            }
            headings.push_back(state.heading->mean);
        }
        // Deliberately unwrapped: 3.1 and -3.1 count as heading apart.
        if (std::fabs(headings[0] - headings[1]) >= this->settings_.minVehicleForkingMergingHeadingDiff) {
            splitCluster(id, claimants, trackables, clusters, trackableIndex);
        }
    }
}

// Replaces one cluster by one new cluster for each trackable that owns some of its points. The
// lock is taken only around edits of the map, so that other split tasks can work while points are
// assigned and states computed.
template <class F>
void DataAssociationComplex<F>::splitCluster(ytl::ClusterID id, const std::vector<TrackableID>& owners,
                                             const TrackableMap& trackables, ClusterMap& clusters,
                                             const std::optional<PositionIndex>& trackableIndex) const {
    Cluster old;
    ytl::SensorID sensor;
    {
        std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
        const auto found = clusters.find(id);
        // Checked before the erase, so a cluster that cannot be split stays in the map. It also
        // guarantees that ownersOf has an index to dereference when the lookup is on.
        if ((this->settings_.enableKdTreeLookup && !trackableIndex) || found == clusters.end()) {
            return;
        }
        // Cluster and sensor are taken out before the erase, which ends the life of the row they
        // are read from.
        old = static_cast<const Cluster&>((*found).second);
        sensor = static_cast<const ytl::SensorID&>(static_cast<const MeasuredState&>((*found).second));
        clusters.erase(id);
    }
    const std::vector<TrackableID> owner = ownersOf(old, owners, trackables, trackableIndex);
    // Points owned by 7, 9, 7 give group 7 the first and third point and group 9 the second. A
    // claimant that owns no point gets no group, so the split may yield fewer clusters than there
    // are claimants, even just one.
    std::map<TrackableID, std::shared_ptr<typename Cluster::Members>> groups;
    std::size_t i = 0;
    for (const auto& member : old) {
        // Relies on ownersOf returning exactly one owner per member, in the order of the cluster.
        auto& members = groups[owner[i++]];
        if (!members) {
            members = std::make_shared<typename Cluster::Members>();
        }
        members->push_back(member);
    }
    for (auto& [t, members] : groups) {
        (void)t;
        const ytl::ClusterID fresh = ytl::ClusterID::next();
        const Cluster cluster = clusterWithMembers<F>(old, fresh, std::move(members));
        const MeasuredState state(ytl::Compound<ytl::SensorID>(sensor),
                                  TrackableState(varnello::modules::ClusterDecorations::state<F>(cluster)));
        std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
        clusters.insert(fresh,
                        ytl::Compound<MeasuredState, Cluster, Classification>(state, cluster, Classification::unknown));
        // The piece goes in as unknown and is then classified from its own state and points; it
        // does not inherit the class of the old cluster.
        clusters.assign(fresh, this->clusterClassifier_.classifyByLogic(
                                   ytl::CompoundConstRef<MeasuredState, Cluster, Classification>(
                                       state, cluster, Classification::unknown),
                                   sensor));
    }
}

// Names an owner for each point of the cluster, in point order. The kd-tree path measures in three
// dimensions, the other one on the ground plane against the claimants' centroids.
template <class F>
std::vector<TrackableID> DataAssociationComplex<F>::ownersOf(const Cluster& cluster,
                                                             const std::vector<TrackableID>& owners,
                                                             const TrackableMap& trackables,
                                                             const std::optional<PositionIndex>& trackableIndex) const {
    using Point = typename Base::Types::FramePoint;
    std::vector<TrackableID> result;
    result.reserve(cluster.size());
    if (this->settings_.enableKdTreeLookup) {
        // The nearest of every trackable, not only of the claimants; costs are not wanted.
        const typename Base::ClusterQuery query{cluster.getId()};
        const SearchOptions options{false, false, true};
        for (const auto& member : cluster) {
            const Point& p = static_cast<const Point&>(member);
            const auto nearest = this->matchNearestK(*trackableIndex, trackables, Eigen::Vector3f(p.x, p.y, p.z), 1,
                                                     std::numeric_limits<float>::max(), query, options, nullptr);
            // Id 0 stands for no owner found. It keeps the result as long as the cluster, and
            // splitCluster gathers such points in a group of their own.
            result.push_back(nearest ? TrackableID(nearest->begin()->id) : TrackableID(0));
        }
        return result;
    }
    std::vector<Eigen::Vector2f> centroids;
    std::vector<TrackableID> present;
    for (const TrackableID t : owners) {
        const auto found = trackables.find(t);
        if (found != trackables.end()) {
            centroids.push_back(
                static_cast<const core::State&>(static_cast<const MeasuredState&>((*found).second)).centroid2D());
            // Grows in step with centroids, so index j means the same trackable in both even when
            // a claimant was not found.
            present.push_back(t);
        }
    }
    for (const auto& member : cluster) {
        const Point& p = static_cast<const Point&>(member);
        float best = std::numeric_limits<float>::max();
        TrackableID owner(0);
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            // Squared distances order points as plain ones do. With centroids at (0,0) and (4,0),
            // a point at (1,0) gives 1 and 9 and goes to the first. At (2,0) both give 4, and the
            // strict comparison keeps the first, which has the lower id as claimants come sorted.
            const float d = (centroids[j] - Eigen::Vector2f(p.x, p.y)).squaredNorm();
            if (d < best) {
                best = d;
                owner = present[j];
            }
        }
        result.push_back(owner);
    }
    return result;
}

// Flattens the candidates into one list for assignGreedy. Each pair carries the limits of the
// cluster's class, whereas the candidates were admitted by those of the trackable's class.
template <class F>
std::vector<CandidatePair>
DataAssociationComplex<F>::candidatePairs(const std::vector<std::pair<TrackableID, ClusterCosts>>& trackableCandidates,
                                          const ClusterMap& clusters) const {
    std::vector<CandidatePair> pairs;
    for (const auto& [t, candidates] : trackableCandidates) {
        for (const ytl::ClusterID c : sortedKeys(candidates)) {
            const auto found = clusters.find(c);
            if (found == clusters.end()) {
                continue;
            }
            pairs.push_back(CandidatePair{
                t, c, candidates.at(c), this->associationLimits(static_cast<const Classification&>((*found).second))});
        }
    }
    return pairs;
}

// Shortens the cluster lists of vehicles so that the union of footprints stays within bounds.
// Other trackables, lists of one, and vehicles without a usable frame or starting footprint keep
// their lists as they are.
template <class F>
AssignedClusters DataAssociationComplex<F>::boundVehicleMerges(AssignedClusters assigned,
                                                               const TrackableMap& trackables,
                                                               const ClusterMap& clusters) {
    for (auto& [t, given] : assigned) {
        const std::optional<core::State> box = vehicleBoxOf(trackables, t);
        const auto first = clusters.find(given.front());
        if (given.size() < 2 || !box || first == clusters.end()) {
            continue;
        }
        const std::optional<core::State> frame = mergeFrame(*box, static_cast<const MeasuredState&>((*first).second));
        if (!frame) {
            continue;
        }
        const auto start =
            footprintIn(*frame, groundPoints(static_cast<const Cluster&>((*first).second)), vehicleMergeMargin);
        if (!start) {
            continue;
        }
        MergeFootprint grown = startFootprint(*start);
        // The first cluster is kept without a test, as the later steps use it as the one to merge
        // into.
        std::vector<ytl::ClusterID> kept{given.front()};
        for (auto further = std::next(given.begin()); further != given.end(); ++further) {
            const auto found = clusters.find(*further);
            if (found == clusters.end()) {
                continue;
            }
            const Cluster& cluster = static_cast<const Cluster&>((*found).second);
            const auto footprint = footprintIn(*frame, groundPoints(cluster), vehicleMergeMargin);
            const MergeFootprint united = unite(grown, *footprint);
            // A refused cluster does not end the search or enlarge the footprint. From 5, 8, 9
            // with 8 refused, 9 is measured against 5 alone, and the list may become 5, 9. A
            // sliver is kept even if the union does not fit.
            if (isSliver(*footprint) || fits(united)) {
                grown = united;
                kept.push_back(*further);
            }
        }
        given = std::move(kept);
    }
    return assigned;
}

// Returns nothing for a trackable that is missing or not a vehicle, which is how
// boundVehicleMerges leaves those alone.
template <class F>
std::optional<core::State> DataAssociationComplex<F>::vehicleBoxOf(const TrackableMap& trackables, TrackableID t) {
    const auto found = trackables.find(t);
    if (found == trackables.end() || !static_cast<const Classification&>((*found).second).is(Classification::vehicle)) {
        return std::nullopt;
    }
    return static_cast<const core::State&>(static_cast<const MeasuredState&>((*found).second));
}

// Projects the points onto the ground plane by dropping z, the form footprintIn is given.
template <class F>
std::vector<Eigen::Vector2f> DataAssociationComplex<F>::groundPoints(const Cluster& cluster) {
    using Point = typename Base::Types::FramePoint;
    std::vector<Eigen::Vector2f> points;
    points.reserve(cluster.size());
    for (const auto& member : cluster) {
        const Point& p = static_cast<const Point&>(member);
        points.emplace_back(p.x, p.y);
    }
    return points;
}

// Joins each list into its first cluster, which keeps its id and map key so that rowJobs finds it
// there. From 5, 8, 9 of the same cloud, 5 ends up with all the points, and 8 and 9 are gone from
// the map.
template <class F>
void DataAssociationComplex<F>::mergeClusters(const AssignedClusters& assigned, ClusterMap& clusters) const {
    for (const auto& [t, given] : assigned) {
        (void)t;
        const auto first = clusters.find(given.front());
        if (given.size() < 2 || first == clusters.end()) {
            continue;
        }
        // A list of its own, so that holders of the frame's clusters do not see points appear.
        const Cluster& original = static_cast<const Cluster&>((*first).second);
        Cluster merged = clusterWithMembers<F>(
            original, original.getId(), std::make_shared<typename Cluster::Members>(original.begin(), original.end()));
        for (auto further = std::next(given.begin()); further != given.end(); ++further) {
            const auto found = clusters.find(*further);
            if (found == clusters.end()) {
                continue;
            }
            merged.append(static_cast<const Cluster&>((*found).second));  // another cloud's: nothing appended
            // Only after the append, which still reads the cluster from the map.
            clusters.erase(*further);
        }
        clusters.assign(given.front(), std::move(merged));
    }
}

// Computes the state from the points it is given, so that those gained in a merge count. The two
// ids are passed through to let slotAssociationData insert the row and erase the cluster.
template <class F>
std::tuple<TrackableID, ytl::ClusterID, typename DataAssociationComplex<F>::Base::Types::TrackableRow>
DataAssociationComplex<F>::makeMeasurementRow(TrackableID t, ytl::ClusterID c, ytl::TimeStamp stamp,
                                              const Cluster& cluster) const {
    const MeasuredState state(ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(cluster.getHeader())),
                              TrackableState(varnello::modules::ClusterDecorations::state<F>(cluster)));
    this->logger.traceStream() << "Found a match for trackable to cluster" << t.value() << " - " << c.value;
    return {t, c, this->measurementRow(stamp, cluster, state)};
}

// Starts a trackable for each cluster still in the map. It is stamped with the cluster's own time,
// where matched rows get the stamp of their trackable.
template <class F>
void DataAssociationComplex<F>::addNewTrackables(const ClusterMap& clusters, TrackableMap& associated) const {
    for (const auto& row : clusters) {
        const Cluster& cluster = static_cast<const Cluster&>(row.second);
        this->insertMeasurement(associated, this->newTrackableId(),
                                static_cast<const ytl::TimeStamp&>(cluster.getHeader()), cluster,
                                static_cast<const MeasuredState&>(row.second));
    }
}

// The template bodies are in this source file, so other sources can link only against the frames
// instantiated here.
template class DataAssociationComplex<frames::World>;
template class DataAssociationComplex<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
