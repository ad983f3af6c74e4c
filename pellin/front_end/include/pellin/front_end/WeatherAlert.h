#pragma once

#include <pellin/front_end/FrontEndClouds.h>
#include <pellin/front_end/NoiseCounter.h>
#include <pellin/front_end/WeatherAlertSettings.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// Judges from a LiDAR's world cloud whether its view is compromised by weather: on every n-th
/// cloud of a sensor it counts the isolated points near the origin, averages the count over the
/// last evaluations and reports a change of status per sensor. Forwards every cloud unchanged.
///
/// Threading: the slot runs on the static cloud pipeline's worker, which alone touches the counters
/// and histories; loadSettings on the constructing thread. The mutex guards the settings and the
/// compromised set; the status and the cloud are emitted after it is released, on the worker.
/// Failure: loadSettings logs "Unable to load settings: " and keeps what it had read; a history
/// never grows beyond the averaging window (none is kept when the window is 0 or negative).
template <class F>
class WeatherAlert : public ytl::Producer<WorldCloud<F>>, public LoggedComponent {
public:
    using Cloud = WorldCloud<F>;
    using StatusCallback = std::function<void(const std::string&, bool)>;

    WeatherAlert();
    ~WeatherAlert() override;

    void loadSettings(std::shared_ptr<SettingsManager> settings);
    void setSettings(const WeatherAlertSettings& settings);
    WeatherAlertSettings settings() const;
    bool enabled() const;

    void slot(Cloud cloud);
    /// The statistics step of slot, without forwarding the cloud; returns the status change.
    std::optional<bool> update(const Cloud& cloud);

    ytl::Connection connectWeatherAlert(const StatusCallback& callback) { return status_.connect(callback); }

    using ytl::Producer<Cloud>::connectionCount;

private:
    std::size_t noiseCount(const Cloud& cloud, const WeatherAlertSettings& settings);
    std::optional<int> average(const std::string& sensor, float count, int window);
    std::optional<bool> judge(const std::string& sensor, int average, int threshold);

    WeatherAlertSettings settings_;
    mutable std::mutex mutex_;
    std::set<std::string> compromised_;
    std::unordered_map<std::string, float> cloudCounters_;
    std::unordered_map<std::string, std::deque<float>> histories_;
    NoiseCounter counter_;
    std::vector<NoiseCounter::Point> examined_;
    ytl::Signal<const std::string&, bool> status_;
};

#define VARNELLO_WEATHER_ALERT(F) extern template class WeatherAlert<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_WEATHER_ALERT)
#undef VARNELLO_WEATHER_ALERT

}  // namespace varnello::pellin::modules
