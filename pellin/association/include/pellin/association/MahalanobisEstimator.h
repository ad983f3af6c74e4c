#pragma once

#include <pellin/association/AssociationSettings.h>
#include <pellin/association/AssociationTypes.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/Classification.h>
#include <pellin_types/IDHash.h>
#include <pellin_types/TrackableID.h>
#include <pellin/tracking/TrackableState.h>

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

namespace framed {

/**
 * The dissimilarity of one cluster (a measurement) and one trackable: the square root of a
 * weighted mean of six terms (proximity, overlap, measurement, size, shape histogram, point).
 *
 * Threading: `distance` may run concurrently on many threads; each descriptor cache has its own
 * shared mutex (lookups shared, inserts and clearing exclusive). `clearCaches` and `loadSettings`
 * must not run while `distance` calls are in flight. Failure: all weights near zero log an error
 * and give 0; a trackable state without a filter throws from the measurement term.
 */
template <class F>
class MahalanobisEstimator : public LoggedComponent {
public:
    using Types = AssociationTypes<F>;

    using Settings = MahalanobisSettings;

    /// The shape descriptor of one object: its finite point count and its 512-bin signature
    /// (empty without a histogram or without points).
    struct CachedElement {
        std::uint64_t pointCount = 0;
        std::shared_ptr<const std::vector<float>> descriptor;
    };
    using ElementPtr = std::shared_ptr<const CachedElement>;

    MahalanobisEstimator() = default;

    /// Reads the estimator's keys at the current section (and its "MahalanobisDistance" weights).
    /// A radius not above 0, or a size span whose minimum is not below its maximum, would give
    /// infinite or NaN costs: refused with a warning, the previous values kept.
    void loadSettings(SettingsManager& settings);

    double distance(const TrackableState& clusterState, const TrackableState& trackableState,
                    const typename Types::Cluster& cluster, const typename Types::TrackablePoints& trackable,
                    ytl::ClusterID clusterId, TrackableID trackableId, bool fullDistance,
                    const Classification& classification) const;

    void clearCaches();

    static CachedElement clusterDescriptor(const typename Types::Cluster& cluster, bool withHistogram);
    static CachedElement trackableDescriptor(const typename Types::TrackablePoints& trackable, bool withHistogram);

    std::optional<std::pair<ytl::ClusterID, ElementPtr>> findCachedDescriptor(ytl::ClusterID id) const;
    std::optional<std::pair<TrackableID, ElementPtr>> findCachedDescriptor(TrackableID id) const;
    void cacheDescriptor(ytl::ClusterID id, ElementPtr element) const;
    void cacheDescriptor(TrackableID id, ElementPtr element) const;

    const Settings& settings() const { return settings_; }
    Settings& settings() { return settings_; }

private:
    double histogramTerm(const typename Types::Cluster& cluster, const typename Types::TrackablePoints& trackable,
                         ytl::ClusterID clusterId, TrackableID trackableId) const;

    mutable std::unordered_map<ytl::ClusterID, ElementPtr, IDHash<ytl::ClusterID>> clusterCache_;
    mutable boost::shared_mutex clusterMutex_;
    mutable std::unordered_map<TrackableID, ElementPtr, IDHash<TrackableID>> trackableCache_;
    mutable boost::shared_mutex trackableMutex_;
    Settings settings_;
};

}  // namespace framed

/// Spelled with a frame tag or with the Cartesian point of that frame: both spellings name one class.
template <class PointOrFrame>
using MahalanobisEstimator = framed::MahalanobisEstimator<ytl::FrameOf_t<PointOrFrame>>;

extern template class framed::MahalanobisEstimator<frames::World>;
extern template class framed::MahalanobisEstimator<frames::Vehicle>;

}  // namespace varnello::pellin::modules
