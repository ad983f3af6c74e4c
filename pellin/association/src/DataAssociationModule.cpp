/*
 * Pairs cluster maps with the trackables predicted for their time and hands both to the
 * association method set in the settings. slotClusters stores a map that has clusters under its
 * timestamp and then signals that time; slotTrackables takes the map with exactly the trackables'
 * time out of the store. The store is shared by both slots under pendingMutex_.
 */
#include <pellin/association/DataAssociationModule.h>

#include <stdexcept>

namespace varnello::pellin::modules::framed {

namespace {

// Predicted trackables without clusters of their time, counted per frame over all modules.
template <class F>
std::atomic<std::uint64_t> missedClusters{0};

}  // namespace

template <class F>
void DataAssociationModule<F>::loadSettings(SettingsManager& settings, const std::string& sensorId) {
    const AssociationModuleSettings read = readAssociationModuleSettings(settings, sensorId);
    type_ = read.method;
    selected().loadSettings(settings, sensorId);
    useIou_ = read.useIou;
    isMultiLidar_ = read.multiLidar;
    if (type_ == Type::simple && useIou_ && isMultiLidar_) {
        logger.warnStream() << "IOU is not implemented for Data Association Simple";
    }
}

// Chooses by type_ at the time of the call, so settings must be loaded before anyone subscribes.
template <class F>
ytl::Connection
DataAssociationModule<F>::connectSplitAndMergedClusters(const std::function<void(ClusterMap)>& callback) {
    if (type_ == Type::optimal) {
        return optimal_.connectSplitAndMergedClusters(callback);
    }
    // The simple method re-makes no clusters: its subscribers get the complex method's output,
    // which then never emits.
    if (type_ == Type::simple && isMultiLidar_) {
        logger.errorStream() << "Using unsupported data association type, using data association complex";
    }
    return complex_.connectSplitAndMergedClusters(callback);
}

template <class F>
void DataAssociationModule<F>::slotClusters(ClusterMap clusters) {
    const ytl::TimeStamp t = static_cast<const ytl::TimeStamp&>(clusters);
    const std::uint64_t reset = resetTimestamp_.load();
    // Zero means no reset is pending. With a reset at 100, maps stamped 100 or 120 are dropped;
    // one stamped 40 ends the reset, empties the store and is then handled normally.
    if (reset != 0) {
        if (reset <= t.value) {
            return;
        }
        resetTimestamp_.store(0);
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_.clear();
    }
    if (clusters.size() > 0) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_.emplace(t, std::move(clusters));
    }
    // Sent after the map is stored and the lock released: a subscriber that answers within this
    // call enters slotTrackables, which needs both.
    predictionTime_(t);
}

template <class F>
void DataAssociationModule<F>::slotTrackables(TrackableMap trackables) {
    const ytl::TimeStamp t = static_cast<const ytl::TimeStamp&>(trackables);
    ClusterMap clusters(static_cast<const varnello::modules::MapHeader&>(trackables));
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        const auto entry = pending_.find(t);
        if (entry != pending_.end()) {
            clusters = std::move(entry->second);
            found = true;
        }
        // Maps at or before t can no longer meet their prediction (a refused one never comes
        // back): they go, clouds and all.
        pending_.erase(pending_.begin(), pending_.upper_bound(t));
    }
    // Only misses are counted, and fetch_add returns the old count, so the 1st, 1001st and 2001st
    // are logged. Association still runs, with an empty cluster map.
    if (!found && missedClusters<F>.fetch_add(1) % 1000 == 0) {
        logger.debugStream() << "Data association received trackables but has no clusters with matching timestamp";
    }
    selected().slotAssociationData(std::move(trackables), std::move(clusters));
}

template class DataAssociationModule<frames::World>;
template class DataAssociationModule<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
