#pragma once

#include <pellin/association/AssociationSettings.h>
#include <pellin/association/AssociationTypes.h>
#include <pellin/association/CandidateSearch.h>
#include <pellin/association/MahalanobisEstimator.h>
#include <pellin/clustering/Classifier.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/Classification.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>

#include <boost/thread/shared_mutex.hpp>

#include <functional>
#include <string>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The limits of a class: person first, then vehicle, else fixed values.
AssociationLimits associationLimits(const AssociationSettings& settings, const Classification& classification);

/// Completes a measured state: all-zero position variances and a zero heading variance take the
/// defaults.
void applyDefaultMeasurementVariances(const AssociationSettings& settings, core::State& state);

namespace framed {

/**
 * The shared part of the association methods: settings, limits, distances, the numbering of new
 * trackables, the associated-trackables output, the Mahalanobis estimator and two classifiers.
 *
 * Threading: `slotAssociationData` runs on its caller's thread; the association lock serves the
 * parallel work items inside one call of the methods that have them. Settings are loaded before
 * frames flow and do not change while they do. Failure: see `loadSettings`.
 */
template <class F>
class DataAssociationBase : public LoggedComponent {
public:
    using Types = AssociationTypes<F>;
    using TrackableMap = typename Types::TrackableMap;
    using ClusterMap = typename Types::ClusterMap;
    using Callback = std::function<void(TrackableMap, TrackableMap)>;

    /// A cluster asking for its trackables: its identifier, and for costs its measured state (no
    /// state: the squared distances are the costs), its points and the class set that overrides
    /// each candidate's own (none: the candidate's).
    struct ClusterQuery {
        ytl::ClusterID id;
        const TrackableState* state = nullptr;
        const typename Types::Cluster* cluster = nullptr;
        const Classification* classification = nullptr;
    };
    /// A trackable asking for its clusters, as ClusterQuery.
    struct TrackableQuery {
        TrackableID id;
        const TrackableState* state = nullptr;
        const typename Types::TrackablePoints* points = nullptr;
        const Classification* classification = nullptr;
    };

    DataAssociationBase();
    ~DataAssociationBase() override = default;

    /// Reads the association section at the manager's current path ("TrackerPipeline" then
    /// "DataAssociation"), the estimator's keys, and from the settings root the numbering and the
    /// classifier sections. Throws std::runtime_error for a negative association distance.
    void loadSettings(SettingsManager& settings, const std::string& sensorId);

    ytl::Connection connectAssociatedTrackables(const Callback& callback);

    /// Associates one frame's clusters with the trackables predicted to its time and emits
    /// (associated map, trackables) exactly once.
    virtual void slotAssociationData(TrackableMap trackables, ClusterMap clusters) = 0;

    AssociationLimits associationLimits(const Classification& classification) const {
        return modules::associationLimits(settings_, classification);
    }
    double distance(const core::State& a, const core::State& b, bool fullDistance,
                    const Classification& classification) const;
    /// The distance of a trackable row's state to a cluster's state; persons by centroid minus
    /// the person offset.
    template <class Row>
    double trackableDistance(const Row& row, const core::State& cluster, double personOffset) const {
        const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row);
        return trackableDistanceOf(state, static_cast<const Classification&>(row), cluster, personOffset);
    }
    double trackableDistanceOf(const core::State& trackable, const Classification& classification,
                               const core::State& cluster, double personOffset) const;
    void applyDefaultMeasurementVariances(core::State& state) const {
        modules::applyDefaultMeasurementVariances(settings_, state);
    }
    TrackableID newTrackableId() const;

    // Candidate searches of one association call. They may run in many tasks at once over maps
    // that no task changes meanwhile (or only under the association lock, with options.useLock).
    // Each returns nothing rather than an empty set; a query with a NaN x or y finds nothing.

    /// The k trackables nearest to point whose squared distance is below bound.
    std::optional<CandidateSet> matchNearestK(const PositionIndex& trackableIndex, const TrackableMap& trackables,
                                              const Eigen::Vector3f& point, std::size_t k, double bound,
                                              const ClusterQuery& query, const SearchOptions& options,
                                              DistancesCache* cache) const;
    /// The trackables within radius (metres) of point.
    std::optional<CandidateSet> matchInRadius(const PositionIndex& trackableIndex, const TrackableMap& trackables,
                                              const Eigen::Vector3f& point, double radius, const ClusterQuery& query,
                                              const SearchOptions& options, DistancesCache* cache) const;
    /// The clusters within radius (metres) of point.
    std::optional<CandidateSet> matchClusterInRadius(const PositionIndex& clusterIndex, const ClusterMap& clusters,
                                                     const Eigen::Vector3f& point, double radius,
                                                     const TrackableQuery& query, const SearchOptions& options,
                                                     DistancesCache* cache) const;
    std::optional<CandidateSet> evaluateTrackableCandidates(const std::vector<PositionIndex::Hit>& hits,
                                                            const TrackableMap& trackables, double bound,
                                                            const ClusterQuery& query, const SearchOptions& options,
                                                            DistancesCache* cache) const;
    std::optional<CandidateSet> evaluateClusterCandidates(const std::vector<PositionIndex::Hit>& hits,
                                                          const ClusterMap& clusters, double bound,
                                                          const TrackableQuery& query, const SearchOptions& options,
                                                          DistancesCache* cache) const;
    /// The cost of trackable id (a row of trackables) for the cluster of query: the Mahalanobis
    /// estimate with "useMahalanobisDistance", else `distance` from the cluster's state.
    double trackableCost(const TrackableMap& trackables, TrackableID id, const ClusterQuery& query,
                         bool fullDistance) const;
    /// The cost of cluster id (a row of clusters) for the trackable of query.
    double clusterCost(const ClusterMap& clusters, ytl::ClusterID id, const TrackableQuery& query,
                       bool fullDistance) const;

    const AssociationSettings& settings() const { return settings_; }
    AssociationSettings& settings() { return settings_; }
    MahalanobisEstimator<F>& estimator() { return estimator_; }
    bool useTimestampInId() const { return useTimestampInId_; }
    void setUseTimestampInId(bool use) { useTimestampInId_ = use; }

protected:
    /// Emits the associated-trackables signal.
    void emitAssociated(TrackableMap associated, TrackableMap trackables) {
        associatedTrackables_(std::move(associated), std::move(trackables));
    }
    /// The associated row of a cluster: its points, a fresh count, its measured state completed
    /// with the default variances, and the unknown class.
    /// The associated row of a cluster, as insertMeasurement makes it.
    typename Types::TrackableRow measurementRow(ytl::TimeStamp stamp, const typename Types::Cluster& cluster,
                                                varnello::modules::MeasuredState state) const;
    void insertMeasurement(TrackableMap& associated, TrackableID id, ytl::TimeStamp stamp,
                           const typename Types::Cluster& cluster, varnello::modules::MeasuredState state) const;

    mutable boost::shared_mutex associationMutex_;
    ytl::Signal<TrackableMap, TrackableMap> associatedTrackables_;
    AssociationSettings settings_;
    MahalanobisEstimator<F> estimator_;
    ClusterClassifier<F> clusterClassifier_;
    TrackableClassifier<F> trackableClassifier_;
    bool useTimestampInId_ = false;
};

}  // namespace framed

/// Spelled with a frame tag or with the Cartesian point of that frame: both spellings name one class.
template <class PointOrFrame>
using DataAssociationBase = framed::DataAssociationBase<ytl::FrameOf_t<PointOrFrame>>;

extern template class framed::DataAssociationBase<frames::World>;
extern template class framed::DataAssociationBase<frames::Vehicle>;

}  // namespace varnello::pellin::modules
