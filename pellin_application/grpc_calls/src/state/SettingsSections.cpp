/*
 * Converts between the XML settings file and the section messages of the settings calls. Reading
 * parses the file afresh and copies either the sensors, joined with their transforms by frame
 * name, or the publishers a client may see. Writing holds the file lock while it parses the file,
 * builds a complete new publisher list, swaps it into the document and replaces the file. Helpers
 * report bad content by throwing, and the two entry functions turn that into status codes, keeping
 * parse and write failures apart from content failures.
 */
#include "state/SettingsSections.h"

#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/orchestration/SettingsFileLock.h>
#include <settings_manager/DocumentReader.h>
#include <settings_manager/ReplacingFile.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

namespace pb = protobuf;
namespace pt = boost::property_tree;
using Section = pb::SettingsSectionResponse;

namespace {

// Left out of what clients read, and carried over on a set unless the request names them. The
// order here is also the order in which they are written back.
constexpr const char* HIDDEN_PUBLISHERS[] = {"CONFIGURATION_CLIENT_DATA", "MONITOR_CLIENT_DATA"};
// Indexed by pb::OutputFormat, so the order must follow the enum from NONE to NDJSON; a new format
// needs its text here and the loop bounds moved.
constexpr const char* FORMAT_TEXTS[] = {"none", "protobuf", "xml", "json", "ndjson"};
// These carry the numbers of the gRPC status codes, because the calls pass them on as the result
// status unchanged.
constexpr int STATUS_NOT_FOUND = 5;
constexpr int STATUS_ABORTED = 10;
constexpr int STATUS_INTERNAL = 13;

SectionStatus fileFailure(const pt::xml_parser_error& e) {
    return {STATUS_INTERNAL, std::string("Error occurred while parsing settings file. What:") + e.what()};
}

bool isHidden(const std::string& name) {
    for (const char* hidden : HIDDEN_PUBLISHERS) {
        if (name == hidden) {
            return true;
        }
    }
    return false;
}

std::string lower(const std::string& text) { return boost::algorithm::to_lower_copy(text); }

// Letter case is ignored, so "NDJSON" matches "ndjson". The loop starts after NONE, since "none"
// and any unknown text both end at the final return.
pb::OutputFormat formatOf(const std::string& text) {
    const std::string format = lower(text);
    for (int value = pb::PROTOBUF; value <= pb::NDJSON; ++value) {
        if (format == FORMAT_TEXTS[value]) {
            return static_cast<pb::OutputFormat>(value);
        }
    }
    return pb::NONE;
}

// The get calls have no default, so a missing or malformed element throws and the whole request
// ends as ABORTED. Only the rotation form named by orientationMethod is read, so the other may be
// absent from the file.
void readTransform(const pt::ptree& transform, Section::Sensor& sensor) {
    sensor.mutable_position()->set_x(transform.get<float>("Position.x"));
    sensor.mutable_position()->set_y(transform.get<float>("Position.y"));
    sensor.mutable_position()->set_z(transform.get<float>("Position.z"));
    Section::Sensor::Transform& out = *sensor.mutable_transform();
    out.set_from_name(transform.get<std::string>("fromFrameName"));
    out.set_to_name(transform.get<std::string>("toFrameName"));
    // The pose reader takes the method in any letter case.
    if (lower(transform.get<std::string>("orientationMethod")) == "quaternion") {
        pb::Quaternion& q = *out.mutable_quaternion();
        q.set_w(transform.get<float>("Quaternion.w"));
        q.set_x(transform.get<float>("Quaternion.x"));
        q.set_y(transform.get<float>("Quaternion.y"));
        q.set_z(transform.get<float>("Quaternion.z"));
    } else {
        // Every method other than quaternion is read as Euler angles.
        pb::EulerYPR& e = *out.mutable_euler_ypr();
        e.set_units(transform.get<std::string>("EulerYPR.units"));
        e.set_yaw(transform.get<float>("EulerYPR.yaw"));
        e.set_pitch(transform.get<float>("EulerYPR.pitch"));
        e.set_roll(transform.get<float>("EulerYPR.roll"));
    }
}

SectionStatus readSensorLocations(const pt::ptree& settings, Section& response) {
    // Keyed by the sensor's frame, whichever direction the transform is written in: "world" to
    // "lidar1" and "lidar1" to "world" both land under "lidar1". If two share a key, the later one
    // wins. The pointers refer into settings, which outlives the map.
    std::map<std::string, const pt::ptree*> transforms;
    for (const auto& [key, transform] : settings.get_child("Transforms")) {
        // A node without children, such as one holding only text, is not a transform and would
        // make the required reads throw.
        if (!transform.empty()) {
            const std::string from = transform.get<std::string>("fromFrameName");
            transforms[from == "world" ? transform.get<std::string>("toFrameName") : from] = &transform;
        }
    }
    Section::SensorLocation& location = *response.mutable_sensor_location();
    for (const auto& [key, entry] : settings.get_child("Sensors")) {
        if (entry.empty()) {
            continue;
        }
        Section::Sensor& sensor = *location.add_sensor();
        sensor.set_sensor_type(key);
        sensor.set_name(entry.get<std::string>("name"));
        const auto ip = entry.get_optional<std::string>("ip");
        const auto host = entry.get_optional<std::string>("host");
        // The ip element is used only when host is absent. With both, host wins; with neither, the
        // required read throws.
        sensor.set_host(ip && !host ? *ip : entry.get<std::string>("host"));
        const auto transform = transforms.find(sensor.name());
        if (transform != transforms.end()) {
            readTransform(*transform->second, sensor);
        } else if (key == "Lidar") {
            // Only a Lidar must have a transform; other sensor types are listed without position
            // or orientation. Sensors added before this point stay in the response.
            return {STATUS_NOT_FOUND, "Could not find transform information for Sensor " + sensor.name()};
        }
    }
    return {};
}

void readPublishers(const pt::ptree& settings, Section& response) {
    const pt::ptree& publishers = settings.get_child("TCPPublishers");
    Section::Publishers& out = *response.mutable_publishers();
    // A get with a default returns it for text that does not convert as well as for a missing
    // element.
    out.set_frequency(publishers.get<float>("frequency", 0.0F));
    for (const auto& [key, entry] : publishers) {
        // This also steps over the frequency element, a sibling of the publishers that has text
        // but no children.
        if (entry.empty()) {
            continue;
        }
        const std::string name = entry.get<std::string>("Name");
        if (isHidden(name)) {
            continue;
        }
        Section::Publisher& publisher = *out.add_publisher();
        publisher.set_name(name);
        // The optional elements read as the publishers read them when missing: no format, no
        // length, and a length in network byte order except for the two PELLIN1 lists. So a
        // section answered here and set back changes no publisher.
        const bool pellin1 = name == "PELLIN1_OBJECT_LIST" || name == "PELLIN1_ZONE_LIST";
        publisher.set_format(formatOf(entry.get<std::string>("Format", FORMAT_TEXTS[pb::NONE])));
        publisher.set_port(static_cast<std::uint32_t>(entry.get<std::int32_t>("Port")));
        publisher.set_add_data_size(entry.get<bool>("AddDataSize", false));
        publisher.set_network_byte_order(entry.get<bool>("NetworkByteOrder", !pellin1));
    }
}

/// Reads the file into `document`; the status of a file that cannot be read or parsed.
SectionStatus readSettingsFile(const std::string& file, pt::ptree& document) {
    // Only parser errors become a status here, so an unreadable or malformed file is reported as
    // INTERNAL and not as the ABORTED used for wrong content.
    try {
        settings_manager::readXmlFile(file, document, pt::xml_parser::trim_whitespace);
        return {};
    } catch (const pt::xml_parser_error& e) {
        return fileFailure(e);
    }
}

std::string portText(std::uint32_t port, const char* what) { return "port " + std::to_string(port) + what; }

pt::ptree publisherEntry(const Section::Publisher& publisher) {
    pt::ptree entry;
    entry.put("Name", publisher.name());
    // A protobuf enum field may hold a number outside the known values, which must not index the
    // table. Such an entry is written without a Format and reads back as NONE.
    if (publisher.format() >= pb::NONE && publisher.format() <= pb::NDJSON) {
        entry.put("Format", FORMAT_TEXTS[publisher.format()]);
    }
    entry.put("Port", std::to_string(publisher.port()));
    entry.put("AddDataSize", publisher.add_data_size() ? "true" : "false");
    entry.put("NetworkByteOrder", publisher.network_byte_order() ? "true" : "false");
    return entry;
}

/// The new publisher list: the request's entries, then the kept hidden entries it does not
/// replace, then the frequency. Throws std::runtime_error for a bad frequency or port.
pt::ptree newPublishers(const pt::ptree& current, const Section::Publishers& requested) {
    if (!(requested.frequency() >= 0.0F)) {  // negative, or not a number
        std::ostringstream text;
        text << "Cannot set frequency as " << requested.frequency() << "Hz";
        throw std::runtime_error(text.str());
    }
    // Collected before the request is looked at, so that each request entry can strike out the
    // hidden one it replaces. The entries are copies, so they survive the erasing of the old list.
    std::map<std::string, pt::ptree> kept;
    for (const auto& [key, entry] : current) {
        if (!entry.empty()) {
            const std::string name = entry.get<std::string>("Name");
            if (isHidden(name)) {
                kept[name] = entry;  // of several, the last
            }
        }
    }
    pt::ptree publishers;
    std::set<std::uint32_t> ports;
    // Ports must be unique over the whole new list, kept entries included, but the range check
    // covers only requested ones. Port 70000 in a request gives "port 70000 out of range", and a
    // second 5000 gives "port 5000 already exists".
    const auto addPort = [&ports](std::uint32_t port, bool requested) {
        if (requested && (port == 0 || port > 65535)) {
            throw std::runtime_error(portText(port, " out of range"));
        }
        if (!ports.insert(port).second) {
            throw std::runtime_error(portText(port, " already exists"));
        }
    };
    for (const Section::Publisher& publisher : requested.publisher()) {
        addPort(publisher.port(), true);
        publishers.add_child("Publisher", publisherEntry(publisher));
        // A request that names a hidden publisher takes its place; without this the old entry
        // would be added again below.
        kept.erase(publisher.name());
    }
    for (const char* hidden : HIDDEN_PUBLISHERS) {
        const auto entry = kept.find(hidden);
        if (entry != kept.end()) {
            // A kept entry is added whole, with whatever elements it has. Its port can clash with
            // a requested one although the client does not see this publisher when reading.
            addPort(static_cast<std::uint32_t>(entry->second.get<std::int32_t>("Port")), false);
            publishers.add_child("Publisher", entry->second);
        }
    }
    std::ostringstream frequency;
    // Default stream formatting keeps six significant digits and no trailing zeros, so 10.0 is
    // written as "10".
    frequency << requested.frequency();
    publishers.put("frequency", frequency.str());
    return publishers;
}

}  // namespace

std::string unsupportedSection(int section) {
    return "Unsupported SettingsSection parameter:" + std::to_string(section);
}

// The section number must already be checked: anything but SENSOR_LOCATION is read as publishers.
// On failure the response may be partly filled.
SectionStatus getSettingsSection(const std::string& file, int section, Section& response) {
    pt::ptree document;
    if (SectionStatus read = readSettingsFile(file, document); read.code != 0) {
        return read;
    }
    try {
        const pt::ptree& settings = document.get_child("Settings");
        if (section == pb::SENSOR_LOCATION) {
            return readSensorLocations(settings, response);
        }
        readPublishers(settings, response);
        return {};
    } catch (const std::exception& e) {
        return {STATUS_ABORTED, std::string("Error occurred while calling GetSettings. What:") + e.what()};
    }
}

SectionStatus setSettingsSection(const std::string& file, const Section& request) {
    // Held from the read to the replace: no other writer of the file may come between.
    const std::lock_guard<std::mutex> lock(settingsFileMutex());
    pt::ptree document;
    if (SectionStatus read = readSettingsFile(file, document); read.code != 0) {
        return read;
    }
    try {
        pt::ptree& settings = document.get_child("Settings");
        // An empty list does not clear the publishers: the old list and its frequency stay, the
        // requested frequency is ignored, and the file is still rewritten.
        if (request.publishers().publisher_size() > 0) {
            // Built in full before the old list is erased, as it reads the hidden entries from
            // there. A bad port or frequency throws here, before anything is written.
            pt::ptree publishers = newPublishers(settings.get_child("TCPPublishers"), request.publishers());
            settings.erase("TCPPublishers");
            // The new list goes to the end of Settings, so its place among the sections may
            // change.
            settings.add_child("TCPPublishers", publishers);
        }
    } catch (const std::exception& e) {
        return {STATUS_ABORTED, std::string("Error occurred while calling SetSettings. What:") + e.what()};
    }
    try {
        settings_files::writeReplacing<pt::xml_parser_error>(file, file, "cannot open file", [&](std::ostream& out) {
            // Indents by four spaces. The read trims whitespace, otherwise the old indentation
            // would be kept as text and pile up with each set.
            pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
        });
    } catch (const pt::xml_parser_error& e) {
        return fileFailure(e);
    }
    return {};
}

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
