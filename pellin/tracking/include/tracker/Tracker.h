#pragma once

#include <clustering/ClusterMap.h>
#include <localization/LinearApproximator.h>
#include <localization/VehicleState.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/Classification.h>
#include <pellin_types/MeasCount.h>
#include <pellin_types/TrackableID.h>
#include <tracking/TrackableState.h>
#include <ytl/Connection.h>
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

/**
 * Keeps the trackables of one tracker pipeline and runs their Kalman filters: predicts them to
 * each frame's time, corrects the matched ones with their measurements, starts new ones, counts
 * misses, keeps a bounded history, and applies deletions, merges, splits, classes and dimensions.
 *
 * Threading: `predict`, `reset`, merges, splits, dimension updates and the sensor id hold the
 * recursive `mutex_` (also while `predict` emits, so a subscriber may call back); corrections and
 * new filters of one frame run as TBB tasks of a few consecutive rows each, which read their rows
 * in place and work on copies of the states, and only the calling thread changes the map, after every task has finished, each
 * value under its column's lock. Failure: impossible requests (a prediction to 0 or backwards, a
 * correction backwards) log a warning and are dropped; filter exceptions propagate (the rows
 * applied before the failing one stay applied, the later ones are not).
 */
template <class F>
class Tracker : public LoggedComponent {
public:
    using TrackableMap = varnello::modules::TrackableMap<F>;
    using Points = varnello::modules::TrackablePoints<F>;
    using MeasuredState = varnello::modules::MeasuredState;
    using Row = ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using HistoryRows = ytl::CompoundMap<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using History = ytl::Meta<varnello::modules::MapHeader, std::map<TrackableID, HistoryRows>>;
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
    using RowRef = ytl::CompoundRef<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    using ConstRowRef = ytl::CompoundConstRef<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>;
    /// What a correction or a new filter changes of a row; its points are the associated row's.
    struct Outcome {
        ytl::TimeStamp time;
        MeasCount count;
        TrackableState state;
    };

    Outcome correctRow(const ConstRowRef& tracked, const ConstRowRef& measured) const;
    /// Writes a correction's outcome into the live row (or inserts a new trackable) and records
    /// its history; hint and the result as for recordHistory.
    typename History::iterator applyCorrection(TrackableID id, const ConstRowRef& measured,
                                               const std::optional<RowRef>& tracked, Outcome outcome,
                                               typename History::iterator hint);
    void makeEstimatorFor(TrackableState& state, const Classification& classification, ytl::TimeStamp time) const;
    void predictRow(TrackableState& state, ytl::TimeStamp from, ytl::TimeStamp dt) const;
    void updateHistory(TrackableID id);
    /// Records the live row of id in its history; hint is where id is expected in history_ (ids
    /// visited in ascending order make every lookup constant), and the position after id returns.
    typename History::iterator recordHistory(TrackableID id, const ConstRowRef& row, typename History::iterator hint);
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

extern template class Tracker<frames::World>;
extern template class Tracker<frames::Vehicle>;

}  // namespace varnello::pellin::modules
