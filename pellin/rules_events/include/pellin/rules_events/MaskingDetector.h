#pragma once

// Watches the raw cloud of every LiDAR: a cloud whose share of points without a valid return is
// above `maskingErrorPercent` marks its LiDAR masked, one at or below it unmasks it. Every cloud is
// reported to the subscribers with the LiDAR's state.
//
// Threading: `slot` is called on each LiDAR's own thread, so LiDARs run concurrently. The scan runs
// without lock; a mutex guards the settings and the masked set. Reports of one LiDAR are made in
// the order of its clouds under that LiDAR's report lock, never under the detector's mutex, so a
// subscriber may take locks of its own (and read the detector). Failure mode: settings out of range
// are replaced with a warning, read or write failures are logged; a cloud whose columns differ in
// length throws ytl::MismatchedSlices out of `slot` and changes nothing.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Cloud.h>
#include <ytl/OrganizedCloud.h>
#include <ytl/PointTypes.h>
#include <ytl/Signal.h>
#include <ytl/SoA.h>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

class MaskingDetector : public LoggedComponent {
public:
    // The raw cloud of the front end: sensor-frame positions, polar returns and intensities.
    using RawCloud = ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, ytl::Cart<float, ytl::Default>, ytl::SensorPolar,
                                ytl::Intensity<float>>;

    struct Settings {
        bool enabled = false;                // read and saved; detection does not consult it
        float maskingErrorPercent = 80.0f;   // above it: masked
        float maskingLiftedPercent = 50.0f;  // read, checked and saved; detection does not consult it
    };

    // Reads the section "MaskingDetector" below the settings' current node; an empty file name
    // means that saving writes no file.
    MaskingDetector(SettingsManager& settings, const std::string& settingsFile);
    ~MaskingDetector() override;

    void slot(const std::string& lidarName, RawCloud cloud);
    ytl::Connection connectSensorMaskingChange(const std::function<void(std::string, bool)>& callback);
    std::set<std::string> getMaskedSensors() const;
    bool enabled() const;
    Settings settings() const;

    // Puts the section under the settings root and, with a file name, saves the store there.
    void saveSettings();

    // The share of points, in percent, of which a polar value is NaN; NaN for an empty cloud.
    static double invalidPercent(const RawCloud& cloud);

private:
    void loadSettings();
    std::mutex& reportMutex(const std::string& lidarName);

    mutable std::mutex mutex_;  // guards settings_, maskedSensors_ and reportMutexes_
    SettingsManager& settingsManager_;
    std::string settingsFile_;
    Settings settings_;
    std::set<std::string> maskedSensors_;
    std::map<std::string, std::unique_ptr<std::mutex>> reportMutexes_;
    ytl::Signal<std::string, bool> sensorMaskingChange_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
