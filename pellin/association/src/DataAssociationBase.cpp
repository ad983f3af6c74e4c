/*
 * Common ground for the association methods: it loads their settings, builds rows for new
 * trackables, and finds and prices match candidates. A match runs a position index search around a
 * point, then passes the hits to a shared evaluation together with functions that form the cache
 * key, test that the row exists and compute its cost. That works in both directions, from a
 * cluster to trackables and from a trackable to clusters. Costs come either from box geometry or,
 * when enabled and the points are at hand, from the Mahalanobis estimator.
 */
#include <pellin/association/DataAssociationBase.h>

#include <pellin/association/TrackableIds.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace varnello::pellin::modules {

// The values are filled in by position: association distance, association radius, merge distance,
// least IoU cost. A new field or a changed order in AssociationLimits must be followed in each
// return. Classes other than person and vehicle get the fixed values at the end, which no setting
// changes.
AssociationLimits associationLimits(const AssociationSettings& s, const Classification& classification) {
    if (classification.is(Classification::person)) {
        return {s.maxAssociationDistancePerson, s.maxAssociationRadiusPerson,
                s.maxMergeClusterAssociationDistancePerson, s.minIOUCostPerson};
    }
    if (classification.is(Classification::vehicle)) {
        return {s.maxAssociationDistanceVehicle, s.maxAssociationRadiusVehicle,
                s.maxMergeClusterAssociationDistanceVehicle, s.minIOUCostVehicle};
    }
    return {1.5f, 4.0f, 1.0f, 0.1f};
}

// Zero variance is taken to mean that none was measured. Position defaults apply only when all
// three diagonal entries are exactly 0: variances of 0, 0 and 0.2 are left alone, zeros included.
// Heading is decided separately, and a state without position or heading does not gain one.
void applyDefaultMeasurementVariances(const AssociationSettings& s, core::State& state) {
    if (state.position) {
        auto& covariance = state.position->covariance;
        if (covariance(0, 0) == 0 && covariance(1, 1) == 0 && covariance(2, 2) == 0) {
            covariance(0, 0) = s.defaultMeasurementVariancePosX;
            covariance(1, 1) = s.defaultMeasurementVariancePosY;
            covariance(2, 2) = s.defaultMeasurementVariancePosZ;
        }
    }
    if (state.heading && state.heading->covariance == 0) {
        state.heading->covariance = s.defaultMeasurementVarianceHeading;
    }
}

}  // namespace varnello::pellin::modules

namespace varnello::pellin::modules::framed {

namespace {
// Measures in the ground plane only, so a height difference adds nothing; the norm is computed in
// float and then widened.
double centroidDistance(const core::State& a, const core::State& b) {
    const Eigen::Vector2f difference = a.centroid2D() - b.centroid2D();
    return static_cast<double>(difference.norm());
}
}  // namespace

template <class F>
DataAssociationBase<F>::DataAssociationBase() : LoggedComponent("DataAssn") {}

// Association settings come first: a negative distance throws there, before the estimator, the
// identifier scheme or the classifiers are touched. The classifiers' present settings are passed
// in as the starting point, and a classifier is changed only if its section was found.
template <class F>
void DataAssociationBase<F>::loadSettings(SettingsManager& settings, const std::string& sensorId) {
    loadAssociationSettings(settings_, settings, logger);
    estimator_.loadSettings(settings);
    const AssociationRootSettings root = readAssociationRootSettings(
        settings, sensorId, trackableClassifier_.getSettings(), clusterClassifier_.getSettings(), logger);
    useTimestampInId_ = root.useTimestampInId;
    if (root.trackableClassifier) {
        trackableClassifier_.apply(*root.trackableClassifier);
    }
    if (root.clusterClassifier) {
        clusterClassifier_.apply(*root.clusterClassifier);
    }
}

template <class F>
ytl::Connection DataAssociationBase<F>::connectAssociatedTrackables(const Callback& callback) {
    return associatedTrackables_.connect(callback);
}

// The result is a cost, not a true distance, and may be negative. For a person with fullDistance,
// centroids 0.5 apart and a maxPersonSize of 0.8 give -0.3. In the other cases the overlap is
// subtracted, so of two pairs equally far apart the one overlapping more is cheaper.
template <class F>
double DataAssociationBase<F>::distance(const core::State& a, const core::State& b, bool fullDistance,
                                        const Classification& classification) const {
    if (fullDistance) {
        if (classification.is(Classification::person)) {
            return centroidDistance(a, b) - settings_.maxPersonSize;
        }
        return a.distance(b) - a.overlap(b);
    }
    return centroidDistance(a, b) - a.overlap(b);
}

// Prices a pair as the full distance does, except that the caller supplies the amount taken off
// for a person instead of maxPersonSize being used.
template <class F>
double DataAssociationBase<F>::trackableDistanceOf(const core::State& trackable, const Classification& classification,
                                                   const core::State& cluster, double personOffset) const {
    if (classification.is(Classification::person)) {
        return centroidDistance(trackable, cluster) - personOffset;
    }
    return trackable.distance(cluster) - trackable.overlap(cluster);
}

// With time stamps off, identifiers come from TrackableID's own sequence. With them on, the wall
// clock is cut to whole seconds, so trackables created within one second share the high word and
// differ in the count. The wall clock can step back, which the counter behind this call allows
// for.
template <class F>
TrackableID DataAssociationBase<F>::newTrackableId() const {
    if (!useTimestampInId_) {
        return TrackableID::next();
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return nextTimestampedTrackableId(
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()));
}

// Builds the row of a trackable seen for the first time: it takes over the cluster's points and
// the measured state, with a default measurement count and an unknown classification.
template <class F>
typename DataAssociationBase<F>::Types::TrackableRow
DataAssociationBase<F>::measurementRow(ytl::TimeStamp stamp, const typename Types::Cluster& cluster,
                                       varnello::modules::MeasuredState state) const {
    // Has to come before the state is moved into the row below; afterwards the defaults would go
    // into a moved-from object.
    applyDefaultMeasurementVariances(static_cast<core::State&>(static_cast<TrackableState&>(state)));
    return typename Types::TrackableRow(stamp, typename Types::TrackablePoints(cluster.begin(), cluster.end()),
                                        MeasCount(), std::move(state), Classification::unknown);
}

template <class F>
void DataAssociationBase<F>::insertMeasurement(TrackableMap& associated, TrackableID id, ytl::TimeStamp stamp,
                                               const typename Types::Cluster& cluster,
                                               varnello::modules::MeasuredState state) const {
    associated.insert(id, measurementRow(stamp, cluster, std::move(state)));
}

namespace {

template <class Map, class Key>
bool hasRow(const Map& map, const Key& key) {
    return map.find(key) != map.end();
}

}  // namespace

// Returns nullopt when the search has no hits, which is the case for an empty index, a point with
// a NaN or infinite coordinate, or k of 0. The nearest k are chosen by position alone, so a
// trackable with a lower cost but a farther indexed position can be missed.
template <class F>
std::optional<CandidateSet> DataAssociationBase<F>::matchNearestK(
    const PositionIndex& trackableIndex, const TrackableMap& trackables, const Eigen::Vector3f& point, std::size_t k,
    double bound, const ClusterQuery& query, const SearchOptions& options, DistancesCache* cache) const {
    const auto hits = trackableIndex.nearestKSearch(point.x(), point.y(), point.z(), k);
    if (hits.empty()) {
        return std::nullopt;
    }
    return evaluateTrackableCandidates(hits, trackables, bound, query, options, cache);
}

template <class F>
std::optional<CandidateSet>
DataAssociationBase<F>::matchInRadius(const PositionIndex& trackableIndex, const TrackableMap& trackables,
                                      const Eigen::Vector3f& point, double radius, const ClusterQuery& query,
                                      const SearchOptions& options, DistancesCache* cache) const {
    const auto hits = trackableIndex.radiusSearch(point.x(), point.y(), point.z(), radius);
    if (hits.empty()) {
        return std::nullopt;
    }
    // The radius has already limited the hits, so no further bound is set here, unlike in
    // matchNearestK, where the caller gives one.
    return evaluateTrackableCandidates(hits, trackables, noSearchBound, query, options, cache);
}

// The mirror of matchInRadius: the index holds clusters and the query is a trackable.
template <class F>
std::optional<CandidateSet>
DataAssociationBase<F>::matchClusterInRadius(const PositionIndex& clusterIndex, const ClusterMap& clusters,
                                             const Eigen::Vector3f& point, double radius, const TrackableQuery& query,
                                             const SearchOptions& options, DistancesCache* cache) const {
    const auto hits = clusterIndex.radiusSearch(point.x(), point.y(), point.z(), radius);
    if (hits.empty()) {
        return std::nullopt;
    }
    return evaluateClusterCandidates(hits, clusters, noSearchBound, query, options, cache);
}

template <class F>
std::optional<CandidateSet> DataAssociationBase<F>::evaluateTrackableCandidates(
    const std::vector<PositionIndex::Hit>& hits, const TrackableMap& trackables, double bound,
    const ClusterQuery& query, const SearchOptions& options, DistancesCache* cache) const {
    SearchOptions effective = options;
    // Cost evaluation is switched off for a query without a state, since trackableCost
    // dereferences that pointer unchecked.
    effective.useCost = options.useCost && query.state != nullptr;
    return evaluateCandidates(
        hits, bound, effective, cache, associationMutex_,
        [&query](std::uint64_t id) { return std::make_pair(query.id, TrackableID(id)); },
        [&trackables](std::uint64_t id) { return hasRow(trackables, TrackableID(id)); },
        [&](std::uint64_t id) { return trackableCost(trackables, TrackableID(id), query, options.fullDistance); });
}

template <class F>
std::optional<CandidateSet>
DataAssociationBase<F>::evaluateClusterCandidates(const std::vector<PositionIndex::Hit>& hits,
                                                  const ClusterMap& clusters, double bound, const TrackableQuery& query,
                                                  const SearchOptions& options, DistancesCache* cache) const {
    SearchOptions effective = options;
    effective.useCost = options.useCost && query.state != nullptr;
    // The index stores 64-bit ids; cluster identifiers are narrowed back to 32 bits before they
    // are used as keys.
    const auto cluster = [](std::uint64_t id) { return ytl::ClusterID(static_cast<std::uint32_t>(id)); };
    return evaluateCandidates(
        hits, bound, effective, cache, associationMutex_,
        [&query, &cluster](std::uint64_t id) { return std::make_pair(cluster(id), query.id); },
        [&clusters, &cluster](std::uint64_t id) { return hasRow(clusters, cluster(id)); },
        [&](std::uint64_t id) { return clusterCost(clusters, cluster(id), query, options.fullDistance); });
}

// Needs a non-null query.state and an id present in trackables. The query's classification decides
// how the pair is priced; without one, the trackable's own is used.
template <class F>
double DataAssociationBase<F>::trackableCost(const TrackableMap& trackables, TrackableID id, const ClusterQuery& query,
                                             bool fullDistance) const {
    using varnello::modules::MeasuredState;
    const auto row = trackables.at(id);
    const TrackableState& trackable = static_cast<const MeasuredState&>(row);
    const Classification& classification =
        query.classification != nullptr ? *query.classification : static_cast<const Classification&>(row);
    // The estimator also needs the cluster's points, so a query without them falls back to the
    // geometric distance even when the setting is on. The two kinds of cost are on different
    // scales.
    if (settings_.useMahalanobisDistance && query.cluster != nullptr) {
        return estimator_.distance(*query.state, trackable, *query.cluster,
                                   static_cast<const typename Types::TrackablePoints&>(row), query.id, id, fullDistance,
                                   classification);
    }
    return distance(*query.state, trackable, fullDistance, classification);
}

// Here the row is the cluster and the query the trackable, so the classification falls back to the
// cluster's. The estimator still receives cluster before trackable, in states, points and
// identifiers alike, which keeps its result consistent with trackableCost.
template <class F>
double DataAssociationBase<F>::clusterCost(const ClusterMap& clusters, ytl::ClusterID id, const TrackableQuery& query,
                                           bool fullDistance) const {
    using varnello::modules::MeasuredState;
    const auto row = clusters.at(id);
    const TrackableState& cluster = static_cast<const MeasuredState&>(row);
    const Classification& classification =
        query.classification != nullptr ? *query.classification : static_cast<const Classification&>(row);
    if (settings_.useMahalanobisDistance && query.points != nullptr) {
        return estimator_.distance(cluster, *query.state, static_cast<const typename Types::Cluster&>(row),
                                   *query.points, id, query.id, fullDistance, classification);
    }
    return distance(*query.state, cluster, fullDistance, classification);
}

// The member templates are defined in this source file, so other sources can link only against the
// frames instantiated here; a new frame needs its own line.
template class DataAssociationBase<frames::World>;
template class DataAssociationBase<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
