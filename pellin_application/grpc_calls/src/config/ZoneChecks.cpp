/*
 * Checks an incoming zone message before it may be stored, and parses its identifier. `checkZone`
 * stops at a bad identifier, then runs the geometry, value and sensor checks in that order,
 * joining their results. Each later failure overwrites the error text, so the caller sees one
 * reason even when several apply. Nothing here reads the server pointer or changes shared state.
 */
#include "config/ZoneCallBase.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include <varnello/pellin/protobuf/zone_3d.pb.h>

// The zone checks, apart from the announcements: they need no server (fuzz target).

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;

namespace {

// 32 hex digits for 16 bytes, plus 4 dashes.
constexpr std::size_t UUID_LENGTH = 36;
// Kept as an unsigned 64-bit number so that large field values are compared before any narrowing:
// 2147483648 would no longer fit a 32-bit int.
constexpr std::uint64_t INT_LIMIT = static_cast<std::uint64_t>(std::numeric_limits<int>::max());

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// Returns -1 for a character that is not a hex digit; "B" is lowered to "b" and gives 11. The cast
// to unsigned char is needed because `tolower` is undefined for negative values other than EOF.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (lower >= 'a' && lower <= 'f') ? lower - 'a' + 10 : -1;
}

bool finiteCoordinates(const pb::YZone3D& zone) {
    const auto& vertices = zone.polygon_3d().vertices().vertices();
    return std::isfinite(zone.z_min()) && std::isfinite(zone.z_max()) &&
           std::all_of(vertices.begin(), vertices.end(), [](const pb::Vector2& vertex) {
               return std::isfinite(vertex.x()) && std::isfinite(vertex.y());
           });
}

/// Checks 3 to 5: the footprint's kind and vertex count, then the heights. A later failure
/// replaces the text of an earlier one.
bool checkGeometry(const pb::YZone3D& zone, std::string& error) {
    if (zone.zone().type() != pb::POLYGON) {
        error = "The zone type is not polygon.";
        return false;
    }
    const auto count = static_cast<std::size_t>(zone.polygon_3d().vertices().vertices_size());
    if (count < MIN_VERTICES) {
        error =
            "Too few vertices for a zone. The number of verticess cannot be less than " + std::to_string(MIN_VERTICES);
        return false;
    }
    // Returning here also bounds the scan of all vertices in `finiteCoordinates` below.
    if (count > MAX_VERTICES) {
        error =
            "Too many vertices for a zone. The number of vertices cannot be more than " + std::to_string(MAX_VERTICES);
        return false;
    }
    bool result = true;
    if (zone.z_min() > zone.z_max()) {
        error = "The value of zMax is smaller than zMin.";
        result = false;
    }
    // Needed besides the comparison above, since a NaN height makes `z_min > z_max` false and
    // would pass it. With z_min infinite and z_max 1 both tests fail, and this text is the one
    // that remains.
    if (!finiteCoordinates(zone)) {
        error = "The zone has a coordinate that is not a finite number.";
        result = false;
    }
    return result;
}

/// The event zone values an int holds; the other classes carry 0 but are held to the same range.
bool checkEventValues(const pb::YZone3D& zone, std::string& error) {
    bool result = true;
    if (zone.sensitivity() > INT_LIMIT) {
        error = "The sensitivity is out of range.";
        result = false;
    }
    if (zone.debounce_time() > INT_LIMIT) {
        error = "The debounce time is out of range.";
        result = false;
    }
    return result;
}

}  // namespace

bool parseZoneId(const std::string& text, boost::uuids::uuid& id) {
    if (text.size() != UUID_LENGTH) {
        return false;
    }
    // Filled apart from `id`, so a text that fails halfway leaves the caller's value untouched.
    boost::uuids::uuid parsed{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < UUID_LENGTH; ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') {
                return false;
            }
            continue;
        }
        // Hex pairs never straddle a dash: every group has an even length.
        const int high = hexValue(text[i]);
        // Takes the second digit of the pair and moves the index on; the last pair starts at 34,
        // so this reads at most index 35.
        const int low = hexValue(text[++i]);
        if (high < 0 || low < 0) {
            return false;
        }
        // Joins two digits into a byte: "3f" gives 3 * 16 + 15 = 63. The 32 digits fill exactly 16
        // bytes.
        parsed.data[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    }
    id = parsed;
    return true;
}

bool ZoneCallBase::checkZone(const pb::YZone3D& zone, boost::uuids::uuid& id, const std::vector<std::string>& lidars,
                             std::string& error) const {
    if (!parseZoneId(zone.uuid(), id)) {
        error = "Invalid zone uuid";
        return false;
    }
    bool result = checkGeometry(zone, error);
    // The call stands left of `&&` so that it still runs, and can set its text, after the geometry
    // has failed.
    result = checkEventValues(zone, error) && result;
    if (zone.specific_sensors_size() > 0) {
        // Every class but EXCLUSION is stored without sensors (other values select inclusion zones).
        if (zone.zone_class() != pb::EXCLUSION) {
            error = "Exclusion zone sensors cannot be used for event zone or inclusion zone";
            result = false;
        }
        // Runs even when the class was already refused: an event zone that names an unknown sensor
        // ends with this text, not the one above.
        if (!checkExclusionSensors({zone.specific_sensors().begin(), zone.specific_sensors().end()}, lidars)) {
            error = "Invalid exclusion zone sensors given, use valid sensor names";
            result = false;
        }
    }
    return result;
}

bool ZoneCallBase::checkExclusionSensors(const std::vector<std::string>& sensors,
                                         const std::vector<std::string>& lidars) const {
    // An empty `sensors` list passes, while any name fails when `lidars` is empty.
    return std::all_of(sensors.begin(), sensors.end(), [&lidars](const std::string& sensor) {
        return std::find(lidars.begin(), lidars.end(), sensor) != lidars.end();
    });
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
