/*
 * Judges from the share of unusable points in a cloud whether a LiDAR is masked. slot computes
 * that share, updates the set of masked sensors and raises the signal for each cloud, even if the
 * state stayed the same. mutex_ guards settings and set; a second mutex per LiDAR keeps its
 * reports in order and is taken before it.
 */
#include <pellin/rules_events/MaskingDetector.h>

#include <cmath>
#include <limits>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

MaskingDetector::MaskingDetector(SettingsManager& settings, const std::string& settingsFile)
    : LoggedComponent("MaskingDetector"), settingsManager_(settings), settingsFile_(settingsFile) {
    loadSettings();
}

MaskingDetector::~MaskingDetector() = default;

// A point counts as invalid if any of its three coordinates is NaN. With 1000 points and 250
// invalid ones the result is (1 - 0.75) * 100 = 25. An empty cloud gives NaN instead of a
// percentage.
double MaskingDetector::invalidPercent(const RawCloud& cloud) {
    const std::size_t count = cloud.size();  // throws MismatchedSlices for columns of unequal length
    const auto& polar = cloud.getSlice<ytl::SensorPolar>();
    std::size_t valid = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ytl::SensorPolar& p = polar[i];
        valid += (std::isnan(p.range) || std::isnan(p.horizontalAngle) || std::isnan(p.verticalAngle)) ? 0 : 1;
    }
    if (count == 0) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return (1.0 - static_cast<double>(valid) / static_cast<double>(count)) * 100.0;
}

// The map holds pointers, so a mutex stays at its address while other LiDARs are added, and the
// reference remains usable after mutex_ is released.
std::mutex& MaskingDetector::reportMutex(const std::string& lidarName) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unique_ptr<std::mutex>& entry = reportMutexes_[lidarName];
    if (!entry) {
        entry = std::make_unique<std::mutex>();
    }
    return *entry;
}

void MaskingDetector::slot(const std::string& lidarName, RawCloud cloud) {
    const double percent = invalidPercent(cloud);
    // Taken before the detector's mutex and held through the report: one LiDAR's reports keep the
    // order of its clouds.
    std::lock_guard<std::mutex> report(reportMutex(lidarName));
    bool masked = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        masked = percent > static_cast<double>(settings_.maskingErrorPercent);  // false for NaN
        if (masked) {
            if (maskedSensors_.insert(lidarName).second) {
                logger.debugStream() << "Lidar " << lidarName << " invalid point cloud! invalid percent: " << percent
                                     << " error threshold: " << settings_.maskingErrorPercent;
            }
        } else {
            maskedSensors_.erase(lidarName);
        }
    }
    // mutex_ is free again here, so a callback may call getMaskedSensors; calling slot for the
    // same LiDAR would block on the report mutex.
    sensorMaskingChange_(lidarName, masked);
}

ytl::Connection MaskingDetector::connectSensorMaskingChange(const std::function<void(std::string, bool)>& callback) {
    return sensorMaskingChange_.connect(callback);
}

std::set<std::string> MaskingDetector::getMaskedSensors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maskedSensors_;
}

bool MaskingDetector::enabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.enabled;
}

MaskingDetector::Settings MaskingDetector::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
