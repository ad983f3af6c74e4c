/*
 * Turns a zone change into a ZoneState message with one event and hands it to the server.
 * Additions and edits share a path that carries the whole zone, while a removal has only the class
 * and the identifier to send and builds its event itself.
 */
#include "config/ZoneCallBase.h"

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <varnello/pellin/protobuf/zone_requests.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;

namespace {

void publishChange(GrpcAsyncServer* server, pb::ZoneState::ZoneAction action, const pb::YZone3D& zone) {
    pb::ZoneState state;
    pb::ZoneState::ZoneEvent* event = state.add_events();
    event->set_zone_action(action);
    *event->mutable_zone_3d() = zone;
    // Class and identifier are repeated outside the zone, so a subscriber reads them from the same
    // fields as in a removal, which carries no zone.
    event->set_zone_class(zone.zone_class());
    event->set_zone_uuid(zone.uuid());
    server->publishZoneState(state, "");
}

}  // namespace

void ZoneCallBase::publishAddZone(const pb::YZone3D& zone) const {
    publishChange(server_, pb::ZoneState::CREATED_ZONE, zone);
}

void ZoneCallBase::publishEditZone(const pb::YZone3D& zone) const {
    publishChange(server_, pb::ZoneState::UPDATED_ZONE, zone);
}

void ZoneCallBase::publishRemoveZone(int zoneClass, const std::string& id) const {
    pb::ZoneState state;
    pb::ZoneState::ZoneEvent* event = state.add_events();
    event->set_zone_action(pb::ZoneState::DELETED_ZONE);
    event->set_zone_class(static_cast<pb::YZoneClass>(zoneClass));
    event->set_zone_uuid(id);
    server_->publishZoneState(state, "");
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
