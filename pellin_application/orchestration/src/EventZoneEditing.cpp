/*
 * Applies a complete edit to an event zone under the zone's own mutex, and builds notices for
 * zones that are enabled and occupied at the time of the call. A nil identifier asks about all
 * zones; an unknown one yields an empty list.
 */
#include <pellin_application/orchestration/EventZoneEditing.h>

#include <mutex>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

void noticeIfOccupied(const WorldEventZone& zone, std::vector<EventZoneViolation>& notices) {
    if (zone.enabled() && zone.getOccupied()) {
        // The notice concerns the zone and no particular trackable, so identifier, time stamp and
        // class are fixed fillers.
        notices.emplace_back(zone.getId(), TrackableID(0), EventZoneViolation::Occupied, ytl::TimeStamp(1), boost::none,
                             Classification());
    }
}

}  // namespace

void applyEventZoneEdit(WorldEventZone& zone, const EventZoneEdit& edit) {
    // Held across all six setters, so a thread that takes this mutex cannot see the new footprint
    // with the old height range.
    std::lock_guard<std::recursive_mutex> lock(zone.mutex());
    zone.setZone2d(edit.footprint);
    zone.setZMin(edit.zMin);
    zone.setZMax(edit.zMax);
    zone.setEnabled(edit.enabled);
    zone.setDebounceTime(edit.debounceTime);
    zone.setSensitivity(edit.sensitivity);
}

std::vector<EventZoneViolation> occupancyNotices(const WorldEventZones::ZoneMap& zones, const boost::uuids::uuid& id) {
    std::vector<EventZoneViolation> notices;
    if (id.is_nil()) {
        for (const auto& entry : zones) {
            if (entry.second) {
                noticeIfOccupied(*entry.second, notices);
            }
        }
        return notices;
    }
    const auto found = zones.find(id);
    if (found != zones.end() && found->second) {
        noticeIfOccupied(*found->second, notices);
    }
    return notices;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
