/*
 * Turns the Lidar elements under Sensors into LidarElement values, appended in index order to the
 * caller's vector. Path managers move the settings object into an element for the length of a
 * scope, so the plain key names read inside belong to that element. An exception from one element
 * ends the reading, and the elements appended before it stay in the vector.
 */
#include <sensor_manager/LidarSettings.h>

#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {

const char* const kOldSensorLayoutMessage =
    "Specifying 'Count' and naming sensors 'Sensor0', 'Sensor1', etc. is no longer supported. Remove 'Count' and "
    "rename all sensors to 'Lidar'";

namespace {

zoom::ZoomInfo readZoomElement(SettingsManager& settings) {
    zoom::ZoomInfo zoom;
    zoom.mode = settings.get<std::string>("zoomMode", zoom.mode);
    zoom.enableAdaptiveZoom = settings.get<bool>("enableAdaptiveZoom", zoom.enableAdaptiveZoom);
    zoom.centerAngle = settings.get<float>("zoomedCenterAngle", zoom.centerAngle);
    zoom.fovAngle = settings.get<float>("zoomedFovAngle", zoom.fovAngle);
    zoom.fineStep = settings.get<std::uint8_t>("zoomedFineStep", zoom.fineStep);
    zoom.coarseStep = settings.get<std::uint8_t>("zoomedCoarseStep", zoom.coarseStep);
    zoom.frameRate = settings.get<float>("zoomedFrameRate", zoom.frameRate);
    // Checked after the last field is read, so given values and defaults are judged together.
    zoom::checkZoomInfo(zoom);
    return zoom;
}

LidarElement readLidarElement(SettingsManager& settings, int index) {
    boost::property_tree::ptree copy;
    const utils::SettingsPathManager element(settings, "Lidar", index, &copy);
    LidarElement lidar;
    LidarInfo& info = lidar.info;
    const std::string name = settings.get<std::string>("name");
    info.name = fromUtf8(name);
    if (settings.exists("ip")) {
        const std::string ip = settings.get<std::string>("ip");
        // host wins over ip: ip 'A' with host 'B' gives 'B', and ip alone gives 'A'. Without ip,
        // host is read with no default.
        info.host = settings.get<std::string>("host", ip);
    } else {
        info.host = settings.get<std::string>("host");
    }
    info.frameId = fromUtf8(settings.get<std::string>("frameId", name));
    info.driver = settings.get<std::string>("driver", "");
    // 0 stands for a type not known yet, which RecordingSlot takes from the first packet. A named
    // driver sets 10, so the packet's type byte is not consulted.
    info.sensorType = info.driver.empty() ? 0 : 10;
    info.port = settings.get<std::string>("port", info.driver.empty() ? "4141" : "2368");
    // Leaf keys are kept as text; a child with children of its own, such as a filled Zoom, is
    // skipped.
    for (const auto& [key, value] : copy) {
        if (value.empty()) {
            lidar.keys[key] = value.data();
        }
    }
    if (settings.exists("Zoom")) {
        const utils::SettingsPathManager zoom(settings, "Zoom");
        // enableZoom is looked up inside Zoom, so without that element the defaults in info stay.
        info.enableZoom = settings.get<bool>("enableZoom", false);
        info.zoom = readZoomElement(settings);
    }
    return lidar;
}

}  // namespace

void readLidarSettings(SettingsManager& settings, std::vector<LidarElement>& lidars) {
    const utils::SettingsPathManager sensors(settings, "Sensors");
    if (settings.exists("Count") || settings.exists("Sensor0")) {
        throw std::runtime_error(kOldSensorLayoutMessage);
    }
    const int count = settings.getChildCount("Lidar");
    for (int i = 0; i < count; ++i) {
        lidars.push_back(readLidarElement(settings, i));
    }
}

}  // namespace varnello
