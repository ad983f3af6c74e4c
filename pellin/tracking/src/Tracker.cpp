#include <pellin/tracking/Tracker.h>

#include <localization/BFLVehicleState.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModels.h>
#include <thread_pool/FrameTasks.h>
#include <ytl/MutexLifetime.h>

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
#include <type_traits>

namespace varnello::pellin::modules::detail {

namespace {

namespace estimation = localization::redesign::estimation;
constexpr unsigned int DIMENSION = 11;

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

// Records the row in id's history: the newest entry at the row's time takes it, a full history
// drops its oldest for it, any other gains it. hint is where id is expected in history (ids visited
// in ascending order make every lookup constant); the position after id returns.
template <class F>
typename TrackerRows<F>::History::iterator recordHistory(typename TrackerRows<F>::History& history, TrackableID id,
                                                         const typename TrackerRows<F>::ConstRowRef& row,
                                                         typename TrackerRows<F>::History::iterator hint,
                                                         std::uint64_t maxSize) {
    using Points = typename TrackerRows<F>::Points;
    using MeasuredState = varnello::modules::MeasuredState;
    const auto found = history.try_emplace(hint, id);
    typename TrackerRows<F>::HistoryRows& rows = found->second;
    const ytl::TimeStamp ts = static_cast<const ytl::TimeStamp&>(row);
    const Points& points = row;
    const MeasCount& count = row;
    const MeasuredState& state = row;
    const Classification& classification = row;
    // Every column holds the same times; the counts' map gives the newest and the oldest.
    ytl::CompoundMapImpl<ytl::TimeStamp, MeasCount> times = rows;
    const std::size_t size = times.map().size();
    if (size > 0 && times.map().rbegin()->first == ts) {
        assignNewest(rows, points);
        assignNewest(rows, count);
        assignNewest(rows, state);
        assignNewest(rows, classification);
    } else if (size > 0 && size == maxSize && times.map().rbegin()->first < ts) {
        reuseOldest(rows, ts, points);
        reuseOldest(rows, ts, count);
        reuseOldest(rows, ts, state);
        reuseOldest(rows, ts, classification);
    } else {
        rows.insert(ts, row);
        while (rows.size() > maxSize && rows.size() > 0) {
            rows.erase((*rows.begin()).first);
        }
    }
    return std::next(found);
}

// One associated row of a frame with the tracked row of its id, if there is one. Both point into
// maps that stay unchanged until every task has finished, so a task reads them in place.
template <class F>
struct CorrectionJob {
    TrackableID id;
    typename TrackerRows<F>::ConstRowRef measured;
    std::optional<typename TrackerRows<F>::RowRef> tracked;
    std::optional<CorrectionOutcome> outcome;  ///< filled by its task
};

// The associated rows in ascending id order, each paired with its tracked row (both maps walked in
// id order).
template <class F>
std::vector<CorrectionJob<F>> matchRows(const typename TrackerRows<F>::TrackableMap& associated,
                                        typename TrackerRows<F>::TrackableMap& trackables) {
    std::vector<CorrectionJob<F>> jobs;
    jobs.reserve(associated.size());
    auto tracked = trackables.begin();
    const auto untracked = trackables.end();
    for (const auto& entry : associated) {
        const TrackableID id = entry.first;
        while (tracked != untracked && tracked->first < id) {
            ++tracked;
        }
        if (tracked != untracked && tracked->first == id) {
            jobs.push_back(
                CorrectionJob<F>{id, entry.second, typename TrackerRows<F>::RowRef(tracked->second), std::nullopt});
        } else {
            jobs.push_back(CorrectionJob<F>{id, entry.second, std::nullopt, std::nullopt});
        }
    }
    return jobs;
}

// The jobs of a frame in runs of consecutive jobs, each job with its outcome up to the job whose
// exception ended its run.
template <class Job>
struct Corrections {
    std::vector<CorrectionRun> runs;
    std::vector<Job> jobs;
};

// Runs correct on every job in tasks of a run of consecutive jobs each, and waits for all of them.
// A failing job ends its run; a run cancelled before it started fails at its first job.
template <class Job, class Correct>
Corrections<Job> correctInTasks(std::vector<Job> jobs, const Correct& correct) {
    Corrections<Job> result{correctionRuns(jobs.size()), std::move(jobs)};
    FrameTasks group(result.jobs.size());
    std::vector<std::future<void>> futures;
    futures.reserve(result.runs.size());
    for (CorrectionRun& run : result.runs) {
        futures.push_back(group.run([&run, &correct, &jobs = result.jobs] {
            for (std::size_t i = run.begin; i < run.end; ++i) {
                try {
                    jobs[i].outcome = correct(jobs[i]);
                } catch (...) {
                    run.failedAt = i;
                    run.error = std::current_exception();
                    return;
                }
            }
        }));
    }
    group.wait();
    for (std::size_t r = 0; r < futures.size(); ++r) {
        try {
            futures[r].get();  // a run cancelled before it started has a broken promise
        } catch (...) {
            result.runs[r].failedAt = result.runs[r].begin;
            result.runs[r].error = std::current_exception();
        }
    }
    return result;
}

// Writes a job's outcome into its live row (or inserts the new trackable) and records its history;
// hint and the result as for recordHistory.
template <class F>
typename TrackerRows<F>::History::iterator
applyOutcome(typename TrackerRows<F>::TrackableMap& trackables, typename TrackerRows<F>::History& history,
             CorrectionJob<F>& job, typename TrackerRows<F>::History::iterator hint, std::uint64_t maxHistory) {
    using Points = typename TrackerRows<F>::Points;
    using MeasuredState = varnello::modules::MeasuredState;
    using ConstRowRef = typename TrackerRows<F>::ConstRowRef;
    const Points& points = job.measured;
    CorrectionOutcome& outcome = *job.outcome;
    if (job.tracked) {
        const auto& row = *job.tracked;
        assignLocked<Points, TrackableID>(trackables, static_cast<Points&>(row), points);
        assignLocked<MeasCount, TrackableID>(trackables, static_cast<MeasCount&>(row), outcome.count);
        assignLocked<MeasuredState, TrackableID>(
            trackables, static_cast<TrackableState&>(static_cast<MeasuredState&>(row)), std::move(outcome.state));
        assignLocked<ytl::TimeStamp, TrackableID>(trackables, static_cast<ytl::TimeStamp&>(row), outcome.time);
        return recordHistory<F>(history, job.id, row, hint, maxHistory);
    }
    // A new trackable: the associated row with its new filter.
    MeasuredState state = static_cast<const MeasuredState&>(job.measured);
    static_cast<TrackableState&>(state) = std::move(outcome.state);
    const auto inserted =
        trackables.insert(job.id, ConstRowRef(outcome.time, points, static_cast<const MeasCount&>(job.measured), state,
                                              static_cast<const Classification&>(job.measured)));
    return recordHistory<F>(history, job.id, inserted.first->second, hint, maxHistory);
}

// Applies the outcomes in job order up to the first failed job, whose exception it returns.
template <class F>
std::exception_ptr applyOutcomes(typename TrackerRows<F>::TrackableMap& trackables,
                                 typename TrackerRows<F>::History& history, Corrections<CorrectionJob<F>> corrections,
                                 std::uint64_t maxHistory) {
    auto hint = history.begin();
    for (const CorrectionRun& run : corrections.runs) {
        for (std::size_t i = run.begin; i < run.end; ++i) {
            if (i == run.failedAt) {
                return run.error;
            }
            hint = applyOutcome<F>(trackables, history, corrections.jobs[i], hint, maxHistory);
        }
    }
    return nullptr;
}

// The trackables the associated map lacks lose their points and count a miss, once per unmeasured
// stretch: a row whose points are already empty stays as it is. Both maps are walked in id order.
template <class F>
void markMisses(typename TrackerRows<F>::TrackableMap& trackables,
                const typename TrackerRows<F>::TrackableMap& associated, const typename TrackerRows<F>::Points& none) {
    using Points = typename TrackerRows<F>::Points;
    auto measured = associated.begin();
    const auto unmeasured = associated.end();
    for (auto entry : trackables) {
        while (measured != unmeasured && measured->first < entry.first) {
            ++measured;
        }
        if (measured != unmeasured && measured->first == entry.first) {
            continue;
        }
        Points& points = entry.second;
        if (points.size() > 0) {
            assignLocked<Points, TrackableID>(trackables, points, none);
            MeasCount& count = entry.second;
            MeasCount missed = count;
            missed.increaseMissedCount(1);
            assignLocked<MeasCount, TrackableID>(trackables, count, missed);
        }
    }
}

}  // namespace

template <class F, class VM, class OM>
Tracker<F, VM, OM>::Tracker(std::shared_ptr<Approximator> approximator)
    : LoggedComponent("Tracker"), approximator_(std::move(approximator)) {}

template <class F, class VM, class OM>
Tracker<F, VM, OM>::~Tracker() {
    ytl::endMutexLifetime(mutex_);
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::loadSettings(SettingsManager& settings) {
    settings_ = readTrackerSettings(settings, settings_, logger);
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::loadClutterDetectionSettings(SettingsManager& settings) {
    settings_.aoiBasedClutterDetectionEnabled =
        readClutterDetectionEnabled(settings, settings_.aoiBasedClutterDetectionEnabled);
}

template <class F, class VM, class OM>
BFL::Gaussian Tracker<F, VM, OM>::makeSystemNoise() const {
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

template <class F, class VM, class OM>
BFL::Gaussian Tracker<F, VM, OM>::makePrior(const core::State& state) const {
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

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::makeEstimator(Row& row) const {
    makeEstimatorFor(static_cast<MeasuredState&>(row), static_cast<const Classification&>(row),
                     static_cast<const ytl::TimeStamp&>(row));
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::makeEstimatorFor(TrackableState& state, const Classification& classification,
                                          ytl::TimeStamp time) const {
    const bool vehicle = classification.is(Classification::vehicle);
    std::unique_ptr<estimation::SystemModelPDF> system;
    if (vehicle) {
        system = std::make_unique<VM>(makeSystemNoise());
    } else {
        system = std::make_unique<OM>(makeSystemNoise());
    }
    std::shared_ptr<estimation::StateEstimator> estimator = estimatorFor(vehicle, makePrior(state), std::move(system));
    state.setEstimator(std::move(estimator));
    state.setTimestamp(time);
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::changeClassification(TrackableID id, const Classification& classification) {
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
            system = std::make_unique<VM>(makeSystemNoise());
        } else {
            system = std::make_unique<OM>(makeSystemNoise());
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

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::predictRow(TrackableState& state, ytl::TimeStamp from, ytl::TimeStamp dt) const {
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

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::predict(ytl::TimeStamp t) {
    std::optional<TrackableMap> predicted;
    const bool wanted = predicted_.connectionCount() != 0;  // the signal's lock, before the tracker's
    {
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
            logger.warnStream() << "Tracker not predicting trackables forward in time because there is not an "
                                   "estimate of the vehicle state available";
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
            history = recordHistory<F>(history_, entry.first, entry.second, history, settings_.maxTrackableHistorySize);
        }
        static_cast<ytl::TimeStamp&>(trackables_) = t;
        static_cast<ytl::TimeStamp&>(history_) = t;
        if (wanted) {
            predicted = trackables_;
        }
    }
    if (predicted) {
        predicted_(std::move(*predicted));
    }
}

template <class F, class VM, class OM>
CorrectionOutcome Tracker<F, VM, OM>::correctRow(const ConstRowRef& tracked, const ConstRowRef& measured) const {
    CorrectionOutcome outcome{static_cast<const ytl::TimeStamp&>(tracked), static_cast<const MeasCount&>(tracked),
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

template <class F, class VM, class OM>
CorrectionOutcome Tracker<F, VM, OM>::newFilter(const ConstRowRef& measured) const {
    CorrectionOutcome outcome{static_cast<const ytl::TimeStamp&>(measured), static_cast<const MeasCount&>(measured),
                              static_cast<const MeasuredState&>(measured)};
    makeEstimatorFor(outcome.state, measured, outcome.time);
    return outcome;
}

template <class F, class VM, class OM>
bool Tracker<F, VM, OM>::acceptsCorrection(const TrackableMap& associated) const {
    const ytl::TimeStamp t = static_cast<const ytl::TimeStamp&>(associated);
    if (resetTimestamp_.value != 0 && t.value >= resetTimestamp_.value) {
        // A frame predicted before a reset that came in meanwhile: dropped like its prediction would be.
        return false;
    }
    if (t.value < static_cast<const ytl::TimeStamp&>(trackables_).value) {
        logger.warnStream() << "Tracker requested to correct trackables backwards in time, ignoring request";
        return false;
    }
    return true;
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::slotMeasurements(const TrackableMap& associated) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!acceptsCorrection(associated)) {
            return;
        }
        auto corrections = correctInTasks(matchRows<F>(associated, trackables_), [this](const CorrectionJob<F>& job) {
            return job.tracked ? correctRow(ConstRowRef(*job.tracked), job.measured) : newFilter(job.measured);
        });
        const std::exception_ptr failed =
            applyOutcomes<F>(trackables_, history_, std::move(corrections), settings_.maxTrackableHistorySize);
        if (failed) {
            std::rethrow_exception(failed);
        }
        static_cast<varnello::modules::MapHeader&>(trackables_) =
            static_cast<const varnello::modules::MapHeader&>(associated);
        static_cast<varnello::modules::MapHeader&>(history_) =
            static_cast<const varnello::modules::MapHeader&>(associated);
        markMisses<F>(trackables_, associated, noPoints_);
    }
    emitCorrected(associated);
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::emitCorrected(const TrackableMap& associated) {
    // Each output takes its own copy, so that it sees what the slots of the earlier ones changed.
    if (auto trackables = copyForEmission(toUpdateDimensions_, trackables_)) {
        toUpdateDimensions_(associated, std::move(*trackables));
    }
    emitCopy(toFilter_, trackables_);
    emitCopy(mergeRequests_, trackables_);
    emitCopy(toClassify_, trackables_);
    emitCopy(toSplit_, trackables_);
    emitCopy(toFilter_, trackables_);
    emitCopy(historySignal_, history_);
    emitCopy(trackablesSignal_, trackables_);
}

template <class F, class VM, class OM>
template <class Value, class... Args>
std::optional<Value> Tracker<F, VM, OM>::copyForEmission(const ytl::Signal<Args...>& signal, const Value& value) const {
    // Counted before the lock: the tracker never takes a signal's mutex under its own. A slot that
    // connects in between is first called by the next emission, as if it had connected after it.
    if (signal.connectionCount() == 0) {
        return std::nullopt;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return value;
}

template <class F, class VM, class OM>
template <class Value>
void Tracker<F, VM, OM>::emitCopy(ytl::Signal<Value>& signal, const Value& value) {
    if (auto copy = copyForEmission(signal, value)) {
        signal(std::move(*copy));
    }
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::slotDeletions(const std::vector<TrackableID>& ids) {
    for (const TrackableID id : ids) {
        erase(id);
    }
    deletions_(ids);
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::slotMergedTrackables(const std::vector<std::vector<TrackableID>>& groups) {
    std::vector<TrackableID> deleted;
    std::unique_lock<std::recursive_mutex> lock(mutex_);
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
    lock.unlock();
    deletions_(std::move(deleted));
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::slotSplitTrackables(std::vector<std::pair<TrackableID, Row>> pieces) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [id, row] : pieces) {
        erase(id);
        makeEstimator(row);
        trackables_.insert(id, row);
    }
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::slotClassification(TrackableID id, Classification classification) {
    // Under the lock from the lookup on: a deletion in between would leave changeClassification without its row.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (trackables_.find(id) != trackables_.end()) {
        changeClassification(id, classification);
    }
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::slotDimensions(const StateMap& states) {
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

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::reset(bool emitTimestamp) {
    // Both outputs are emitted under the lock: their consumers (the owner, which writes the reset
    // time into the association) take the reset in before another prediction or correction runs.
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

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::setSensorId(const ytl::SensorID& sensor) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    static_cast<ytl::SensorID&>(trackables_) = sensor;
    static_cast<ytl::SensorID&>(history_) = sensor;
}

template <class F, class VM, class OM>
std::size_t Tracker<F, VM, OM>::historySize(TrackableID id) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = history_.find(id);
    return found == history_.end() ? 0 : found->second.size();
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::updateHistory(TrackableID id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    recordHistory<F>(history_, id, trackables_.at(id), history_.end(), settings_.maxTrackableHistorySize);
}

template <class F, class VM, class OM>
void Tracker<F, VM, OM>::erase(TrackableID id) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    trackables_.erase(id);
    history_.erase(id);
}

#define VARNELLO_TRACKER(F) template class Tracker<F, TrackerModels<F>::Vehicle, TrackerModels<F>::Other>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKER)
#undef VARNELLO_TRACKER

}  // namespace varnello::pellin::modules::detail
