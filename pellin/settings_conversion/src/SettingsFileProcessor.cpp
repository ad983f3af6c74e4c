/*
 * Turns a settings template into the settings of one location by replacing whole sections of a
 * copy of it. The output tree starts as the template, and each conversion empties the sections it
 * owns and fills them from its source, while a second, unchanged copy serves later lookups. For
 * the INI source, sections are sorted by key prefix in one pass; sensors also go into a table,
 * from which the transforms are built after the pass. Missing or malformed values throw from the
 * property tree in the middle of the work, with the sections replaced so far already changed.
 */
#include <pellin/settings_conversion/SettingsFileProcessor.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "ProcessorTrees.h"

namespace varnello {
namespace pellin {

using calibration::TazmelVistrelConversions::convertTazmelToVistrel;
using calibration::TazmelVistrelConversions::VistrelTransform;
using namespace processor_trees;

namespace {

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// An identifier of 3 or more characters loses its first and last (the braces around it).
std::string zoneIdentifier(const std::string& id) { return id.size() < 3 ? id : id.substr(1, id.size() - 2); }

}  // namespace

// The template is stored twice: outputSettings_ is edited, templateSettings_ stays as given and is
// what addMultiTransform reads.
SettingsFileProcessor::SettingsFileProcessor(const Tree& templateSettings, boost::optional<Tree> tazmelSettings,
                                             boost::optional<Tree> calibrationSettings, bool keepLocationSettings,
                                             bool keepCameraCalibration)
    : templateSettings_(templateSettings), tazmelSettings_(std::move(tazmelSettings)),
      calibrationSettings_(std::move(calibrationSettings)), outputSettings_(templateSettings),
      keepLocationSettings_(keepLocationSettings), keepCameraCalibration_(keepCameraCalibration) {}

void SettingsFileProcessor::setCustomerAlgoSettings(const std::string& fileName) {
    if (fileName.empty()) {
        throw std::runtime_error("Empty template file name");
    }
    // put creates "Settings" when it is absent and overwrites an earlier name, whereas the
    // conversions use get_child and throw without that node.
    outputSettings_.put(std::string(PROCESSOR_SETTINGS_ROOT) + ".CustomerAlgoSettings", fileName);
}

// Order and duplicates stay as given; "Lidar 1" becomes "Lidar1".
void SettingsFileProcessor::setLidarsContainer(std::vector<std::string> lidars) {
    lidars_ = std::move(lidars);
    for (std::string& name : lidars_) {
        name = withoutSpaces(std::move(name));
    }
}

void SettingsFileProcessor::setWorldLidar(std::string worldLidar) {
    worldLidar_ = withoutSpaces(std::move(worldLidar));
}

void SettingsFileProcessor::convertFromSingleSensor(const std::string& name, const std::string& host,
                                                    const std::string& groupIp, const std::string& driver) {
    Tree& settings = outputSettings_.get_child(PROCESSOR_SETTINGS_ROOT);
    // put_child swaps the template's sensors for an empty node, so none of them survive. The
    // references taken here stay valid while siblings are added or erased, because the property
    // tree does not move its children.
    Tree& lidar = settings.put_child("Sensors", Tree()).add_child("Lidar", Tree());
    Tree& transforms = settings.put_child("Transforms", Tree());
    lidar.put("name", name);
    lidar.put("frameId", name);
    lidar.put("host", host);
    // An empty group address or driver leaves the key out instead of writing an empty value.
    if (!groupIp.empty()) {
        lidar.put("group_ip", groupIp);
    }
    if (!driver.empty()) {
        lidar.put("driver", driver);
    }
    // The name is also the LiDAR's frameId, which ties this transform to the sensor; the identity
    // makes the sensor's own frame coincide with the world.
    transforms.add_child("Transform", identityTransform(name, "world"));
    settings.erase("Rules");
    settings.put(SUB_VEHICLE_KEY, true);
}

void SettingsFileProcessor::convertTazmelSettings() {
    if (!tazmelSettings_) {
        throw std::runtime_error("Error: No Tazmel settings file present. Cannot perform conversion.");
    }
    Tree& settings = outputSettings_.get_child(PROCESSOR_SETTINGS_ROOT);
    Tree& sensors = settings.put_child("Sensors", Tree());
    Tree& transforms = settings.put_child("Transforms", Tree());
    Tree& eventZones = settings.put_child("EventZones", Tree());
    // Throws when the template has no "StaticCloudPipeline"; "ExclusionZones" itself may be
    // missing and is then created.
    Tree& exclusionZones = settings.get_child("StaticCloudPipeline").put_child("ExclusionZones", Tree());
    SensorTable table;
    // Read before the loop because zones of both kinds need it, wherever "POINT_CLOUD" stands
    // among the sections.
    const float floorCutoff = tazmelSettings_->get_child("POINT_CLOUD").get<float>("floor_cutoff_meters");
    bool fenceRecords = false;
    for (const auto& [key, section] : *tazmelSettings_) {
        if (beginsWith(key, "sensor_")) {
            convertLidar(key, section, sensors, table);
        } else if (beginsWith(key, "EXCLUSION_ZONE_")) {
            convertExclusionZone(section, floorCutoff, exclusionZones);
        } else if (beginsWith(key, "FENCE_")) {
            convertEventZone(section, floorCutoff, eventZones);
            // One fence with the trigger "record" is enough to keep the rule table. Until one is
            // found, a fence without "entry_trigger" throws; after that the key is no longer read.
            if (!fenceRecords) {
                fenceRecords = section.get<std::string>("entry_trigger") == "record";
            }
        }
    }
    if (!fenceRecords) {
        settings.erase("Rules");
    }
    settings.put(SUB_VEHICLE_KEY, true);
    // Runs after the loop, when the table holds every sensor. The table is ordered by section
    // name, so transforms may follow another order than the sensors: "sensor_10" comes before
    // "sensor_2".
    convertTransforms(table, transforms);
}

void SettingsFileProcessor::convertLidar(const std::string& sectionName, const Tree& section, Tree& sensors,
                                         SensorTable& table) {
    const std::size_t underscore = sectionName.find('_');
    // Cuts at the first underscore only, so "sensor_north_1" gives "north_1".
    const std::string name = underscore == std::string::npos ? std::string() : sectionName.substr(underscore + 1);
    const std::string address = section.get<std::string>("ipAddress");
    const double x = section.get<double>("x_correction");
    const double y = section.get<double>("y_correction");
    const double z = section.get<double>("z_correction");
    const double roll = section.get<double>("roll_correction");
    const double pitch = section.get<double>("pitch_correction");
    const double yaw = section.get<double>("yaw_correction");
    const VistrelTransform transform = convertTazmelToVistrel(x, y, z, roll, pitch, yaw);
    Tree lidar;
    lidar.add("name", name);
    lidar.add("frameId", name);
    lidar.add("ip", address);
    sensors.add_child("Lidar", lidar);
    // The LiDAR node is kept beside its transform so that convertTransforms takes the frame name
    // from the same data that went into the sensors.
    table[sectionName] = {lidar, transform};
}

void SettingsFileProcessor::convertTransforms(const SensorTable& table, Tree& transforms) {
    for (const auto& [sectionName, entry] : table) {
        const auto& [lidar, vistrel] = entry;
        Tree transform;
        transform.add("fromFrameName", lidar.get<std::string>("frameId"));
        transform.add("toFrameName", "world");
        transform.add("Position.x", vistrel.position.x());
        transform.add("Position.y", vistrel.position.y());
        transform.add("Position.z", vistrel.position.z());
        transform.add("orientationMethod", "quaternion");
        transform.add("Quaternion.w", vistrel.orientation.w());
        transform.add("Quaternion.x", vistrel.orientation.x());
        transform.add("Quaternion.y", vistrel.orientation.y());
        transform.add("Quaternion.z", vistrel.orientation.z());
        transforms.add_child("Transform", transform);
    }
    addMultiTransform(transforms);
}

void SettingsFileProcessor::addMultiTransform(Tree& transforms) {
    const auto multi = templateSettings_.get_child_optional("Settings.MultiLidarPipeline");
    if (!multi) {
        return;
    }
    // Links the world frame to the frame named by the pipeline, or to "multi" when the pipeline
    // has no name. A template without that pipeline gets no such transform.
    transforms.add_child("Transform", identityTransform("world", multi->get<std::string>("name", "multi")));
}

void SettingsFileProcessor::convertEventZone(const Tree& section, float floorCutoff, Tree& eventZones) {
    Tree eventZone;
    // An event zone wraps the same "Zone3d" node as an exclusion zone, so the result is nested as
    // EventZones, EventZone3d, Zone3d.
    convertExclusionZone(section, floorCutoff, eventZone);
    eventZones.add_child("EventZone3d", eventZone);
}

void SettingsFileProcessor::convertExclusionZone(const Tree& section, float floorCutoff, Tree& exclusionZones) {
    const std::string id = section.get<std::string>("id");
    const std::string name = section.get<std::string>("name");
    // A count above 65535 does not fit the type and throws as bad data.
    const std::uint16_t count = section.get<std::uint16_t>("numPoints");
    // The property tree reads 1 and 0 as well as true and false, and writes the value back as a
    // word.
    const bool visible = section.get<bool>("visible");
    const double zMax = getValidZMax(section);
    const double zMin = getValidZMin(section, floorCutoff);
    Tree zone;
    zone.add("enabled", visible);
    // "{a1}" becomes "a1", while "{}" has only two characters and stays as it is.
    zone.add("id", zoneIdentifier(id));
    zone.add("name", name);
    zone.add("shape", "polygon");
    zone.add("zMin", zMin);
    zone.add("zMax", zMax);
    getPolygonPoints(section, count, zone.put_child("Polygon", Tree()));
    // Attached last, so a vertex missing from the section throws before a partial zone reaches the
    // output.
    exclusionZones.add_child("Zone3d", zone);
}

// A count of 3 reads pt0X, pt0Y up to pt2X, pt2Y, and a missing key throws; a count of 0 leaves
// the polygon empty. Each vertex goes through the conversion used for sensor positions, with
// height and angles 0, so that zones and sensors share one frame.
void SettingsFileProcessor::getPolygonPoints(const Tree& section, std::uint16_t count, Tree& polygon) {
    for (unsigned i = 0; i < count; ++i) {
        const std::string vertex = "pt" + std::to_string(i);
        const float x = section.get<float>(vertex + "X");
        const float y = section.get<float>(vertex + "Y");
        const Eigen::Vector3f p = convertTazmelToVistrel(x, y, 0, 0, 0, 0).position;
        Tree point;
        point.add("x", p.x());
        point.add("y", p.y());
        polygon.add_child("Point", point);
    }
}

// Caps the upper limit at 100: 250 becomes 100, and 3 stays 3.
double SettingsFileProcessor::getValidZMax(const Tree& section) { return std::min(section.get<double>("zmax"), 100.0); }

double SettingsFileProcessor::getValidZMin(const Tree& section, float floorCutoff) {
    return std::max(section.get<double>("zmin") - floorCutoff, -100.0);
}

void SettingsFileProcessor::updateExclusionZonesLidars(const std::vector<std::string>& lidars) {
    if (!keepLocationSettings_) {
        return;
    }
    std::set<std::string> names;
    for (const std::string& lidar : lidars) {
        // Spaces are removed from the list's names but not from those in the zones, so a zone
        // entry must already be written without spaces to match. An empty list removes every
        // "lidar" entry.
        names.insert(withoutSpaces(lidar));
    }
    // The optional holds a reference into outputSettings_, so the edits below change the output
    // itself.
    const auto zones = outputSettings_.get_child_optional("Settings.StaticCloudPipeline.ExclusionZones");
    if (!zones) {
        return;
    }
    for (auto& [key, zone] : *zones) {
        const auto sensorsAt = zone.find("Sensors");
        // Zones built by convertExclusionZone have no "Sensors" and pass through unchanged.
        if (key != "Zone3d" || sensorsAt == zone.not_found()) {
            continue;
        }
        Tree& sensors = sensorsAt->second;
        for (auto child = sensors.begin(); child != sensors.end();) {
            if (child->first == "lidar" && names.count(child->second.data()) == 0) {
                // erase returns the following child, so the iterator advances by itself only when
                // an entry is kept.
                child = sensors.erase(child);
            } else {
                ++child;
            }
        }
        if (sensors.empty()) {
            // A zone left with no sensor entries loses the node altogether; children other than
            // "lidar" keep it. The reference sensors is dangling after this and must not be used
            // again.
            zone.erase("Sensors");
        }
    }
}

}  // namespace pellin
}  // namespace varnello
