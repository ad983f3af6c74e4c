#include <pellin/association/DataAssociationSimple.h>

#include <pellin/association/NearestPairs.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace varnello::pellin::modules::framed {

namespace {

using MeasuredState = varnello::modules::MeasuredState;

// Half the diagonal of a state's footprint, or nothing without a position and dimensions.
std::optional<float> reach(const core::State& state) {
    if (!state.position || !state.dimensions) {
        return std::nullopt;
    }
    return 0.5f * std::hypot(state.dimensions->length, state.dimensions->width);
}

// One side's rows in ascending identifier order, with what the pairing reads of them.
template <class Id>
struct Rows {
    std::vector<Id> ids;
    std::vector<const core::State*> states;
    std::vector<Eigen::Vector2f> centres;
    std::vector<std::optional<float>> reaches;

    void add(Id id, const core::State& state) {
        ids.push_back(id);
        states.push_back(&state);
        centres.push_back(state.centroid2D());
        reaches.push_back(reach(state));
    }
    bool sweepable(std::size_t i) const { return reaches[i] && centres[i].allFinite(); }
};

// Phase 1: the rows of one call, and each cluster's class limit (its class taken once).
struct Footprints {
    Rows<ytl::ClusterID> clusters;
    Rows<TrackableID> trackables;
    std::vector<float> bounds;
};

template <class Association, class Classifier, class TrackableMap, class ClusterMap>
Footprints footprints(const Association& association, const Classifier& classifier, const TrackableMap& trackables,
                      const ClusterMap& clusters, const std::string& sensor) {
    Footprints f;
    for (const auto& row : clusters) {
        f.clusters.add(row.first, static_cast<const MeasuredState&>(row.second));
        const Classification classification = classifier.classifyByLogic(row.second, sensor);
        f.bounds.push_back(association.associationLimits(classification).maxAssociationDistance);
    }
    for (const auto& row : trackables) {
        f.trackables.add(row.first, static_cast<const MeasuredState&>(row.second));
    }
    return f;
}

// Phase 2: the distance of every pair that may qualify. Footprints whose centres are further
// apart than their reaches plus the limit cannot (the margin covers the rounding of the exact
// distance); a sweep over the trackables sorted by centre x leaves out, without looking at them,
// pairs that this test would leave out, so only nearby pairs are tested and measured. Overlaps
// are taken only at distance 0.
std::vector<FootprintPair> footprintPairs(const Footprints& f) {
    constexpr float margin = 1e-3f;
    const auto& t = f.trackables;
    std::vector<std::uint32_t> swept;  // by centre x
    std::vector<std::uint32_t> always;
    float widestReach = 0.0f;
    for (std::uint32_t j = 0; j < t.ids.size(); ++j) {
        if (t.sweepable(j)) {
            swept.push_back(j);
            widestReach = std::max(widestReach, *t.reaches[j]);
        } else {
            always.push_back(j);
        }
    }
    std::sort(swept.begin(), swept.end(),
              [&t](std::uint32_t a, std::uint32_t b) { return t.centres[a].x() < t.centres[b].x(); });

    std::vector<FootprintPair> pairs;
    const auto consider = [&](std::uint32_t c, std::uint32_t j) {
        const core::State& cluster = *f.clusters.states[c];
        const auto& clusterReach = f.clusters.reaches[c];
        if (clusterReach && t.reaches[j]) {
            const float lowerBound = (t.centres[j] - f.clusters.centres[c]).norm() - *clusterReach - *t.reaches[j];
            if (lowerBound > f.bounds[c] + margin) {
                return;
            }
        }
        const double d = t.states[j]->distance(cluster);
        pairs.push_back(FootprintPair{c, j, d, d == 0.0 ? t.states[j]->overlap(cluster) : 0.0});
    };
    for (std::uint32_t c = 0; c < f.clusters.ids.size(); ++c) {
        if (!f.clusters.sweepable(c)) {
            for (std::uint32_t j = 0; j < t.ids.size(); ++j) {
                consider(c, j);
            }
            continue;
        }
        // Wider than the test by a fraction, so that float rounding never narrows it.
        const float x = f.clusters.centres[c].x();
        const float window = (*f.clusters.reaches[c] + widestReach + f.bounds[c] + margin) * 1.001f + 0.01f;
        auto first = std::lower_bound(swept.begin(), swept.end(), x - window,
                                      [&t](std::uint32_t j, float v) { return t.centres[j].x() < v; });
        for (; first != swept.end() && t.centres[*first].x() <= x + window; ++first) {
            consider(c, *first);
        }
        for (const std::uint32_t j : always) {
            consider(c, j);
        }
    }
    return pairs;
}

}  // namespace

template <class F>
void DataAssociationSimple<F>::slotAssociationData(TrackableMap trackables, ClusterMap clusters) {
    TrackableMap associated(static_cast<const varnello::modules::MapHeader&>(trackables));
    if (clusters.size() == 0) {
        this->emitAssociated(std::move(associated), std::move(trackables));
        return;
    }
    const std::string sensor = static_cast<const ytl::SensorID&>(trackables);
    const Footprints f = footprints(*this, classifier_, trackables, clusters, sensor);
    const std::vector<TakenPair> taken = takeNearestPairs(footprintPairs(f), f.bounds, f.trackables.ids.size());
    addRows(taken, f.clusters.ids, f.trackables.ids, clusters, associated);
    // The trackables are only read here, so they leave as they came, without a copy.
    this->emitAssociated(std::move(associated), std::move(trackables));
}

template <class F>
void DataAssociationSimple<F>::addRows(const std::vector<TakenPair>& taken,
                                       const std::vector<ytl::ClusterID>& clusterIds,
                                       const std::vector<TrackableID>& trackableIds, const ClusterMap& clusters,
                                       TrackableMap& associated) const {
    using Cluster = typename Base::Types::Cluster;
    // Every row takes the time stamp of the lowest-numbered cluster.
    const ytl::TimeStamp stamp =
        static_cast<const ytl::TimeStamp&>(static_cast<const Cluster&>((*clusters.begin()).second).getHeader());
    std::vector<bool> matched(clusterIds.size(), false);
    for (const TakenPair& pair : taken) {
        const auto row = clusters.at(clusterIds[pair.cluster]);
        const TrackableID trackable = trackableIds[pair.trackable];
        this->insertMeasurement(associated, trackable, stamp, static_cast<const Cluster&>(row),
                                static_cast<const MeasuredState&>(row));
        matched[pair.cluster] = true;
        this->getLogger().traceStream() << "Found a match " << trackable.value();
    }
    for (std::size_t c = 0; c < clusterIds.size(); ++c) {
        if (!matched[c]) {
            const auto row = clusters.at(clusterIds[c]);
            this->insertMeasurement(associated, this->newTrackableId(), stamp, static_cast<const Cluster&>(row),
                                    static_cast<const MeasuredState&>(row));
        }
    }
}

template class DataAssociationSimple<frames::World>;
template class DataAssociationSimple<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
