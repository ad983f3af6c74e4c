#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <zoom/ZoomInfo.h>

namespace varnello {

class SettingsManager;

/// One LiDAR's description, as the "Sensors" settings give it. The two recording fields are
/// atomic: the recording slot writes them on the sensor's delivery thread while other threads copy
/// the table.
struct LidarInfo {
    std::string host;                         // "host", or "ip"
    std::wstring name;                        // unique
    std::string port;                         // "2368" with a driver, "4141" without
    std::wstring frameId;                     // default: the name
    std::atomic<std::int32_t> sensorType{0};  // 10 with a driver; else 0 until the first recorded packet
    std::string driver;                       // empty: the built-in TCP client
    bool enableZoom = false;
    std::atomic<bool> sensorTypeRecorded{false};
    zoom::ZoomInfo zoom;

    LidarInfo() = default;
    LidarInfo(const LidarInfo& other) { *this = other; }
    LidarInfo& operator=(const LidarInfo& other) {
        host = other.host;
        name = other.name;
        port = other.port;
        frameId = other.frameId;
        sensorType = other.sensorType.load();
        driver = other.driver;
        enableZoom = other.enableZoom;
        sensorTypeRecorded = other.sensorTypeRecorded.load();
        zoom = other.zoom;
        return *this;
    }
};

/// A LiDAR element as read: its description and every text key of the element (the values of a
/// plug-in client's properties).
struct LidarElement {
    LidarInfo info;
    std::map<std::string, std::string> keys;
};

/// Appends the "Lidar" elements of "Sensors" below the settings' cursor, in document order, read
/// through path guards (the cursor is back where it was, also after a throw). Throws
/// std::runtime_error for the old layout ("Count" or "Sensor0"), the store's error for a missing
/// "name" or "host"/"ip", std::invalid_argument for zoom values out of range (NaN included); the
/// elements read before a throw stay appended.
void readLidarSettings(SettingsManager& settings, std::vector<LidarElement>& lidars);

extern const char* const kOldSensorLayoutMessage;

}  // namespace varnello
