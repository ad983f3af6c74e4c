/*
 * Answers the zone calls by turning each request into operations of the pipeline manager. The
 * class number picks between event, exclusion and inclusion zones, with inclusion as the fallback
 * for other numbers. Adding and editing first run the shared zone checks against the current lidar
 * names, then test whether the identifier is taken or known, then call the manager, and publish
 * last. A refusal therefore leaves the zones as they were and announces nothing.
 */
#include "config/ZoneCalls.h"

#include <chrono>
#include <string>
#include <vector>

#include <varnello/pellin/protobuf/zone_requests.pb.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "config/ZoneSerializer.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;
using modules::PipelineManager;

namespace {

std::vector<std::string> lidarNames(PipelineManager& manager) {
    return manager.getSensorNames(PipelineManager::SensorType::Lidar);
}

bool hasEventZone(PipelineManager& manager, const boost::uuids::uuid& id) {
    return manager.getEventZoneProcessor().getEventZone(id) != nullptr;
}

// Follows the same class choice as `zoneExists`, so the text names the kind of zone that was
// searched.
std::string missingText(int zoneClass) {
    if (zoneClass == pb::EVENT) {
        return "The event zone with given id does not exist";
    }
    return zoneClass == pb::EXCLUSION ? "The exclusion zone with given id does not exist"
                                      : "The inclusion zone with given id does not exist";
}

// Searches only the zones of the given class: the identifier of an inclusion zone is not found
// when the request says EXCLUSION.
bool zoneExists(PipelineManager& manager, int zoneClass, const boost::uuids::uuid& id) {
    if (zoneClass == pb::EVENT) {
        return hasEventZone(manager, id);
    }
    const PipelineManager::ZoneMap zones =
        zoneClass == pb::EXCLUSION ? manager.getExclusionZoneMap() : manager.getInclusionZoneMap();
    return zones.count(id) > 0;
}

}  // namespace

void GetZonesCall::handle(PipelineManager& manager) {
    const ZoneSerializer serializer;
    const int zoneClass = request().zone_class();
    if (zoneClass == pb::EVENT) {
        // A snapshot taken under the processor's guard: no edit runs while the map is copied.
        for (const auto& entry : manager.getEventZoneProcessor().getEventZoneMap()) {
            serializer.serializeEventZone3d(entry.second, *response().add_zone_3d());
        }
        return;
    }
    // One flag picks the map and tells the serializer which kind it gets, so the two cannot
    // disagree.
    const bool inclusion = zoneClass != pb::EXCLUSION;
    for (const auto& entry : inclusion ? manager.getInclusionZoneMap() : manager.getExclusionZoneMap()) {
        serializer.serializeZone3d(entry.second, *response().add_zone_3d(), inclusion);
    }
}

void AddZoneCall::handle(PipelineManager& manager) {
    const pb::YZone3D zone = request().zone();
    boost::uuids::uuid id{};
    std::string error;
    if (!checkZone(zone, id, lidarNames(manager), error)) {
        refuse(error);
        return;
    }
    // An identifier must be unused in all three classes, not just in the one being added to;
    // otherwise an event zone and an exclusion zone could share it.
    if (hasEventZone(manager, id) || manager.getExclusionZoneMap().count(id) > 0 ||
        manager.getInclusionZoneMap().count(id) > 0) {
        refuse("The zone with given uuid already exists");
        return;
    }
    const auto object = zoneOf(zone, id);
    if (zone.zone_class() == pb::EXCLUSION) {
        manager.addExclusionZone(object);
    } else if (zone.zone_class() == pb::EVENT) {
        // The cast is unchecked at run time, so it relies on `zoneOf` building a ManagedEventZone
        // whenever the class is EVENT.
        manager.addEventZone(std::static_pointer_cast<modules::ManagedEventZone>(object));
    } else {
        manager.addInclusionZone(object);
    }
    response().set_result(true);
    // Comes after the manager call, so an exception thrown there skips the announcement.
    publishAddZone(request().zone());
}

void EditZoneCall::handle(PipelineManager& manager) {
    const pb::YZone3D zone = request();
    boost::uuids::uuid id{};
    std::string error;
    if (!checkZone(zone, id, lidarNames(manager), error)) {
        refuse(error);
        return;
    }
    const int zoneClass = zone.zone_class();
    // The lookup uses the class in the message, so an edit cannot move a zone to another class:
    // sending an existing event zone's identifier with class EXCLUSION is refused as a missing
    // exclusion zone.
    if (!zoneExists(manager, zoneClass, id)) {
        refuse(missingText(zoneClass));
        return;
    }
    const auto footprint = footprintOf(zone);
    if (zoneClass == pb::EXCLUSION) {
        // Only exclusion zones take a sensor list; the zone checks have already refused one for
        // the other classes, so nothing is dropped in the branches below.
        manager.editExclusionZone(footprint, zone.z_min(), zone.z_max(), zone.enabled(),
                                  {zone.specific_sensors().begin(), zone.specific_sensors().end()}, id);
    } else if (zoneClass == pb::EVENT) {
        // The checks bound both values to the range of int.
        manager.editEventZone(std::chrono::milliseconds(static_cast<int>(zone.debounce_time())),
                              static_cast<int>(zone.sensitivity()), footprint, zone.z_min(), zone.z_max(),
                              zone.enabled(), id);
    } else {
        manager.editInclusionZone(footprint, zone.z_min(), zone.z_max(), zone.enabled(), id);
    }
    response().set_result(true);
    publishEditZone(request());
}

void RemoveZoneCall::handle(PipelineManager& manager) {
    const std::string& text = request().uuid();
    const int zoneClass = request().zone_class();
    boost::uuids::uuid id{};
    // An empty identifier is not an error but selects all zones of the class, so it skips both the
    // parsing and the existence check. `id` then keeps its zero value and must not be used.
    if (!text.empty() && !parseZoneId(text, id)) {
        refuse("Invalid zone uuid");
        return;
    }
    if (!text.empty() && !zoneExists(manager, zoneClass, id)) {
        refuse(missingText(zoneClass));
        return;
    }
    if (zoneClass == pb::EXCLUSION) {
        text.empty() ? manager.removeAllExclusionZones() : manager.removeExclusionZone(id);
    } else if (zoneClass == pb::EVENT) {
        text.empty() ? manager.removeAllEventZones() : manager.removeEventZone(id);
    } else {
        text.empty() ? manager.removeAllInclusionZones() : manager.removeInclusionZone(id);
    }
    // Sends the text as it was received: letter case is kept, and an empty text tells subscribers
    // that the whole class was removed.
    publishRemoveZone(zoneClass, text);
    response().set_result(true);
}

void SetZonesEnabledCall::handle(PipelineManager& manager) {
    const bool enable = request().enable();
    if (request().zone_class() == pb::EVENT) {
        manager.setEventZonesEnabled(enable);
    } else if (request().zone_class() == pb::EXCLUSION) {
        manager.setExclusionZonesEnabled(enable);
    } else {
        manager.setInclusionZonesEnabled(enable);
    }
    response().set_result(true);
}

void GetZonesEnabledCall::handle(PipelineManager& manager) {
    bool enabled = false;
    if (request().zone_class() == pb::EVENT) {
        enabled = manager.getEventZonesEnabled();
    } else if (request().zone_class() == pb::EXCLUSION) {
        enabled = manager.getExclusionZonesEnabled();
    } else {
        enabled = manager.getInclusionZonesEnabled();
    }
    response().set_enable(enabled);
    response().set_result(true);
}

// The request has no class to branch on here, as the log switch concerns event zones alone.
void SetZonesLogToFileEnabledCall::handle(PipelineManager& manager) {
    manager.setEventZonesLogToFileEnabled(request().enable());
    response().set_result(true);
}

void GetZonesLogToFileEnabledCall::handle(PipelineManager& manager) {
    response().set_enable(manager.getEventZonesLogToFileEnabled());
    response().set_result(true);
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
