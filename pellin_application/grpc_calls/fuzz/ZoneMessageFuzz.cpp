// Any bytes as a zone message through the zone checks; a zone that passes is built as AddZone
// builds it and listed back as GetZones lists it, and must come back as sent: identifier in lower
// case, footprint name, vertices exact and in order, heights, enabled flag, class, the event
// values (0 for the other classes) and the sensors sorted without repeats.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <varnello/pellin/protobuf/zone_3d.pb.h>

#include "config/ZoneCallBase.h"
#include "config/ZoneSerializer.h"

namespace {

namespace pb = varnello::pellin::protobuf;
namespace config = varnello::pellin::grpc_server::config;

// Serializes by the class that was sent, not by the type zoneOf built. For EVENT the cast yields a
// null pointer unless zoneOf made a WorldEventZone, so the two must agree on the class.
pb::YZone3D listedBack(const pb::YZone3D& sent, const boost::uuids::uuid& id) {
    const auto zone = config::zoneOf(sent, id);
    const config::ZoneSerializer serializer;
    pb::YZone3D back;
    if (sent.zone_class() == pb::EVENT) {
        serializer.serializeEventZone3d(std::dynamic_pointer_cast<config::WorldEventZone>(zone), back);
    } else {
        // The flag is false for EXCLUSION alone; any other class that is not EVENT is listed like
        // an inclusion zone, which is what expectedClass below counts on.
        serializer.serializeZone3d(zone, back, sent.zone_class() != pb::EXCLUSION);
    }
    return back;
}

// The sizes are compared first because std::equal takes its length from x alone and would read
// past a shorter y. Coordinates are compared with ==, without a tolerance, so a NaN that passed
// checkZone would fail here even if copied unchanged.
bool sameVertices(const pb::YZone3D& a, const pb::YZone3D& b) {
    const auto& x = a.polygon_3d().vertices().vertices();
    const auto& y = b.polygon_3d().vertices().vertices();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
               return p.x() == q.x() && p.y() == q.y();
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    pb::YZone3D sent;
    if (!sent.ParseFromArray(data, static_cast<int>(size))) {
        return 0;
    }
    // A null pointer is enough here because checkZone is the one method used, and it has to work
    // from its arguments alone.
    const config::ZoneCallBase checks(nullptr);
    boost::uuids::uuid id{};
    std::string error;
    // The id parsed here is the one the zone is built with below. The two names stand for the
    // known sensors.
    if (!checks.checkZone(sent, id, {"LidarA", "LidarB"}, error)) {
        fuzz::check(!error.empty(), "a refusal has a text");
        return 0;
    }
    const pb::YZone3D back = listedBack(sent, id);
    std::string lower = sent.uuid();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool event = sent.zone_class() == pb::EVENT;
    const pb::YZoneClass expectedClass = event                                ? pb::EVENT
                                         : sent.zone_class() == pb::EXCLUSION ? pb::EXCLUSION
                                                                              : pb::INCLUSION;
    fuzz::check(back.uuid() == lower, "the identifier comes back in lower case", back.uuid());
    fuzz::check(back.zone().name() == sent.zone().name(), "the footprint name comes back");
    fuzz::check(sameVertices(sent, back), "the vertices come back exact and in order");
    fuzz::check(back.z_min() == sent.z_min() && back.z_max() == sent.z_max(), "the heights come back");
    fuzz::check(back.enabled() == sent.enabled(), "the enabled flag comes back");
    fuzz::check(back.zone_class() == expectedClass, "the class comes back");
    // A zone of another class may be sent with these values set; they must then come back as 0
    // rather than as sent.
    fuzz::check(back.sensitivity() == (event ? sent.sensitivity() : 0u) &&
                    back.debounce_time() == (event ? sent.debounce_time() : 0u),
                "the event values come back, 0 for the other classes");
    // The set gives the expected order: LidarB, LidarA, LidarB as sent must come back as LidarA,
    // LidarB.
    const std::set<std::string> sensors(sent.specific_sensors().begin(), sent.specific_sensors().end());
    fuzz::check(std::vector<std::string>(back.specific_sensors().begin(), back.specific_sensors().end()) ==
                    std::vector<std::string>(sensors.begin(), sensors.end()),
                "the sensors come back sorted without repeats");
    return 0;
}
