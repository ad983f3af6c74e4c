#pragma once

// The event-zone changes of the zone calls that need more than one call into the zone, and the
// occupancy notices that re-announce occupied zones to the rules.
//
// Threading: the caller serialises the changes (the pipeline manager's mutex); the zone is
// evaluated on the pipeline thread meanwhile, so an edit holds the zone's own mutex for all its
// fields and a frame sees the zone before or after the edit, never half of it.

#include <chrono>
#include <memory>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <pellin_types/EventZoneViolation.h>
#include <zone_detector_3d/EventZoneProcessor.h>

namespace varnello {
namespace pellin {
namespace modules {

using WorldEventZones = EventZoneProcessor<ytl::Cart<float, frames::World>>;
using WorldEventZone = WorldEventZones::Zone;

/// The new shape and switches of an event zone.
struct EventZoneEdit {
    std::chrono::duration<int, std::milli> debounceTime{0};
    int sensitivity = 0;
    std::shared_ptr<filter::detection::Zone> footprint;
    double zMin = 0.0;
    double zMax = 0.0;
    bool enabled = true;
};

void applyEventZoneEdit(WorldEventZone& zone, const EventZoneEdit& edit);

/// One Occupied notice (trackable 0, time stamp 1, no position, no class) for each visited zone
/// that is enabled and occupied: every zone in identifier order for the nil identifier, else only
/// the zone with that identifier (none when absent).
std::vector<EventZoneViolation> occupancyNotices(const WorldEventZones::ZoneMap& zones, const boost::uuids::uuid& id);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
