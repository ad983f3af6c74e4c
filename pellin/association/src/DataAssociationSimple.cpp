#include <association/DataAssociationSimple.h>

#include <map>

namespace varnello::pellin::modules {

namespace {

// The best trackable of one cluster in a pass.
struct Candidate {
    TrackableID trackable;
    float distance;
};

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

    // A cluster's class does not change between passes.
    std::map<ytl::ClusterID, float> bounds;
    for (const auto& row : clusters) {
        const Classification classification = classifier_.classifyByLogic(row.second, sensor);
        bounds.emplace(row.first, this->associationLimits(classification).maxAssociationDistance);
    }

    while (clusters.size() > 0 && trackables.size() > 0) {
        bool found = false;
        ytl::ClusterID passCluster;
        Candidate passPair{TrackableID(), 0.0f};
        double bestOverlap = 0.0;
        for (const auto& clusterRow : clusters) {
            const core::State& measured = static_cast<const MeasuredState&>(clusterRow.second);
            float bound = bounds.at(clusterRow.first);
            bool qualified = false;
            Candidate best{TrackableID(), bound};
            for (const auto& trackableRow : trackables) {
                const core::State& state = static_cast<const MeasuredState&>(trackableRow.second);
                const double d = state.distance(measured);
                if (!(d <= bound)) {
                    continue;
                }
                if (d == 0.0) {
                    const double overlap = state.overlap(measured);
                    if (!(overlap > bestOverlap)) {
                        continue;
                    }
                    bestOverlap = overlap;
                }
                best = Candidate{trackableRow.first, static_cast<float>(d)};
                bound = static_cast<float>(d);
                qualified = true;
            }
            // Smallest distance over the clusters; a tie keeps the lower cluster, except at 0,
            // where a later cluster qualified only with a larger overlap.
            if (qualified &&
                (!found || best.distance < passPair.distance || (best.distance == 0.0f && passPair.distance == 0.0f))) {
                found = true;
                passCluster = clusterRow.first;
                passPair = best;
            }
        }
        if (!found) {
            break;
        }
        const auto row = clusters.at(passCluster);
        this->insertMeasurement(associated, passPair.trackable, stamp, static_cast<const Cluster&>(row),
                                static_cast<const MeasuredState&>(row));
        clusters.erase(passCluster);
        trackables.erase(passPair.trackable);
        this->getLogger().traceStream() << "Found a match " << passPair.trackable.value();
    }

    for (const auto& row : clusters) {
        this->insertMeasurement(associated, this->newTrackableId(), stamp, static_cast<const Cluster&>(row.second),
                                static_cast<const MeasuredState&>(row.second));
    }
    this->emitAssociated(std::move(associated), std::move(given));
}

template class DataAssociationSimple<frames::World>;
template class DataAssociationSimple<frames::Vehicle>;

}  // namespace varnello::pellin::modules
