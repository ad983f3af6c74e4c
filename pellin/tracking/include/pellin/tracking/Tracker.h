#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <localization/LinearApproximator.h>
#include <localization/VehicleState.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/Classification.h>
#include <pellin_types/MeasCount.h>
#include <pellin_types/TrackableID.h>
#include <pellin/tracking/TrackableState.h>
#include <ytl/Connection.h>
#include <ytl/PointTypes.h>
#include <ytl/Signal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace BFL {
class Gaussian;
}
namespace varnello {
class SettingsManager;
}
namespace varnello::localization::redesign::estimation::tracking {
class UnicycleSystemModelPDF;
class UnicycleSystemModelMobilePDF;
class ConstAccelSystemModelPDF;
class ConstAccelSystemModelMobilePDF;
}  // namespace varnello::localization::redesign::estimation::tracking

namespace varnello::pellin::modules {

/// The tracker's settings; variances in the state's units squared (m², (m/s)², rad²...).
struct TrackerSettings {
    std::uint64_t maxTrackableHistorySize = 20;
    std::uint64_t missedCountReset = 50;  ///< 0: the missed count is never reset
    float initVariancePos[3] = {0.1f, 0.1f, 0.1f};
    float initVarianceVel[3] = {1.0f, 1.0f, 1.0f};
    float initVarianceAcc[3] = {1.0f, 1.0f, 1.0f};
    float initVarianceHeading = 2.46f;
    float initVarianceHeadingRate = 0.1f;
    float processNoiseVariancePos[3] = {0.04f, 0.04f, 0.04f};
    float processNoiseVarianceVel[3] = {1.0f, 1.0f, 1.0f};
    float processNoiseVarianceAcc[3] = {1e-6f, 1e-6f, 1e-6f};
    float processNoiseVarianceHeading = 1e-4f;
    float processNoiseVarianceHeadingRate = 1e-4f;
    bool aoiHeadingAdjusterEnabled = false;
    float minSpeedVehicleHeading = 0.0f;  ///< m/s
    bool aoiBasedClutterDetectionEnabled = false;
};

/// Reads the 26 tracker keys of the current section ("Tracker"), each with its value in current as
/// default; a missedCountReset of 0 is kept and logged as a warning (the missed count is then never
/// reset). The clutter switch is not among them.
TrackerSettings readTrackerSettings(SettingsManager& settings, const TrackerSettings& current, const Logger& logger);
/// Reads "AOIBasedClutterDetection.enabled" of the current section (the trackable classifier's).
bool readClutterDetectionEnabled(SettingsManager& settings, bool current);

/// The process models of a frame's trackers: vehicles and all other classes. The vehicle frame's
/// mobile models take the platform's state as input.
template <class F>
struct TrackerModels;
template <>
struct TrackerModels<frames::World> {
    using Vehicle = localization::redesign::estimation::tracking::UnicycleSystemModelPDF;
    using Other = localization::redesign::estimation::tracking::ConstAccelSystemModelPDF;
};
template <>
struct TrackerModels<frames::Vehicle> {
    using Vehicle = localization::redesign::estimation::tracking::UnicycleSystemModelMobilePDF;
    using Other = localization::redesign::estimation::tracking::ConstAccelSystemModelMobilePDF;
};

namespace detail {

/// The row types of a frame's tracker.
template <class F>
struct TrackerRows {
    using TrackableMap = varnello::modules::TrackableMap<F>;
    using Points = varnello::modules::TrackablePoints<F>;
    using MeasuredState = varnello::modules::MeasuredState;
    using Row = ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using RowRef = ytl::CompoundRef<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using ConstRowRef = ytl::CompoundConstRef<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using HistoryRows = ytl::CompoundMap<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using History = ytl::Meta<varnello::modules::MapHeader, std::map<TrackableID, HistoryRows>>;
};

/// What a correction or a new filter changes of a row; its points are the associated row's.
struct CorrectionOutcome {
    ytl::TimeStamp time;
    MeasCount count;
    TrackableState state;
};

/**
 * Keeps the trackables of one tracker pipeline and runs their Kalman filters: predicts them to
 * each frame's time, corrects the matched ones with their measurements, starts new ones, counts
 * misses, keeps a bounded history, and applies deletions, merges, splits, classes and dimensions.
 * New filters of vehicles take VehicleModel, those of every other class OtherModel.
 *
 * Threading: every operation that reads or changes the trackables holds the recursive `mutex_`,
 * and every emission but those of `reset` happens after it is released, on a copy taken under it
 * (taken only while the signal has slots, counted before the lock), so a slot may call back into
 * the tracker from any thread. Apart from the slots of `reset`, only the tables' own column
 * mutexes are taken under the lock, and those never take another lock. `reset` emits under the
 * lock, so that its consumers have taken the reset in before another frame can run. The
 * corrections and new filters of one frame run as TBB tasks of a few consecutive rows each, which
 * read their rows in place (the calling thread holds the lock and waits for them) and work on
 * copies of the states; only the calling thread changes the map, after every task has finished. Failure: impossible requests (a prediction to 0 or backwards, a
 * correction backwards) log a warning and are dropped; filter exceptions propagate (the rows
 * applied before the failing one stay applied, the later ones are not, and nothing is emitted).
 */
template <class F, class VehicleModel, class OtherModel>
class Tracker : public LoggedComponent {
public:
    using TrackableMap = typename TrackerRows<F>::TrackableMap;
    using Points = typename TrackerRows<F>::Points;
    using MeasuredState = varnello::modules::MeasuredState;
    using Row = typename TrackerRows<F>::Row;
    using HistoryRows = typename TrackerRows<F>::HistoryRows;
    using History = typename TrackerRows<F>::History;
    using VehicleState = localization::redesign::estimation::VehicleState;
    using Approximator = varnello::modules::LinearApproximator<std::uint64_t, VehicleState>;
    using StateMap = ytl::CompoundMap<TrackableID, MeasuredState>;

    explicit Tracker(std::shared_ptr<Approximator> approximator = nullptr);
    ~Tracker() override;

    void loadSettings(SettingsManager& settings);
    void loadClutterDetectionSettings(SettingsManager& settings);
    const TrackerSettings& settings() const { return settings_; }
    TrackerSettings& settings() { return settings_; }

    BFL::Gaussian makeSystemNoise() const;
    BFL::Gaussian makePrior(const core::State& state) const;
    void makeEstimator(Row& row) const;
    /// The id must be tracked (std::out_of_range otherwise); `slotClassification` checks it under the lock.
    void changeClassification(TrackableID id, const Classification& classification);

    void predict(ytl::TimeStamp t);
    void slotMeasurements(const TrackableMap& associated);
    void slotDeletions(const std::vector<TrackableID>& ids);
    void slotMergedTrackables(const std::vector<std::vector<TrackableID>>& groups);
    void slotSplitTrackables(std::vector<std::pair<TrackableID, Row>> pieces);
    void slotClassification(TrackableID id, Classification classification);
    void slotDimensions(const StateMap& states);
    void reset(bool emitTimestamp);
    void setSensorId(const ytl::SensorID& sensor);

    ytl::Connection connectPredictedTrackables(const std::function<void(TrackableMap)>& f) {
        return predicted_.connect(f);
    }
    ytl::Connection connectTrackablesToUpdateDimensions(const std::function<void(TrackableMap, TrackableMap)>& f) {
        return toUpdateDimensions_.connect(f);
    }
    ytl::Connection connectTrackablesToFilter(const std::function<void(TrackableMap)>& f) {
        return toFilter_.connect(f);
    }
    ytl::Connection connectMergeRequests(const std::function<void(TrackableMap)>& f) {
        return mergeRequests_.connect(f);
    }
    ytl::Connection connectTrackablesToClassify(const std::function<void(TrackableMap)>& f) {
        return toClassify_.connect(f);
    }
    ytl::Connection connectTrackablesToSplit(const std::function<void(TrackableMap)>& f) { return toSplit_.connect(f); }
    ytl::Connection connectTrackablesHistory(const std::function<void(History)>& f) {
        return historySignal_.connect(f);
    }
    ytl::Connection connectTrackables(const std::function<void(TrackableMap)>& f) {
        return trackablesSignal_.connect(f);
    }
    ytl::Connection connectDeletions(const std::function<void(std::vector<TrackableID>)>& f) {
        return deletions_.connect(f);
    }
    ytl::Connection connectResetTimestamp(const std::function<void(ytl::TimeStamp)>& f) {
        return resetTimestampSignal_.connect(f);
    }

    /// A snapshot of the current trackables (copies share filters).
    TrackableMap trackables() const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return trackables_;
    }
    std::size_t historySize(TrackableID id) const;

private:
    using RowRef = typename TrackerRows<F>::RowRef;
    using ConstRowRef = typename TrackerRows<F>::ConstRowRef;

    bool acceptsCorrection(const TrackableMap& associated) const;
    CorrectionOutcome correctRow(const ConstRowRef& tracked, const ConstRowRef& measured) const;
    CorrectionOutcome newFilter(const ConstRowRef& measured) const;
    void emitCorrected(const TrackableMap& associated);
    /// A copy of value taken under the lock, or nothing while the signal has no slot.
    template <class Value, class... Args>
    std::optional<Value> copyForEmission(const ytl::Signal<Args...>& signal, const Value& value) const;
    template <class Value>
    void emitCopy(ytl::Signal<Value>& signal, const Value& value);
    void makeEstimatorFor(TrackableState& state, const Classification& classification, ytl::TimeStamp time) const;
    void predictRow(TrackableState& state, ytl::TimeStamp from, ytl::TimeStamp dt) const;
    void updateHistory(TrackableID id);
    void erase(TrackableID id);

    TrackerSettings settings_;
    TrackableMap trackables_;
    mutable std::recursive_mutex mutex_;
    History history_;
    std::shared_ptr<Approximator> approximator_;
    ytl::Signal<TrackableMap> predicted_;
    ytl::Signal<TrackableMap, TrackableMap> toUpdateDimensions_;
    ytl::Signal<TrackableMap> toFilter_;
    ytl::Signal<TrackableMap> mergeRequests_;
    ytl::Signal<TrackableMap> toClassify_;
    ytl::Signal<TrackableMap> toSplit_;
    ytl::Signal<History> historySignal_;
    ytl::Signal<TrackableMap> trackablesSignal_;
    ytl::Signal<std::vector<TrackableID>> deletions_;
    ytl::Signal<ytl::TimeStamp> resetTimestampSignal_;
    ytl::TimeStamp resetTimestamp_{0};
    /// The points of an unmeasured trackable; rows share its (empty) columns.
    const Points noPoints_;
};

}  // namespace detail

/// The tracker over P, the Cartesian point type of its frame (`ytl::Cart<float, frames::World>`) or
/// that frame's tag (`frames::World`), and the two process models; both spellings name one class.
template <class P, class VehicleModel = typename TrackerModels<ytl::FrameOf_t<P>>::Vehicle,
          class OtherModel = typename TrackerModels<ytl::FrameOf_t<P>>::Other>
using Tracker = detail::Tracker<ytl::FrameOf_t<P>, VehicleModel, OtherModel>;

#define VARNELLO_TRACKER(F)                                                                                            \
    extern template class detail::Tracker<F, TrackerModels<F>::Vehicle, TrackerModels<F>::Other>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKER)
#undef VARNELLO_TRACKER

}  // namespace varnello::pellin::modules
