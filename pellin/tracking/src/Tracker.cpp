#include <tracker/Tracker.h>

#include <localization/BFLVehicleState.h>
#include <localization/StateEstimator.h>
#include <localization/tracking/ConstAccelModels.h>
#include <localization/tracking/UnicycleModels.h>
#include <settings_manager/SettingsManager.h>
#include <thread_pool/TaskGroupTBB.h>

#include <pdf/gaussian.h>
#include <wrappers/matrix/matrix_wrapper.h>
#include <wrappers/matrix/vector_wrapper.h>

#include <algorithm>
#include <cmath>
#include <future>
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
    const bool vehicle = static_cast<const Classification&>(row).is(Classification::vehicle);
    TrackableState& state = static_cast<MeasuredState&>(row);
    std::unique_ptr<estimation::SystemModelPDF> system;
    if (vehicle) {
        system = std::make_unique<typename Models<F>::Vehicle>(makeSystemNoise());
    } else {
        system = std::make_unique<typename Models<F>::Other>(makeSystemNoise());
    }
    std::shared_ptr<estimation::StateEstimator> estimator = estimatorFor(vehicle, makePrior(state), std::move(system));
    state.setEstimator(std::move(estimator));
    state.setTimestamp(static_cast<const ytl::TimeStamp&>(row));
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
        updateHistory(entry.first);
    }
    static_cast<ytl::TimeStamp&>(trackables_) = t;
    static_cast<ytl::TimeStamp&>(history_) = t;
    predicted_(trackables_);
}

template <class F>
typename Tracker<F>::Row Tracker<F>::correctRow(Row tracked, const Row& measured) const {
    static_cast<Points&>(tracked) = static_cast<const Points&>(measured);
    MeasCount& count = tracked;
    ++count;
    if (settings_.missedCountReset != 0 && count.measuredCount % settings_.missedCountReset == 0) {
        count.resetMissedCount();
    }
    TrackableState& state = static_cast<MeasuredState&>(tracked);
    const ytl::TimeStamp at = static_cast<const ytl::TimeStamp&>(measured);
    if constexpr (std::is_same_v<F, frames::Vehicle>) {
        // The mobile models need the platform's state: predict with it up to the measurement.
        const ytl::TimeStamp ts = state.getTimestamp();
        if (at.value > ts.value && (!approximator_ || approximator_->size() >= 2)) {
            predictRow(state, ts, ytl::TimeStamp(at.value - ts.value));
        }
    }
    state.correct(at, static_cast<const core::State&>(static_cast<const MeasuredState&>(measured)));
    static_cast<ytl::TimeStamp&>(tracked) = state.getTimestamp();
    return tracked;
}

template <class F>
void Tracker<F>::slotMeasurements(const TrackableMap& associated) {
    const ytl::TimeStamp t = static_cast<const ytl::TimeStamp&>(associated);
    if (t.value < static_cast<const ytl::TimeStamp&>(trackables_).value) {
        logger.warnStream() << "Tracker requested to correct trackables backwards in time, ignoring request";
        return;
    }
    {
        TaskGroupTBB group;
        std::vector<std::future<std::pair<TrackableID, Row>>> futures;
        futures.reserve(associated.size());
        for (const auto& entry : associated) {
            const TrackableID id = entry.first;
            Row measured(entry.second);
            const auto tracked = trackables_.find(id);
            if (tracked != trackables_.end()) {
                futures.push_back(group.run([this, id, row = Row((*tracked).second), measured = std::move(measured)] {
                    return std::make_pair(id, correctRow(row, measured));
                }));
            } else {
                futures.push_back(group.run([this, id, row = std::move(measured)]() mutable {
                    makeEstimator(row);
                    return std::make_pair(id, std::move(row));
                }));
            }
        }
        group.wait();
        for (auto& future : futures) {
            std::pair<TrackableID, Row> result = future.get();
            trackables_.erase(result.first);
            trackables_.insert(result.first, result.second);
            updateHistory(result.first);
        }
    }
    static_cast<ytl::TimeStamp&>(trackables_) = t;
    static_cast<ytl::TimeStamp&>(history_) = t;
    static_cast<ytl::SensorID&>(trackables_) = static_cast<const ytl::SensorID&>(associated);
    static_cast<ytl::SensorID&>(history_) = static_cast<const ytl::SensorID&>(associated);

    for (auto entry : trackables_) {
        if (associated.find(entry.first) != associated.end()) {
            continue;
        }
        Points& points = entry.second;
        if (points.size() > 0) {
            points = Points();
            static_cast<MeasCount&>(entry.second).increaseMissedCount(1);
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
    const Row row(trackables_.at(id));
    const ytl::TimeStamp ts = static_cast<const ytl::TimeStamp&>(row);
    const ytl::Compound<Points, MeasCount, MeasuredState, Classification> entry(
        static_cast<const Points&>(row), static_cast<const MeasCount&>(row), static_cast<const MeasuredState&>(row),
        static_cast<const Classification&>(row));
    HistoryRows& rows = history_[id];
    bool any = false;
    ytl::TimeStamp newest(0);
    for (const auto& e : rows) {  // at most maxTrackableHistorySize + 1 entries
        newest = e.first;
        any = true;
    }
    if (any && newest == ts) {
        rows.erase(ts);
        rows.insert(ts, entry);
        return;
    }
    rows.insert(ts, entry);
    while (rows.size() > settings_.maxTrackableHistorySize && rows.size() > 0) {
        rows.erase((*rows.begin()).first);
    }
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
