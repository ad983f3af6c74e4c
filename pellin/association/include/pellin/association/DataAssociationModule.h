#pragma once

#include <pellin/association/DataAssociationComplex.h>
#include <pellin/association/DataAssociationOptimal.h>
#include <pellin/association/DataAssociationSimple.h>
#include <logging_manager/LoggedComponent.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

namespace framed {

/**
 * The front end of data association in a tracker pipeline: stores each frame's cluster map under
 * its time stamp, asks for a prediction to that time, and hands the predicted trackables that come
 * back, with the stored clusters of the same time, to the association method the settings choose.
 *
 * Threading: `slotClusters` and `slotTrackables` may run on different threads; a mutex guards the
 * pending cluster maps only and is never held while emitting or associating, so the prediction's
 * subscriber may call `slotTrackables` synchronously. The reset mark is atomic, so the owner may
 * set it from another thread. Failure: an unknown association type throws from `loadSettings`.
 */
template <class F>
class DataAssociationModule : public LoggedComponent {
public:
    using Types = AssociationTypes<F>;
    using ClusterMap = typename Types::ClusterMap;
    using TrackableMap = typename Types::TrackableMap;
    using Type = AssociationMethod;

    DataAssociationModule() : LoggedComponent("DataAssn") {}

    /// Reads "dataAssociationType" and "useIOU" at the current section and loads the chosen
    /// method's settings. Throws std::runtime_error for a type it does not know.
    void loadSettings(SettingsManager& settings, const std::string& sensorId);

    ytl::Connection connectAssociatedTrackables(const typename DataAssociationBase<F>::Callback& callback) {
        return selected().connectAssociatedTrackables(callback);
    }
    ytl::Connection connectPredictionTime(const std::function<void(ytl::TimeStamp)>& callback) {
        return predictionTime_.connect(callback);
    }
    ytl::Connection connectSplitAndMergedClusters(const std::function<void(ClusterMap)>& callback);

    void slotClusters(ClusterMap clusters);
    void slotTrackables(TrackableMap trackables);

    /// After a tracker reset at map time t: cluster maps at or after t are dropped until the first
    /// earlier one, which clears the mark and every pending map. 0 clears the mark.
    void setResetTimestamp(ytl::TimeStamp t) { resetTimestamp_.store(t.value); }
    ytl::TimeStamp resetTimestamp() const { return ytl::TimeStamp(resetTimestamp_.load()); }
    Type type() const { return type_; }
    std::size_t pendingCount() const {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        return pending_.size();
    }

    DataAssociationSimple<F>& simple() { return simple_; }
    DataAssociationComplex<F>& complex() { return complex_; }
    DataAssociationOptimal<F>& optimal() { return optimal_; }

private:
    DataAssociationBase<F>& selected() {
        switch (type_) {
        case Type::complex:
            return complex_;
        case Type::optimal:
            return optimal_;
        default:
            return simple_;
        }
    }

    Type type_ = Type::simple;
    bool isMultiLidar_ = false;
    bool useIou_ = false;
    ytl::Signal<ytl::TimeStamp> predictionTime_;
    std::map<ytl::TimeStamp, ClusterMap> pending_;
    mutable std::mutex pendingMutex_;
    DataAssociationSimple<F> simple_;
    DataAssociationComplex<F> complex_;
    DataAssociationOptimal<F> optimal_;
    std::atomic<std::uint64_t> resetTimestamp_{0};
};

}  // namespace framed

/// Spelled with a frame tag or with the Cartesian point of that frame: both spellings name one class.
template <class PointOrFrame>
using DataAssociationModule = framed::DataAssociationModule<ytl::FrameOf_t<PointOrFrame>>;

extern template class framed::DataAssociationModule<frames::World>;
extern template class framed::DataAssociationModule<frames::Vehicle>;

}  // namespace varnello::pellin::modules
