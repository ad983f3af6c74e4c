/*
 * Counts isolated points near the frame's origin, averages the counts per sensor, and signals when
 * a sensor's average crosses the noise threshold. A cloud enters at slot, where update runs
 * counting, averaging and judging in turn and stops early when the cloud is not due or the history
 * is too short; the cloud then goes on unchanged. The mutex guards the settings and the set of
 * compromised sensors. Counters, histories and the point buffer are used without it, so clouds
 * must come one at a time.
 */
#include <pellin/front_end/WeatherAlert.h>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <cmath>
#include <exception>
#include <utility>

namespace varnello::pellin::modules {

template <class F>
WeatherAlert<F>::WeatherAlert() : LoggedComponent("WeatherAlert") {}

template <class F>
WeatherAlert<F>::~WeatherAlert() = default;

template <class F>
void WeatherAlert<F>::loadSettings(std::shared_ptr<SettingsManager> settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        if (settings->exists("WeatherAlert")) {
            utils::SettingsPathManager section(*settings, "WeatherAlert");
            // Keys are read relative to the section entered above. If a read throws, the fields
            // assigned before it keep their new values and the others their old ones.
            readWeatherAlertSettings(*settings, settings_);
        }
    } catch (const std::exception& e) {
        logger.errorStream() << "Unable to load settings: " << e.what();
    }
}

template <class F>
void WeatherAlert<F>::setSettings(const WeatherAlertSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

template <class F>
WeatherAlertSettings WeatherAlert<F>::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

template <class F>
bool WeatherAlert<F>::enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.enabled;
}

template <class F>
std::size_t WeatherAlert<F>::noiseCount(const Cloud& cloud, const WeatherAlertSettings& settings) {
    using Target = ytl::Cart<float, F>;
    const ytl::Slice<Target>& points = cloud.template getSlice<Target>();
    examined_.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Target& p = points[i];
        if (p.isInvalid()) {
            continue;
        }
        const double x = p.x;
        const double y = p.y;
        // The distance is horizontal, so height plays no part: with a radius of 5, a point at (3,
        // 3, 40) is examined and one at (4, 4, 0) is not.
        if (std::sqrt(x * x + y * y) < static_cast<double>(settings.searchRadius)) {
            examined_.push_back({p.x, p.y, p.z});
        }
    }
    return counter_.countIsolated(examined_, settings.neighboringRadius);
}

// Gives a mean only once the window is full, then drops the oldest count. With a window of 3, the
// counts 4, 5, 9 yield nothing, nothing, 6; a following 7 yields (5 + 9 + 7) / 3 = 7. The division
// truncates.
template <class F>
std::optional<int> WeatherAlert<F>::average(const std::string& sensor, float count, int window) {
    if (window <= 0) {
        return std::nullopt;  // never an average: keep nothing
    }
    std::deque<float>& history = histories_[sensor];
    history.push_back(count);
    if (history.size() < static_cast<std::size_t>(window)) {
        return std::nullopt;
    }
    long long sum = 0;
    for (const float value : history) {
        sum = static_cast<long long>(static_cast<double>(sum) + static_cast<double>(value));
    }
    const int mean = static_cast<int>(sum / static_cast<long long>(history.size()));
    history.pop_front();
    return mean;
}

// Returns a value only on a change of state. With a threshold of 10, the averages 11, 12, 10 give
// true, nothing, false: an average equal to the threshold counts as OK.
template <class F>
std::optional<bool> WeatherAlert<F>::judge(const std::string& sensor, int average, int threshold) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool known = compromised_.count(sensor) > 0;
    std::optional<bool> change;
    if (average > threshold && !known) {
        compromised_.insert(sensor);
        change = true;
    } else if (average <= threshold && known) {
        compromised_.erase(sensor);
        change = false;
    }
    if (change) {
        logger.debugStream() << "Sensor id: " << sensor << " weather status: " << (*change ? "Compromised" : "OK")
                             << " (Count=" << average << ")";
    }
    return change;
}

template <class F>
std::optional<bool> WeatherAlert<F>::update(const Cloud& cloud) {
    // A copy, so one cloud is handled with one set of settings and the mutex is free again when
    // judge locks it.
    const WeatherAlertSettings current = settings();
    if (!current.enabled) {
        return std::nullopt;
    }
    const std::string& sensor = static_cast<const ytl::SensorID&>(cloud);
    float& counter = cloudCounters_[sensor];
    counter += 1.0f;
    if (counter != static_cast<float>(current.updateInterval)) {
        return std::nullopt;
    }
    counter = 0.0f;
    const float count = static_cast<float>(noiseCount(cloud, current));
    const std::optional<int> mean = average(sensor, count, current.movingAverageWindowSize);
    if (!mean) {
        return std::nullopt;
    }
    return judge(sensor, *mean, current.noiseThreshold);
}

template <class F>
void WeatherAlert<F>::slot(Cloud cloud) {
    const std::optional<bool> change = update(cloud);
    if (change) {
        status_(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(cloud)), *change);
    }
    // Moving comes last because the signal above still reads the sensor's name from the cloud.
    this->produce(std::move(cloud));
}

#define VARNELLO_WEATHER_ALERT(F) template class WeatherAlert<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_WEATHER_ALERT)
#undef VARNELLO_WEATHER_ALERT

}  // namespace varnello::pellin::modules
