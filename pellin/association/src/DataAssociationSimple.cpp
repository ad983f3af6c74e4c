#include <association/DataAssociationSimple.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace varnello::pellin::modules::framed {

namespace {

// Half the diagonal of a state's footprint, or nothing without a position and dimensions.
std::optional<float> reach(const core::State& state) {
    if (!state.position || !state.dimensions) {
        return std::nullopt;
    }
    return 0.5f * std::hypot(state.dimensions->length, state.dimensions->width);
}

// The footprint distances of every cluster-trackable pair of one call, rows in ascending cluster
// order, columns in ascending trackable order.
struct PairTable {
    std::vector<ytl::ClusterID> clusters;
    std::vector<TrackableID> trackables;
    std::vector<float> bounds;  // per cluster, its class's association distance
    std::vector<double> distances;
    std::vector<const core::State*> clusterStates;
    std::vector<const core::State*> trackableStates;

    // Overlaps are needed only at distance 0, and then once per pair.
    mutable std::vector<std::optional<double>> overlaps;

    double distance(std::size_t c, std::size_t t) const { return distances[c * trackables.size() + t]; }
    double overlap(std::size_t c, std::size_t t) const {
        std::optional<double>& cached = overlaps[c * trackables.size() + t];
        if (!cached) {
            cached = trackableStates[t]->overlap(*clusterStates[c]);
        }
        return *cached;
    }
};

template <class Association, class Classifier, class TrackableRows, class ClusterRows>
PairTable pairTable(const Association& association, const Classifier& classifier, const TrackableRows& trackables,
                    const ClusterRows& clusters, const std::string& sensor) {
    using MeasuredState = varnello::modules::MeasuredState;
    // Footprints whose centres are further apart than their reaches plus the limit cannot qualify;
    // the margin covers the rounding of the exact distance.
    constexpr float margin = 1e-3f;
    PairTable table;
    for (const auto& row : clusters) {
        table.clusters.push_back(row.first);
        table.clusterStates.push_back(&static_cast<const MeasuredState&>(row.second));
        const Classification classification = classifier.classifyByLogic(row.second, sensor);
        table.bounds.push_back(association.associationLimits(classification).maxAssociationDistance);
    }
    for (const auto& row : trackables) {
        table.trackables.push_back(row.first);
        table.trackableStates.push_back(&static_cast<const MeasuredState&>(row.second));
    }
    table.distances.assign(table.clusters.size() * table.trackables.size(), std::numeric_limits<double>::infinity());
    table.overlaps.resize(table.distances.size());
    for (std::size_t c = 0; c < table.clusters.size(); ++c) {
        const core::State& cluster = *table.clusterStates[c];
        const std::optional<float> clusterReach = reach(cluster);
        const Eigen::Vector2f clusterCentre = cluster.centroid2D();
        for (std::size_t t = 0; t < table.trackables.size(); ++t) {
            const core::State& trackable = *table.trackableStates[t];
            const std::optional<float> trackableReach = reach(trackable);
            if (clusterReach && trackableReach) {
                const float lowerBound =
                    (trackable.centroid2D() - clusterCentre).norm() - *clusterReach - *trackableReach;
                if (lowerBound > table.bounds[c] + margin) {
                    continue;
                }
            }
            table.distances[c * table.trackables.size() + t] = trackable.distance(cluster);
        }
    }
    return table;
}

}  // namespace

template <class F>
void DataAssociationSimple<F>::slotAssociationData(TrackableMap trackables, ClusterMap clusters) {
    using MeasuredState = varnello::modules::MeasuredState;
    using Cluster = typename Base::Types::Cluster;
    const varnello::modules::MapHeader header(static_cast<const varnello::modules::MapHeader&>(trackables));
    const std::string sensor = static_cast<const ytl::SensorID&>(trackables);
    TrackableMap associated(header);
    if (clusters.size() == 0) {
        this->emitAssociated(std::move(associated), std::move(trackables));
        return;
    }
    TrackableMap given(trackables);
    const ytl::TimeStamp stamp =
        static_cast<const ytl::TimeStamp&>(static_cast<const Cluster&>((*clusters.begin()).second).getHeader());

    // The states do not change between passes: each pair's distance is taken once (and skipped
    // when a cheap lower bound already exceeds the cluster's class limit), each cluster's class
    // once. Passes then only compare numbers, in the map orders the rule is stated in.
    const PairTable table = pairTable(*this, classifier_, trackables, clusters, sensor);
    std::vector<bool> clusterLeft(table.clusters.size(), true);
    std::vector<bool> trackableLeft(table.trackables.size(), true);
    std::size_t clustersLeft = table.clusters.size();
    std::size_t trackablesLeft = table.trackables.size();
    while (clustersLeft > 0 && trackablesLeft > 0) {
        bool found = false;
        std::size_t passCluster = 0;
        std::size_t passTrackable = 0;
        float passDistance = 0.0f;
        double bestOverlap = 0.0;
        for (std::size_t c = 0; c < table.clusters.size(); ++c) {
            if (!clusterLeft[c]) {
                continue;
            }
            float bound = table.bounds[c];
            bool qualified = false;
            std::size_t best = 0;
            for (std::size_t t = 0; t < table.trackables.size(); ++t) {
                const double d = table.distance(c, t);
                if (!trackableLeft[t] || !(d <= bound)) {
                    continue;
                }
                if (d == 0.0) {
                    const double overlap = table.overlap(c, t);
                    if (!(overlap > bestOverlap)) {
                        continue;
                    }
                    bestOverlap = overlap;
                }
                best = t;
                bound = static_cast<float>(d);
                qualified = true;
            }
            // Smallest distance over the clusters; a tie keeps the lower cluster, except at 0,
            // where a later cluster qualified only with a larger overlap.
            if (qualified && (!found || bound < passDistance || (bound == 0.0f && passDistance == 0.0f))) {
                found = true;
                passCluster = c;
                passTrackable = best;
                passDistance = bound;
            }
        }
        if (!found) {
            break;
        }
        const ytl::ClusterID clusterId = table.clusters[passCluster];
        const TrackableID trackableId = table.trackables[passTrackable];
        const auto row = clusters.at(clusterId);
        this->insertMeasurement(associated, trackableId, stamp, static_cast<const Cluster&>(row),
                                static_cast<const MeasuredState&>(row));
        clusters.erase(clusterId);
        clusterLeft[passCluster] = false;
        trackableLeft[passTrackable] = false;
        --clustersLeft;
        --trackablesLeft;
        this->getLogger().traceStream() << "Found a match " << trackableId.value();
    }

    for (const auto& row : clusters) {
        this->insertMeasurement(associated, this->newTrackableId(), stamp, static_cast<const Cluster&>(row.second),
                                static_cast<const MeasuredState&>(row.second));
    }
    this->emitAssociated(std::move(associated), std::move(given));
}

template class DataAssociationSimple<frames::World>;
template class DataAssociationSimple<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
