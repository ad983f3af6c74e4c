#pragma once

// What the three zone-changing calls share: the checks of an incoming zone message and the
// announcement of each change on the ZONE_STATE topic (every subscriber).
// The checks refuse, besides what a zone needs to be a zone, what would upset the zone geometry
// or the per-point tests: coordinates that are not finite, more than MAX_VERTICES vertices, and
// sensitivity or debounce values beyond the range of int.
// Threading: no mutable state; the published message is copied by the server before
// `publish...` returns, delivery runs on the server's background queue.

#include <cstddef>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

namespace varnello {
namespace pellin {
namespace protobuf {
class YZone3D;
}  // namespace protobuf

namespace grpc_server {
class GrpcAsyncServer;

namespace config {

inline constexpr std::size_t MIN_VERTICES = 3;
inline constexpr std::size_t MAX_VERTICES = 1000;

/// Parses the canonical 36-character identifier text (hex digits of either case in groups
/// 8-4-4-4-12 joined by "-", nothing before or after); false when it is not one.
bool parseZoneId(const std::string& text, boost::uuids::uuid& id);

class ZoneCallBase {
public:
    explicit ZoneCallBase(GrpcAsyncServer* server) : server_(server) {}
    virtual ~ZoneCallBase() = default;

    /// True with `id` set when the zone may be stored; else false with the text of the last
    /// failing check in `error` ("Invalid zone uuid" ends the checks at once).
    bool checkZone(const protobuf::YZone3D& zone, boost::uuids::uuid& id, const std::vector<std::string>& lidars,
                   std::string& error) const;
    /// True when every name of `sensors` is one of `lidars` (exact comparison).
    bool checkExclusionSensors(const std::vector<std::string>& sensors, const std::vector<std::string>& lidars) const;

    void publishAddZone(const protobuf::YZone3D& zone) const;
    void publishEditZone(const protobuf::YZone3D& zone) const;
    void publishRemoveZone(int zoneClass, const std::string& id) const;

private:
    GrpcAsyncServer* server_;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
