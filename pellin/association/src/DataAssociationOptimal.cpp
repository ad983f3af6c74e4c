/*
 * Matches the clusters of one frame to trackables and fills an output map with their measurements,
 * stored under a matched trackable's identifier or a new one. Clusters wider than a person may
 * first be replaced, then both maps are cut into independent components by centroid proximity.
 * Components with one cluster or one trackable go to a nearest-pair search, larger ones to a
 * Munkres assignment, and isolated clusters start new trackables in batches. These run as tasks
 * that read the shared input maps and write to one output map under associationMutex_. Splitting
 * must precede the partition, because it changes cluster identifiers.
 */
#include <pellin/association/DataAssociationOptimal.h>

#include <pellin/clustering/ClusterDecorations.h>
#include <munkres/Munkres.h>
#include <thread_pool/FrameTasks.h>

#include "TaskResults.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

namespace varnello::pellin::modules::framed {

template <class F>
void DataAssociationOptimal<F>::slotAssociationData(TrackableMap trackables, ClusterMap clusters) {
    // Cached descriptors are found by identifier alone, and a trackable may keep its identifier
    // while its points change, so the caches are emptied before any distance of this call is
    // computed.
    if (this->settings_.useMahalanobisDistance) {
        this->estimator_.clearCaches();
    }
    TrackableMap output(static_cast<const varnello::modules::MapHeader&>(trackables));
    // Without clusters there is nothing to match: the output leaves with only the header taken
    // from the trackables, and splitAndMergedClusters_ is not called.
    if (clusters.size() == 0) {
        this->emitAssociated(std::move(output), std::move(trackables));
        return;
    }
    const std::optional<PositionIndex> trackableIndex =
        makePositionIndex(std::vector<const TrackableMap*>{&trackables}, true);
    // The replacement has to be in place before partition runs, since components carry cluster
    // identifiers that solve later looks up in this same map.
    if (std::optional<ClusterMap> remade = splitAmongPersons(trackableIndex, trackables, clusters)) {
        clusters.getValue() = remade->getValue();
    }
    Partition parts = partition(trackables, clusters);
    solve(parts, trackables, clusters, output);
    // The sizes are read here because both maps are moved away by the two calls that follow.
    this->logger.debugStream() << "Sensor id :"
                               << static_cast<const std::string&>(static_cast<const ytl::SensorID&>(trackables))
                               << ", clusters: " << clusters.size() << ", trackables: " << trackables.size()
                               << ", munkres components: " << parts.munkres.size()
                               << ", greedy components: " << parts.greedy.size()
                               << ", unmatched clusters: " << parts.unmatchedClusters
                               << ", unmatched trackables: " << parts.unmatchedTrackables
                               << ", associated and new trackables: " << output.size();
    splitAndMergedClusters_(std::move(clusters));
    this->emitAssociated(std::move(output), std::move(trackables));
}

// Returns nullopt when no cluster needs a check, which spares the copy of the map. Otherwise the
// result is the working copy, even if no check replaced anything in it.
template <class F>
std::optional<typename DataAssociationOptimal<F>::ClusterMap>
DataAssociationOptimal<F>::splitAmongPersons(const std::optional<PositionIndex>& trackableIndex,
                                             const TrackableMap& trackables, const ClusterMap& clusters) const {
    // Without a trackable index every cluster is checked (and the check says why it cannot
    // split); with one, only the clusters wider than a person can be split.
    std::vector<ytl::ClusterID> checked;
    for (const auto& row : clusters) {
        if (!trackableIndex || widerThanAPerson(static_cast<const varnello::modules::MeasuredState&>(row.second))) {
            checked.push_back(row.first);
        }
    }
    if (checked.empty()) {
        return std::nullopt;
    }
    // Tasks look clusters up in the untouched input and change only this copy, so a replacement
    // made by one task cannot disturb another's lookup. The copy and the captured references must
    // stay alive until the results are collected.
    ClusterMap working(clusters);
    FrameTasks group(checked.size());
    std::vector<std::future<void>> futures;
    for (const ytl::ClusterID id : checked) {
        futures.push_back(group.run([this, id, &trackableIndex, &trackables, &clusters, &working] {
            checkSplit(id, trackableIndex, trackables, clusters, working);
        }));
    }
    collectResults(group, futures);
    return working;
}

template <class F>
bool DataAssociationOptimal<F>::widerThanAPerson(const core::State& cluster) const {
    return cluster.dimensions && std::max(cluster.dimensions->length, cluster.dimensions->width) >
                                     this->settings_.maxPersonWithinClusterRadius;
}

// Sorts a component by its shape. One cluster with three trackables, or three clusters with one
// trackable, is greedy work; two of each goes to Munkres. A lone trackable is only counted, as it
// has no measurement to store, and an empty component is dropped.
template <class F>
void DataAssociationOptimal<F>::Partition::add(Component component) {
    const std::size_t c = component.clusters.size();
    const std::size_t t = component.trackables.size();
    if (c == 0 && t == 1) {
        ++unmatchedTrackables;
    } else if (c == 1 && t == 0) {
        ++unmatchedClusters;
        // A new batch is opened once the last one is full: with a batch size of 3, seven lone
        // clusters give batches of 3, 3 and 1. A batch size of 0 gives every cluster its own
        // batch.
        if (batches.empty() || batches.back().size() >= batchSize) {
            batches.emplace_back();
        }
        batches.back().push_back(component.clusters.begin()->first);
    } else if (c == 1 || t == 1) {
        greedy.push_back(std::move(component));
    } else if (c > 0 || t > 0) {
        munkres.push_back(std::move(component));
    }
}

namespace {

// A map's identifiers and centroids by place (map order).
template <class Map, class Id>
void rowsByPlace(const Map& map, std::vector<Id>& ids, std::vector<Eigen::Vector3f>& centres) {
    ids.reserve(map.size());
    centres.reserve(map.size());
    // Both vectors grow together, so place i means the same row in each. The graph works on
    // places, and the walk needs the identifiers in the same order to translate them back.
    for (const auto& row : map) {
        ids.push_back(row.first);
        centres.push_back(static_cast<const varnello::modules::MeasuredState&>(row.second).centroid());
    }
}

}  // namespace

template <class F>
typename DataAssociationOptimal<F>::Partition DataAssociationOptimal<F>::partition(const TrackableMap& trackables,
                                                                                   const ClusterMap& clusters) const {
    std::vector<TrackableID> trackableIds;
    std::vector<Eigen::Vector3f> trackableCentres;
    rowsByPlace(trackables, trackableIds, trackableCentres);
    std::vector<ytl::ClusterID> clusterIds;
    std::vector<Eigen::Vector3f> clusterCentres;
    rowsByPlace(clusters, clusterIds, clusterCentres);
    // The radius of the unknown class, whatever the settings, bounds the squared distance:
    // neighbours lie less than its square root apart.
    const double bound = associationLimits(AssociationSettings(), Classification::unknown).maxAssociationRadius;
    // The bound is compared with squared distances: a value of 4 would link centroids less than 2
    // apart. This is only a coarse filter; the exact, class-dependent limits are applied later by
    // pairGate and solveGreedyComponent.
    const ProximityGraph graph(clusterCentres, trackableCentres, bound);
    ComponentWalk walk(graph, clusterIds, trackableIds);
    Partition parts;
    parts.batchSize = static_cast<std::size_t>(maxNewTrackablesPerTask_);
    // Walking from trackables first collects every component that holds a trackable reachable this
    // way, so the second loop picks up just the clusters not yet visited. The visited test keeps a
    // component from being added twice. An identifier of 0 never starts a walk.
    for (std::size_t t = 0; t < trackableIds.size(); ++t) {
        if (trackableIds[t].value() != 0 && !walk.trackableVisited(t)) {
            parts.add(walk.fromTrackable(t));
        }
    }
    for (std::size_t c = 0; c < clusterIds.size(); ++c) {
        if (clusterIds[c].value != 0 && !walk.clusterVisited(c)) {
            parts.add(walk.fromCluster(c));
        }
    }
    return parts;
}

template <class F>
void DataAssociationOptimal<F>::solve(Partition& parts, const TrackableMap& trackables, const ClusterMap& clusters,
                                      TrackableMap& output) const {
    // Built once and shared read-only by the tasks, so that they need not look up the same
    // trackable rows again for each pair.
    const TrackableRows rows(trackables);
    auto& munkres = parts.munkres;
    auto& greedy = parts.greedy;
    auto& batches = parts.batches;
    FrameTasks group(munkres.size() + greedy.size() + batches.size());
    std::vector<std::future<void>> futures;
    // Each round queues at most one task of each kind, so the kinds are interleaved. With 2
    // Munkres components, 3 greedy ones and 1 batch, the order is M0, G0, B0, M1, G1, G2, which
    // makes the 6 tasks the group was sized for.
    for (std::size_t i = 0; i < munkres.size() || i < greedy.size() || i < batches.size(); ++i) {
        if (i < munkres.size()) {
            futures.push_back(group.run([this, &munkres, i, &rows, &trackables, &clusters, &output] {
                // Each index is used by a single task, so moving the component out of the shared
                // vector does not affect the others. The vector itself must not be resized while
                // tasks run.
                solveComponent(std::move(munkres[i]), rows, trackables, clusters, output);
            }));
        }
        if (i < greedy.size()) {
            futures.push_back(group.run([this, &greedy, i, &rows, &trackables, &clusters, &output] {
                solveGreedyComponent(greedy[i], rows, trackables, clusters, output);
            }));
        }
        if (i < batches.size()) {
            futures.push_back(
                group.run([this, &batches, i, &clusters, &output] { createTrackables(batches[i], clusters, output); }));
        }
    }
    collectResults(group, futures);
}

// Decides whether one cluster is replaced in the working map. The search radius comes from the
// cluster's own class. At least one known person must lie within it, and a single neighbour that
// is not a person rules the replacement out, whatever was found before.
template <class F>
void DataAssociationOptimal<F>::checkSplit(ytl::ClusterID cluster, const std::optional<PositionIndex>& trackableIndex,
                                           const TrackableMap& trackables, const ClusterMap& clusters,
                                           ClusterMap& working) const {
    if (!trackableIndex) {
        this->logger.debugStream() << "Kd-tree required for splitting";
        return;
    }
    const auto row = clusters.at(cluster);
    const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row);
    // Only a cluster wider than a person is split; the neighbour search decides nothing else, so
    // it is skipped for the others.
    if (!widerThanAPerson(state)) {
        return;
    }
    const AssociationLimits limits = this->associationLimits(static_cast<const Classification&>(row));
    const Eigen::Vector3f centre = state.centroid();
    bool candidates = false;
    for (const auto& hit :
         trackableIndex->radiusSearch(centre.x(), centre.y(), centre.z(), limits.maxAssociationRadius)) {
        const auto found = trackables.find(TrackableID(hit.id));
        // The index gives bare identifiers, so a hit that has no row in the map is skipped and
        // counts neither for nor against the split.
        if (found == trackables.end()) {
            continue;
        }
        if (static_cast<const Classification&>((*found).second).isNot(Classification::person)) {
            return;
        }
        candidates = true;
    }
    if (candidates) {
        splitCluster(cluster, clusters, working);
    }
}

template <class F>
void DataAssociationOptimal<F>::splitCluster(ytl::ClusterID cluster, const ClusterMap& clusters,
                                             ClusterMap& working) const {
    using Types = typename Base::Types;
    using Cluster = typename Types::Cluster;
    const auto row = clusters.at(cluster);
    const Cluster& old = static_cast<const Cluster&>(row);
    auto members = std::make_shared<typename Cluster::Members>();
    for (const auto& member : old) {
        if (varnello::modules::isFinitePoint(static_cast<const typename Types::FramePoint&>(member))) {
            members->push_back(member);
        }
    }
    // A cluster without a single finite point stays in the working map as it is.
    if (members->empty()) {
        return;
    }
    const ytl::ClusterID id = ytl::ClusterID::next();
    const Cluster fresh = clusterWithMembers<F>(old, id, members);
    const ytl::SensorID& sensor = static_cast<const ytl::SensorID&>(old.getHeader());
    const varnello::modules::MeasuredState state(
        ytl::Compound<ytl::SensorID>(sensor), TrackableState(varnello::modules::ClusterDecorations::state<F>(fresh)));
    const Classification classification = this->clusterClassifier_.classifyByLogic(
        ytl::CompoundConstRef<varnello::modules::MeasuredState, Cluster, Classification>(state, fresh,
                                                                                         Classification::unknown),
        sensor);
    // Building the members, state and class is done before the lock, so concurrent checks wait for
    // each other only during the erase and insert. Both belong under one lock, as other tasks
    // change the same map.
    std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
    working.erase(cluster);
    working.insert(
        id, ytl::Compound<varnello::modules::MeasuredState, Cluster, Classification>(state, fresh, classification));
}

// Keeps pointers into the map rather than copies, so the map must outlive this object and stay
// unchanged. The identifiers must come out in ascending order, because pairGate searches them by
// bisection.
template <class F>
DataAssociationOptimal<F>::TrackableRows::TrackableRows(const TrackableMap& trackables) {
    ids.reserve(trackables.size());
    rows.reserve(trackables.size());
    for (const auto& row : trackables) {
        ids.push_back(row.first);
        rows.emplace_back(&static_cast<const varnello::modules::MeasuredState&>(row.second),
                          &static_cast<const Classification&>(row.second));
    }
}

// Returns the distance of a pair together with the largest distance allowed for it. The limit
// depends on the trackable's class, so two trackables near one cluster can have different limits.
template <class F>
typename DataAssociationOptimal<F>::PairGate
DataAssociationOptimal<F>::pairGate(const core::State& cluster, TrackableID trackable, const TrackableRows& rows,
                                    const TrackableMap& trackables) const {
    const auto found = std::lower_bound(rows.ids.begin(), rows.ids.end(), trackable);
    // The bisection yields the first identifier not below the wanted one, so equality still has to
    // be tested. Looking for 8 among 3, 7, 9 stops at 9, and 8 < 9 shows that 8 is absent.
    if (found == rows.ids.end() || trackable < *found) {
        const auto row = trackables.at(trackable);  // throws, as before, for a trackable the frame does not hold
        const Classification& classification = static_cast<const Classification&>(row);
        return {
            this->distance(cluster, static_cast<const varnello::modules::MeasuredState&>(row), true, classification),
            this->associationLimits(classification).maxAssociationDistance};
    }
    const auto& [state, classification] = rows.rows[static_cast<std::size_t>(found - rows.ids.begin())];
    return {this->distance(cluster, *state, true, *classification),
            this->associationLimits(*classification).maxAssociationDistance};
}

template <class F>
const core::State& DataAssociationOptimal<F>::clusterState(ytl::ClusterID cluster, const ClusterMap& clusters) {
    return static_cast<const varnello::modules::MeasuredState&>(clusters.at(cluster));
}

template <class F>
void DataAssociationOptimal<F>::solveComponent(Component component, const TrackableMap& trackables,
                                               const ClusterMap& clusters, TrackableMap& output) const {
    solveComponent(std::move(component), TrackableRows(trackables), trackables, clusters, output);
}

// Takes the component by value because it is pruned in place. Pairs beyond their limit are removed
// first, then the remaining shape decides between the greedy search and Munkres. Clusters left
// without a partner are gathered in newTrackables and created at the end.
template <class F>
void DataAssociationOptimal<F>::solveComponent(Component component, const TrackableRows& rows,
                                               const TrackableMap& trackables, const ClusterMap& clusters,
                                               TrackableMap& output) const {
    std::vector<ytl::ClusterID> newTrackables;
    for (auto& [c, neighbours] : component.clusters) {
        std::vector<TrackableID> dropped;
        const core::State& state = clusterState(c, clusters);
        for (auto& [t, cost] : neighbours) {
            const auto [x, limit] = pairGate(state, t, rows, trackables);
            // A NaN distance never passes the gate.
            if (!(x <= limit)) {
                dropped.push_back(t);
            } else {
                cost = x;
                component.trackables[t][c] = x;
            }
        }
        // The failed pairs are erased after the loop, since erasing from neighbours while
        // iterating over it would invalidate the iteration. Both directions of the link must go,
        // or the counts below would be wrong.
        for (const TrackableID t : dropped) {
            neighbours.erase(t);
            auto found = component.trackables.find(t);
            if (found != component.trackables.end()) {
                found->second.erase(c);
            }
        }
        if (neighbours.empty()) {
            newTrackables.push_back(c);
        }
    }
    for (const ytl::ClusterID c : newTrackables) {
        component.clusters.erase(c);
    }
    for (auto it = component.trackables.begin(); it != component.trackables.end();) {
        it = it->second.empty() ? component.trackables.erase(it) : std::next(it);
    }

    const std::size_t n = component.clusters.size();
    const std::size_t m = component.trackables.size();
    // Pruning can shrink a component to a single cluster or trackable, for which a nearest-pair
    // search is enough. That search measures its distances again and does not use the costs stored
    // above.
    if ((n == 1 && m > 0) || (n != 1 && m == 1)) {
        solveGreedyComponent(component, rows, trackables, clusters, output);
    } else if (n == 1 && m == 0) {
        createTrackable(component.clusters.begin()->first, clusters, output);
    } else if (n >= 2 && m >= 2) {
        std::vector<ytl::ClusterID> rowCluster;
        std::unordered_map<TrackableID, std::size_t, IDHash<TrackableID>> trackableColumn;
        std::vector<TrackableID> columnTrackable;
        for (const auto& entry : component.trackables) {
            trackableColumn[entry.first] = columnTrackable.size();
            columnTrackable.push_back(entry.first);
        }
        Matrix<double> costs;
        // Pairs that were never linked or failed the gate keep an infinite cost. With costs 1 and
        // 2 for the first cluster and 1.5 and infinity for the second, the best total is 2 + 1.5 =
        // 3.5; giving the first cluster its nearest trackable would leave the second with none.
        costs.resize(n, m, std::numeric_limits<double>::infinity());
        for (const auto& [c, neighbours] : component.clusters) {
            for (const auto& [t, cost] : neighbours) {
                costs(rowCluster.size(), trackableColumn.at(t)) = cost;
            }
            rowCluster.push_back(c);
        }
        // The solver overwrites its argument, so the original costs are kept aside for the
        // finiteness test after solving.
        Matrix<double> result = costs;
        Munkres<double>().solve(result);
        std::vector<std::pair<ytl::ClusterID, TrackableID>> matches;
        for (std::size_t r = 0; r < n; ++r) {
            // The column count m serves as the mark for no assignment. With three clusters and two
            // trackables, at least one row ends with it. Cells close to zero in the solved matrix
            // are the chosen ones, and the first in a row wins.
            std::size_t assigned = m;
            for (std::size_t j = 0; j < m; ++j) {
                if (std::fabs(result(r, j)) < 0.001) {
                    if (assigned == m) {
                        assigned = j;
                    } else {
                        this->logger.traceStream() << "Munkres found multiple assignments";
                    }
                }
            }
            // The solver fills a row it cannot serve otherwise with a pair that failed the gate:
            // such a cluster starts a new trackable and the trackable stays unmatched.
            if (assigned == m || !std::isfinite(costs(r, assigned))) {
                newTrackables.push_back(rowCluster[r]);
                this->logger.traceStream() << "Munkres didn't find match for cluster, intializing new trackable";
            } else {
                matches.emplace_back(rowCluster[r], columnTrackable[assigned]);
            }
        }
        for (const auto& [c, t] : matches) {
            matchGreedy(c, t, clusters, output);
        }
    }
    createTrackables(newTrackables, clusters, output);
}

template <class F>
void DataAssociationOptimal<F>::solveGreedyComponent(const Component& component, const TrackableMap& trackables,
                                                     const ClusterMap& clusters, TrackableMap& output) const {
    solveGreedyComponent(component, TrackableRows(trackables), trackables, clusters, output);
}

template <class F>
void DataAssociationOptimal<F>::solveGreedyComponent(const Component& component, const TrackableRows& rows,
                                                     const TrackableMap& trackables, const ClusterMap& clusters,
                                                     TrackableMap& output) const {
    if (component.clusters.size() == 1) {
        const auto& [c, neighbours] = *component.clusters.begin();
        std::optional<TrackableID> best;
        double bestDistance = std::numeric_limits<double>::max();
        const core::State& state = clusterState(c, clusters);
        for (const auto& entry : neighbours) {
            const auto [d, limit] = pairGate(state, entry.first, rows, trackables);
            // Each candidate is held to its own limit before it competes. Distances 0.9 and 0.4
            // with limits 1.0 and 0.3 select the first, although the second is nearer. A NaN
            // distance fails the test, and of equal distances the first visited stays.
            if (d <= limit && d < bestDistance) {
                best = entry.first;
                bestDistance = d;
            }
        }
        if (best) {
            matchGreedy(c, *best, clusters, output);
        } else {
            createTrackable(c, clusters, output);
        }
        return;
    }
    if (component.trackables.size() != 1) {
        return;
    }
    // Here several clusters compete for one trackable. The limit is the same for all of them, so
    // it is fetched once, and the distance comes from trackableDistance instead of pairGate.
    const auto& [t, neighbours] = *component.trackables.begin();
    const auto trackableRow = trackables.at(t);
    const float limit =
        this->associationLimits(static_cast<const Classification&>(trackableRow)).maxAssociationDistance;
    std::optional<ytl::ClusterID> best;
    double bestDistance = std::numeric_limits<double>::max();
    for (const auto& entry : neighbours) {
        const core::State& clusterState =
            static_cast<const varnello::modules::MeasuredState&>(clusters.at(entry.first));
        const double f = this->trackableDistance(trackableRow, clusterState, this->settings_.maxPersonSize);
        if (f <= limit && f < bestDistance) {
            best = entry.first;
            bestDistance = f;
        }
    }
    if (best) {
        matchGreedy(*best, t, clusters, output);
    }
    // The clusters that lost still need an output row, so each starts its own trackable. If none
    // was within the limit, this applies to all of them.
    for (const auto& entry : neighbours) {
        if (!best || entry.first != *best) {
            createTrackable(entry.first, clusters, output);
        }
    }
}

template <class F>
void DataAssociationOptimal<F>::matchGreedy(ytl::ClusterID cluster, TrackableID trackable, const ClusterMap& clusters,
                                            TrackableMap& output) const {
    using Cluster = typename Base::Types::Cluster;
    this->logger.traceStream() << "Found a match for cluster to trackable: " << cluster.value << " - "
                               << trackable.value();
    const Cluster& points = static_cast<const Cluster&>(clusters.at(cluster));
    // The state is computed again from the cluster's points, whereas createTrackable stores the
    // state already held in the row. It is done before locking, to keep the time under the mutex
    // short.
    const varnello::modules::MeasuredState state(
        ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(points.getHeader())),
        TrackableState(varnello::modules::ClusterDecorations::state<F>(points)));
    std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
    this->insertMeasurement(output, trackable, static_cast<const ytl::TimeStamp&>(points.getHeader()), points, state);
}

template <class F>
void DataAssociationOptimal<F>::createTrackable(ytl::ClusterID cluster, const ClusterMap& clusters,
                                                TrackableMap& output) const {
    using Cluster = typename Base::Types::Cluster;
    const auto row = clusters.at(cluster);
    const Cluster& points = static_cast<const Cluster&>(row);
    // The new identifier is drawn while the lock is held, so both the numbering and the insertion
    // into the shared output are serialised between tasks.
    std::unique_lock<boost::shared_mutex> lock(this->associationMutex_);
    this->insertMeasurement(output, this->newTrackableId(), static_cast<const ytl::TimeStamp&>(points.getHeader()),
                            points, static_cast<const varnello::modules::MeasuredState&>(row));
}

template <class F>
void DataAssociationOptimal<F>::createTrackables(const std::vector<ytl::ClusterID>& batch, const ClusterMap& clusters,
                                                 TrackableMap& output) const {
    // The lock is taken and released for each cluster, so other tasks can insert between two
    // clusters of a batch.
    for (const ytl::ClusterID cluster : batch) {
        createTrackable(cluster, clusters, output);
    }
}

// The template bodies live in this source file, so another frame type needs its own instantiation
// here before it can be linked.
template class DataAssociationOptimal<frames::World>;
template class DataAssociationOptimal<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
