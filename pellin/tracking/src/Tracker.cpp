#include <tracker/Tracker.h>

#include <localization/BFLVehicleState.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModels.h>
#include <settings_manager/SettingsManager.h>
#include <thread_pool/TaskGroupTBB.h>

#include <tbb/task_arena.h>

#include <pdf/gaussian.h>
#include <wrappers/matrix/matrix_wrapper.h>
#include <wrappers/matrix/vector_wrapper.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace varnello::pellin::modules {

namespace {

namespace estimation = localization::redesign::estimation;
constexpr unsigned int DIMENSION = 11;

template <class F>
struct Models;
template <>
struct Models<frames::World> {
    using Vehicle = estimation::tracking::UnicycleSystemModelPDF;
    using Other = estimation::tracking::ConstAccelSystemModelPDF;
};
template <>
struct Models<frames::Vehicle> {
    using Vehicle = estimation::tracking::UnicycleSystemModelMobilePDF;
    using Other = estimation::tracking::ConstAccelSystemModelMobilePDF;
};

template <class T>
void read(SettingsManager& settings, const std::string& key, T& field) {
    field = settings.get(key, field);
}

void readAxes(SettingsManager& settings, const std::string& prefix, float (&fields)[3]) {
    read(settings, prefix + "X", fields[0]);
    read(settings, prefix + "Y", fields[1]);
    read(settings, prefix + "Z", fields[2]);
}

// The 3-D block of a Gaussian into the 11-element state at offset (0-based).
void putBlock(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance, unsigned int offset,
              const Gaussian<float, 3>& g) {
    for (unsigned int i = 0; i < 3; ++i) {
        mean(offset + i + 1) = g.mean(i);
        for (unsigned int j = 0; j < 3; ++j) {
            covariance(offset + i + 1, offset + j + 1) = g.covariance(i, j);
        }
    }
}

// Writes one column value of a live row under that column's lock, as the table's own assignment does,
// without looking the row up again.
template <class Column, class Key, class Map, class Target, class Value>
void assignLocked(Map& map, Target& target, Value&& value) {
    ytl::CompoundMapImpl<Key, Column> column = map;
    std::lock_guard<std::mutex> lock(column.mutex());
    target = std::forward<Value>(value);
}

// Gives the oldest entry of one history column the time ts and the value, and moves it to the
// newest end: an insertion followed by the erasure of the oldest entry, without either allocation.
template <class Column, class Rows>
void reuseOldest(Rows& rows, ytl::TimeStamp ts, const Column& value) {
    ytl::CompoundMapImpl<ytl::TimeStamp, Column> column = rows;
    std::lock_guard<std::mutex> lock(column.mutex());
    auto& map = column.map();
    auto node = map.extract(map.begin());
    node.key() = ts;
    node.mapped() = value;
    map.insert(map.end(), std::move(node));
}

// The newest entry of one history column takes the value.
template <class Column, class Rows>
void assignNewest(Rows& rows, const Column& value) {
    ytl::CompoundMapImpl<ytl::TimeStamp, Column> column = rows;
    std::lock_guard<std::mutex> lock(column.mutex());
    column.map().rbegin()->second = value;
}

// A run of consecutive correction rows, one task's share, and the row whose exception ended it.
struct CorrectionRun {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t failedAt = std::numeric_limits<std::size_t>::max();
    std::exception_ptr error;
};

// Rows per task: a few runs per worker to balance uneven rows, at most MAX_RUN_ROWS rows (about
// 50 us of filter steps) each, so that a frame pays a task hand-off per run rather than per row.
std::vector<CorrectionRun> correctionRuns(std::size_t rows) {
    constexpr std::size_t MAX_RUN_ROWS = 16;
    constexpr std::size_t RUNS_PER_WORKER = 4;
    const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t size = std::clamp<std::size_t>(rows / (RUNS_PER_WORKER * workers), 1, MAX_RUN_ROWS);
    std::vector<CorrectionRun> runs;
    runs.reserve(rows / size + 1);
    for (std::size_t begin = 0; begin < rows; begin += size) {
        CorrectionRun run;
        run.begin = begin;
        run.end = std::min(rows, begin + size);
        runs.push_back(run);
    }
    return runs;
}

std::unique_ptr<estimation::StateEstimator> estimatorFor(bool vehicle, BFL::Gaussian prior,
                                                         std::unique_ptr<estimation::SystemModelPDF> system) {
    std::unique_ptr<estimation::MeasurementModelPDF> measurement;
    if (vehicle) {
        measurement = std::make_unique<estimation::tracking::UnicycleMeasurementModelPDF>();
    } else {
        measurement = std::make_unique<estimation::tracking::ConstAccelMeasurementModelPDF>();
    }
    return std::make_unique<estimation::StateEstimator>(std::move(prior), std::move(system), std::move(measurement));
}

}  // namespace

template <class F>
Tracker<F>::Tracker(std::shared_ptr<Approximator> approximator)
    : LoggedComponent("Tracker"), approximator_(std::move(approximator)) {}

template <class F>
Tracker<F>::~Tracker() = default;

template <class F>
void Tracker<F>::loadSettings(SettingsManager& settings) {
    TrackerSettings& s = settings_;
    read(settings, "maxTrackableHistorySize", s.maxTrackableHistorySize);
    read(settings, "missedCountReset", s.missedCountReset);
    readAxes(settings, "initVariancePos", s.initVariancePos);
    readAxes(settings, "initVarianceVel", s.initVarianceVel);
    readAxes(settings, "initVarianceAcc", s.initVarianceAcc);
    read(settings, "initVarianceHeading", s.initVarianceHeading);
    read(settings, "initVarianceHeadingRate", s.initVarianceHeadingRate);
    readAxes(settings, "processNoiseVariancePos", s.processNoiseVariancePos);
    readAxes(settings, "processNoiseVarianceVel", s.processNoiseVarianceVel);
    readAxes(settings, "processNoiseVarianceAcc", s.processNoiseVarianceAcc);
    read(settings, "processNoiseVarianceHeading", s.processNoiseVarianceHeading);
    read(settings, "processNoiseVarianceHeadingRate", s.processNoiseVarianceHeadingRate);
    read(settings, "AOIHeadingAdjuster.enabled", s.aoiHeadingAdjusterEnabled);
    read(settings, "AOIHeadingAdjuster.minSpeedVehicleHeading", s.minSpeedVehicleHeading);
    if (s.missedCountReset == 0) {
        logger.warnStream() << "Tracker missedCountReset 0: the missed count is never reset";
    }
}

template <class F>
void Tracker<F>::loadClutterDetectionSettings(SettingsManager& settings) {
    read(settings, "AOIBasedClutterDetection.enabled", settings_.aoiBasedClutterDetectionEnabled);
}

template <class F>
BFL::Gaussian Tracker<F>::makeSystemNoise() const {
    const TrackerSettings& s = settings_;
    MatrixWrapper::ColumnVector mean(DIMENSION);
    mean = 0.0;
    MatrixWrapper::SymmetricMatrix covariance(DIMENSION);
    covariance = 0.0;
    const float diagonal[DIMENSION] = {
        s.processNoiseVariancePos[0],  s.processNoiseVariancePos[1],     s.processNoiseVariancePos[2],
        s.processNoiseVarianceVel[0],  s.processNoiseVarianceVel[1],     s.processNoiseVarianceVel[2],
        s.processNoiseVarianceAcc[0],  s.processNoiseVarianceAcc[1],     s.processNoiseVarianceAcc[2],
        s.processNoiseVarianceHeading, s.processNoiseVarianceHeadingRate};
    for (unsigned int i = 0; i < DIMENSION; ++i) {
        covariance(i + 1, i + 1) = diagonal[i];
    }
    return BFL::Gaussian(mean, covariance);
}

template <class F>
BFL::Gaussian Tracker<F>::makePrior(const core::State& state) const {
    const TrackerSettings& s = settings_;
    MatrixWrapper::ColumnVector mean(DIMENSION);
    mean = 0.0;
    MatrixWrapper::SymmetricMatrix covariance(DIMENSION);
    covariance = 0.0;
    const float diagonal[DIMENSION] = {s.initVariancePos[0],  s.initVariancePos[1],     s.initVariancePos[2],
                                       s.initVarianceVel[0],  s.initVarianceVel[1],     s.initVarianceVel[2],
                                       s.initVarianceAcc[0],  s.initVarianceAcc[1],     s.initVarianceAcc[2],
                                       s.initVarianceHeading, s.initVarianceHeadingRate};
    for (unsigned int i = 0; i < DIMENSION; ++i) {
        covariance(i + 1, i + 1) = diagonal[i];
    }
    if (state.position) {
        putBlock(mean, covariance, 0, *state.position);
    }
    if (state.velocity) {
        putBlock(mean, covariance, 3, *state.velocity);
    }
    if (state.acceleration) {
        putBlock(mean, covariance, 6, *state.acceleration);
    }
    if (state.heading) {
        mean(10) = state.heading->mean;
        covariance(10, 10) = state.heading->covariance;
    }
    if (state.headingRate) {
        mean(11) = state.headingRate->mean;
        covariance(11, 11) = state.headingRate->covariance;
    }
    return BFL::Gaussian(mean, covariance);
}

template <class F>
void Tracker<F>::makeEstimator(Row& row) const {
    makeEstimatorFor(static_cast<MeasuredState&>(row), static_cast<const Classification&>(row),
                     static_cast<const ytl::TimeStamp&>(row));
}

template <class F>
void Tracker<F>::makeEstimatorFor(TrackableState& state, const Classification& classification,
                                  ytl::TimeStamp time) const {
    const bool vehicle = classification.is(Classification::vehicle);
    std::unique_ptr<estimation::SystemModelPDF> system;
    if (vehicle) {
        system = std::make_unique<typename Models<F>::Vehicle>(makeSystemNoise());
    } else {
        system = std::make_unique<typename Models<F>::Other>(makeSystemNoise());
    }
    std::shared_ptr<estimation::StateEstimator> estimator = estimatorFor(vehicle, makePrior(state), std::move(system));
    state.setEstimator(std::move(estimator));
    state.setTimestamp(time);
}

template <class F>
void Tracker<F>::changeClassification(TrackableID id, const Classification& classification) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto row = trackables_.at(id);
    const Classification old = static_cast<const Classification&>(row);
    trackables_.assign(id, classification);
    TrackableState& s = static_cast<MeasuredState&>(row);
    const bool wasVehicle = old.is(Classification::vehicle);
    const bool isVehicle = classification.is(Classification::vehicle);
    if (!wasVehicle && isVehicle) {
        float h = 0.0f;
        if (s.velocity) {
            const Eigen::Vector3f& v = s.velocity->mean;
            h = std::atan2(v.y(), v.x());
            if (settings_.aoiHeadingAdjusterEnabled && settings_.aoiBasedClutterDetectionEnabled &&
                v.norm() < settings_.minSpeedVehicleHeading) {
                h = 0.0f;
            }
        }
        const float h0 = s.heading ? s.heading->mean : 0.0f;
        if (s.dimensions) {
            if (std::fabs(std::sin(h) * std::sin(h0) + std::cos(h) * std::cos(h0)) < std::sqrt(2.0f) * 0.5f) {
                std::swap(s.dimensions->length, s.dimensions->width);
            }
            const float d = h - h0;
            const float x = s.dimensions->anchor.x;
            const float y = s.dimensions->anchor.y;
            s.dimensions->anchor.x = x * std::cos(d) + y * std::sin(d);
            s.dimensions->anchor.y = -x * std::sin(d) + y * std::cos(d);
        }
        if (s.heading) {
            s.heading->mean = h;
        } else {
            s.heading = Gaussian<float, 1>{h, settings_.initVarianceHeading};
        }
    }
    if (wasVehicle != isVehicle) {
        const ytl::TimeStamp time = s.getTimestamp();
        std::unique_ptr<estimation::SystemModelPDF> system;
        if (isVehicle) {
            system = std::make_unique<typename Models<F>::Vehicle>(makeSystemNoise());
        } else {
            system = std::make_unique<typename Models<F>::Other>(makeSystemNoise());
        }
        std::shared_ptr<estimation::StateEstimator> estimator =
            estimatorFor(isVehicle, makePrior(s), std::move(system));
        const auto dimensions = s.dimensions;
        s.setEstimator(std::move(estimator));
        s.dimensions = dimensions;
        s.setTimestamp(time);
    }
    updateHistory(id);
}

template <class F>
void Tracker<F>::predictRow(TrackableState& state, ytl::TimeStamp from, ytl::TimeStamp dt) const {
    if constexpr (std::is_same_v<F, frames::Vehicle>) {
        // The platform's state at the filter time; a stationary platform without an approximator.
        const VehicleState platform = approximator_ ? approximator_->get(from.value) : VehicleState();
        state.predict(dt, estimation::BFLVehicleState(platform));
    } else {
        // World-frame models take no input.
        (void)from;
        state.predict(dt);
    }
}

template <class F>
void Tracker<F>::predict(ytl::TimeStamp t) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (resetTimestamp_.value != 0) {
        if (t.value >= resetTimestamp_.value) {
            return;
        }
        resetTimestamp_ = ytl::TimeStamp(0);
    }
    if (t.value == 0) {
        logger.warnStream() << "Tracker requested to predict trackables against 0 ms, ignoring request";
        return;
    }
    if (t.value < static_cast<const ytl::TimeStamp&>(trackables_).value) {
        logger.warnStream() << "Tracker requested to predict trackables backwards in time, ignoring request";
        return;
    }
    if (approximator_ && approximator_->size() < 2) {
        logger.warnStream() << "Tracker not predicting trackables forward in time because there is not an estimate "
                               "of the vehicle state available";
        return;
    }
    auto history = history_.begin();
    for (auto entry : trackables_) {
        TrackableState& state = static_cast<MeasuredState&>(entry.second);
        const ytl::TimeStamp ts = state.getTimestamp();
        if (ts.value > t.value) {
            // An unsigned step backwards would wrap into a huge prediction.
            logger.debugStream() << "Tracker not predicting trackable " << entry.first.value()
                                 << " whose filter is later than the prediction time";
            continue;
        }
        predictRow(state, ts, ytl::TimeStamp(t.value - ts.value));
        static_cast<ytl::TimeStamp&>(entry.second) = state.getTimestamp();
        history = recordHistory(entry.first, entry.second, history);
    }
    static_cast<ytl::TimeStamp&>(trackables_) = t;
    static_cast<ytl::TimeStamp&>(history_) = t;
    predicted_(trackables_);
}

template <class F>
typename Tracker<F>::Outcome Tracker<F>::correctRow(const ConstRowRef& tracked, const ConstRowRef& measured) const {
    Outcome outcome{static_cast<const ytl::TimeStamp&>(tracked), static_cast<const MeasCount&>(tracked),
                    static_cast<const MeasuredState&>(tracked)};
    MeasCount& count = outcome.count;
    ++count;
    if (settings_.missedCountReset != 0 && count.measuredCount % settings_.missedCountReset == 0) {
        count.resetMissedCount();
    }
    TrackableState& state = outcome.state;
    const ytl::TimeStamp at = static_cast<const ytl::TimeStamp&>(measured);
    if constexpr (std::is_same_v<F, frames::Vehicle>) {
        // The mobile models need the platform's state: predict with it up to the measurement.
        const ytl::TimeStamp ts = state.getTimestamp();
        if (at.value > ts.value && (!approximator_ || approximator_->size() >= 2)) {
            predictRow(state, ts, ytl::TimeStamp(at.value - ts.value));
        }
    }
    state.correct(at, static_cast<const core::State&>(static_cast<const MeasuredState&>(measured)));
    outcome.time = state.getTimestamp();
    return outcome;
}

template <class F>
typename Tracker<F>::History::iterator Tracker<F>::applyCorrection(TrackableID id, const ConstRowRef& measured,
                                                                   const std::optional<RowRef>& tracked,
                                                                   Outcome outcome, typename History::iterator hint) {
    const Points& points = measured;
    if (tracked) {
        const RowRef& row = *tracked;
        assignLocked<Points, TrackableID>(trackables_, static_cast<Points&>(row), points);
        assignLocked<MeasCount, TrackableID>(trackables_, static_cast<MeasCount&>(row), outcome.count);
        assignLocked<MeasuredState, TrackableID>(
            trackables_, static_cast<TrackableState&>(static_cast<MeasuredState&>(row)), std::move(outcome.state));
        assignLocked<ytl::TimeStamp, TrackableID>(trackables_, static_cast<ytl::TimeStamp&>(row), outcome.time);
        return recordHistory(id, row, hint);
    }
    // A new trackable: the associated row with its new filter.
    MeasuredState state = static_cast<const MeasuredState&>(measured);
    static_cast<TrackableState&>(state) = std::move(outcome.state);
    const auto inserted =
        trackables_.insert(id, ConstRowRef(outcome.time, points, static_cast<const MeasCount&>(measured), state,
                                           static_cast<const Classification&>(measured)));
    return recordHistory(id, inserted.first->second, hint);
}

template <class F>
void Tracker<F>::slotMeasurements(const TrackableMap& associated) {
    const ytl::TimeStamp t = static_cast<const ytl::TimeStamp&>(associated);
    if (t.value < static_cast<const ytl::TimeStamp&>(trackables_).value) {
        logger.warnStream() << "Tracker requested to correct trackables backwards in time, ignoring request";
        return;
    }
    {
        // The rows in ascending id order, corrected in tasks of a run of consecutive rows each. A
        // task reads its rows in place, since neither map changes before every task has finished,
        // and stores only what it changes; the points come from the associated row when the
        // outcome is applied. A failing row ends its run: the rows before it are applied, in order,
        // and its exception leaves this call.
        struct Job {
            TrackableID id;
            ConstRowRef measured;
            std::optional<RowRef> tracked;
            std::optional<Outcome> outcome;
        };
        std::vector<Job> jobs;
        jobs.reserve(associated.size());
        auto tracked = trackables_.begin();
        const auto untracked = trackables_.end();
        for (const auto& entry : associated) {
            const TrackableID id = entry.first;
            while (tracked != untracked && tracked->first < id) {
                ++tracked;
            }
            if (tracked != untracked && tracked->first == id) {
                jobs.push_back(Job{id, entry.second, RowRef(tracked->second), std::nullopt});
            } else {
                jobs.push_back(Job{id, entry.second, std::nullopt, std::nullopt});
            }
        }
        const auto correct = [this](Job& job) {
            if (job.tracked) {
                job.outcome = correctRow(ConstRowRef(*job.tracked), job.measured);
                return;
            }
            Outcome outcome{static_cast<const ytl::TimeStamp&>(job.measured),
                            static_cast<const MeasCount&>(job.measured),
                            static_cast<const MeasuredState&>(job.measured)};
            makeEstimatorFor(outcome.state, job.measured, outcome.time);
            job.outcome = std::move(outcome);
        };
        std::vector<CorrectionRun> runs = correctionRuns(jobs.size());
        TaskGroupTBB group;
        std::vector<std::future<void>> futures;
        futures.reserve(runs.size());
        for (CorrectionRun& run : runs) {
            futures.push_back(group.run([&jobs, &run, &correct] {
                for (std::size_t i = run.begin; i < run.end; ++i) {
                    try {
                        correct(jobs[i]);
                    } catch (...) {
                        run.failedAt = i;
                        run.error = std::current_exception();
                        return;
                    }
                }
            }));
        }
        group.wait();
        auto history = history_.begin();
        for (std::size_t r = 0; r < runs.size(); ++r) {
            futures[r].get();  // a run cancelled before it started has a broken promise
            for (std::size_t i = runs[r].begin; i < runs[r].end; ++i) {
                if (i == runs[r].failedAt) {
                    std::rethrow_exception(runs[r].error);
                }
                history = applyCorrection(jobs[i].id, jobs[i].measured, jobs[i].tracked, std::move(*jobs[i].outcome),
                                          history);
            }
        }
    }
    static_cast<ytl::TimeStamp&>(trackables_) = t;
    static_cast<ytl::TimeStamp&>(history_) = t;
    static_cast<ytl::SensorID&>(trackables_) = static_cast<const ytl::SensorID&>(associated);
    static_cast<ytl::SensorID&>(history_) = static_cast<const ytl::SensorID&>(associated);

    // The unmatched trackables: the tracked ids the associated map lacks, both maps walked in id order.
    auto measured = associated.begin();
    const auto unmeasured = associated.end();
    for (auto entry : trackables_) {
        while (measured != unmeasured && measured->first < entry.first) {
            ++measured;
        }
        if (measured != unmeasured && measured->first == entry.first) {
            continue;
        }
        Points& points = entry.second;
        if (points.size() > 0) {
            assignLocked<Points, TrackableID>(trackables_, points, noPoints_);
            MeasCount& count = entry.second;
            MeasCount missed = count;
            missed.increaseMissedCount(1);
            assignLocked<MeasCount, TrackableID>(trackables_, count, missed);
        }
    }

    toUpdateDimensions_(associated, trackables_);
    toFilter_(trackables_);
    mergeRequests_(trackables_);
    toClassify_(trackables_);
    toSplit_(trackables_);
    toFilter_(trackables_);
    historySignal_(history_);
    trackablesSignal_(trackables_);
}

template <class F>
void Tracker<F>::slotDeletions(const std::vector<TrackableID>& ids) {
    for (const TrackableID id : ids) {
        erase(id);
    }
    deletions_(ids);
}

template <class F>
void Tracker<F>::slotMergedTrackables(const std::vector<std::vector<TrackableID>>& groups) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<TrackableID> deleted;
    for (const auto& group : groups) {
        std::vector<TrackableID> tracked;
        for (const TrackableID id : group) {
            if (trackables_.find(id) != trackables_.end()) {
                tracked.push_back(id);
            }
        }
        if (tracked.size() < 2) {
            continue;
        }
        const TrackableID survivor = *std::min_element(tracked.begin(), tracked.end());
        for (const TrackableID r : tracked) {
            if (r == survivor) {
                continue;
            }
            const auto other = trackables_.at(r);
            const ytl::TimeStamp at = static_cast<const ytl::TimeStamp&>(other);
            const core::State measured = static_cast<const MeasuredState&>(other);
            auto row = trackables_.at(survivor);
            TrackableState& state = static_cast<MeasuredState&>(row);
            state.correct(at, measured);
            static_cast<ytl::TimeStamp&>(row) = state.getTimestamp();
            updateHistory(survivor);
            erase(r);
            deleted.push_back(r);
        }
    }
    deletions_(deleted);
}

template <class F>
void Tracker<F>::slotSplitTrackables(std::vector<std::pair<TrackableID, Row>> pieces) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [id, row] : pieces) {
        erase(id);
        makeEstimator(row);
        trackables_.insert(id, row);
    }
}

template <class F>
void Tracker<F>::slotClassification(TrackableID id, Classification classification) {
    if (trackables_.find(id) != trackables_.end()) {
        changeClassification(id, classification);
    }
}

template <class F>
void Tracker<F>::slotDimensions(const StateMap& states) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& entry : states) {
        const core::State& state = static_cast<const MeasuredState&>(entry.second);
        if (!state.dimensions || trackables_.find(entry.first) == trackables_.end()) {
            continue;
        }
        auto row = trackables_.at(entry.first);
        static_cast<TrackableState&>(static_cast<MeasuredState&>(row)).dimensions = state.dimensions;
    }
}

template <class F>
void Tracker<F>::reset(bool emitTimestamp) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<TrackableID> ids;
    for (const auto& entry : trackables_) {
        ids.push_back(entry.first);
    }
    for (const TrackableID id : ids) {
        erase(id);
    }
    deletions_(ids);
    if (emitTimestamp) {
        resetTimestamp_ = static_cast<const ytl::TimeStamp&>(trackables_);
        static_cast<ytl::TimeStamp&>(trackables_) = ytl::TimeStamp(0);
        resetTimestampSignal_(resetTimestamp_);
    }
    history_.clear();
}

template <class F>
void Tracker<F>::setSensorId(const ytl::SensorID& sensor) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    static_cast<ytl::SensorID&>(trackables_) = sensor;
    static_cast<ytl::SensorID&>(history_) = sensor;
}

template <class F>
std::size_t Tracker<F>::historySize(TrackableID id) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = history_.find(id);
    return found == history_.end() ? 0 : found->second.size();
}

template <class F>
void Tracker<F>::updateHistory(TrackableID id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    recordHistory(id, trackables_.at(id), history_.end());
}

template <class F>
typename Tracker<F>::History::iterator Tracker<F>::recordHistory(TrackableID id, const ConstRowRef& row,
                                                                 typename History::iterator hint) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = history_.try_emplace(hint, id);
    HistoryRows& rows = found->second;
    const ytl::TimeStamp ts = static_cast<const ytl::TimeStamp&>(row);
    const Points& points = row;
    const MeasCount& count = row;
    const MeasuredState& state = row;
    const Classification& classification = row;
    // Every column holds the same times; the counts' map gives the newest and the oldest.
    ytl::CompoundMapImpl<ytl::TimeStamp, MeasCount> times = rows;
    const std::size_t size = times.map().size();
    if (size > 0 && times.map().rbegin()->first == ts) {
        // The newest entry has this time: it takes the row.
        assignNewest(rows, points);
        assignNewest(rows, count);
        assignNewest(rows, state);
        assignNewest(rows, classification);
    } else if (size > 0 && size == settings_.maxTrackableHistorySize && times.map().rbegin()->first < ts) {
        // A full history gains a newest entry and loses its oldest.
        reuseOldest(rows, ts, points);
        reuseOldest(rows, ts, count);
        reuseOldest(rows, ts, state);
        reuseOldest(rows, ts, classification);
    } else {
        rows.insert(ts, row);
        while (rows.size() > settings_.maxTrackableHistorySize && rows.size() > 0) {
            rows.erase((*rows.begin()).first);
        }
    }
    return std::next(found);
}

template <class F>
void Tracker<F>::erase(TrackableID id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    trackables_.erase(id);
    history_.erase(id);
}

template class Tracker<frames::World>;
template class Tracker<frames::Vehicle>;

}  // namespace varnello::pellin::modules
