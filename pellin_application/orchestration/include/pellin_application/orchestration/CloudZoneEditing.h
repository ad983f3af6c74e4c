#pragma once

// The inclusion and exclusion zones of every LiDAR's front end, changed as one: the same shared
// zone object in every LiDAR's zone processor, each processor rewriting its section of the kind
// below "StaticCloudPipeline" (the section is shared, so the last LiDAR decides what is stored).
//
// Threading: the caller serialises the changes (the pipeline manager's mutex); each zone processor
// guards its maps itself against its cloud worker. Failure: std::runtime_error with the texts the
// zone calls answer; the settings cursor is back where it was on every exit.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <pellin/front_end/CloudZoneProcessor.h>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

using CloudZones = filter::detection::CloudZoneProcessor<frames::World>;
/// The LiDARs' zone processors, in LiDAR order.
using CloudZoneList = std::vector<CloudZones*>;
using CloudZoneMap = CloudZones::ZoneMap;

enum class CloudZoneKind { exclusion, inclusion };

/// Enters the zone into every processor, or into none: a null zone throws "Added <kind> zone
/// doesn't exist", an identifier any processor holds throws "Total number of <kind> zones exceeds
/// maximum." before anything changes.
void addCloudZoneToAll(const CloudZoneList& processors, CloudZoneKind kind,
                       const std::shared_ptr<filter::detection::Zone3dPellin>& zone, SettingsManager& settings);

/// Edits the zone in every processor that holds it (the sensor list only for exclusion zones);
/// throws "The <kind> zone with given id does not exist" when none holds it.
void editCloudZoneInAll(const CloudZoneList& processors, CloudZoneKind kind,
                        const std::shared_ptr<filter::detection::Zone>& footprint, double zMin, double zMax,
                        bool enabled, const std::vector<std::string>& sensors, const boost::uuids::uuid& id,
                        SettingsManager& settings);

/// Removes the zone with that identifier (ignored where not held), or every zone of the kind when
/// `id` is empty.
void removeCloudZonesFromAll(const CloudZoneList& processors, CloudZoneKind kind,
                             const std::optional<boost::uuids::uuid>& id, SettingsManager& settings);

void setCloudZonesEnabledInAll(const CloudZoneList& processors, CloudZoneKind kind, bool enabled,
                               SettingsManager& settings);

/// The first processor's flag; false without a processor.
bool cloudZonesEnabled(const CloudZoneList& processors, CloudZoneKind kind);

/// The zones of all processors; for an identifier several hold, the later processor's entry.
CloudZoneMap mergedCloudZones(const CloudZoneList& processors, CloudZoneKind kind);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
