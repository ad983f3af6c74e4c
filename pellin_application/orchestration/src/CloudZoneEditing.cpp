/*
 * Applies edits of the exclusion or inclusion zones to the processors of all LiDARs and saves them
 * in the settings. Each editing function opens one settings section for its duration, then changes
 * and saves processor after processor; small helpers turn the zone kind into the matching
 * processor call. Two queries read back the enabled switch and the union of the zones. No lock is
 * taken here, so keeping concurrent edits apart is up to the caller.
 */
#include <pellin_application/orchestration/CloudZoneEditing.h>

#include <stdexcept>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <zone_detector/Zone3d.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// Must stay the section that the LiDAR wiring opens when it constructs the front ends, or saved
// zones would not be found at the next build.
const char* const SECTION = "StaticCloudPipeline";

const char* kindName(CloudZoneKind kind) { return kind == CloudZoneKind::exclusion ? "exclusion" : "inclusion"; }

int saveSelector(CloudZoneKind kind) {
    return kind == CloudZoneKind::exclusion ? CloudZones::saveExclusion : CloudZones::saveInclusion;
}

// The map is returned by value, so a caller can walk it while the processor's own zones change.
CloudZoneMap zonesOf(const CloudZones& processor, CloudZoneKind kind) {
    return kind == CloudZoneKind::exclusion ? processor.exclusionZones() : processor.inclusionZones();
}

bool holds(const CloudZones& processor, CloudZoneKind kind, const boost::uuids::uuid& id) {
    return zonesOf(processor, kind).count(id) != 0;
}

bool add(CloudZones& processor, CloudZoneKind kind, const std::shared_ptr<filter::detection::Zone3dPellin>& zone) {
    return kind == CloudZoneKind::exclusion ? processor.addExclusionZone(zone) : processor.addInclusionZone(zone);
}

void remove(CloudZones& processor, CloudZoneKind kind, const boost::uuids::uuid& id) {
    if (kind == CloudZoneKind::exclusion) {
        processor.removeExclusionZone(id);
    } else {
        processor.removeInclusionZone(id);
    }
}

void clear(CloudZones& processor, CloudZoneKind kind) {
    if (kind == CloudZoneKind::exclusion) {
        processor.clearAllExclusionZones();
    } else {
        processor.clearAllInclusionZones();
    }
}

// One text serves both refusals of an added zone: its identifier is already held, or a processor
// did not take it.
std::runtime_error exceedsMaximum(CloudZoneKind kind) {
    return std::runtime_error(std::string("Total number of ") + kindName(kind) + " zones exceeds maximum.");
}

}  // namespace

// Works in two passes: the first only reads, the second adds and saves. If the zone is already in
// the third of three processors, the call throws before the first is changed. A null zone is
// refused up front because its identifier is needed for the check.
void addCloudZoneToAll(const CloudZoneList& processors, CloudZoneKind kind,
                       const std::shared_ptr<filter::detection::Zone3dPellin>& zone, SettingsManager& settings) {
    if (!zone) {
        throw std::runtime_error(std::string("Added ") + kindName(kind) + " zone doesn't exist");
    }
    const boost::uuids::uuid id = zone->getId();
    // All or none: a zone held by some LiDARs only would filter their clouds and not the others'.
    for (const CloudZones* processor : processors) {
        if (holds(*processor, kind, id)) {
            throw exceedsMaximum(kind);
        }
    }
    // Opened after the checks, so a refused zone does not touch the settings path. It stays in
    // scope for the undo as well, whose saves need the same section.
    utils::SettingsPathManager section(settings, SECTION);
    // Holds the processors that took the zone in this call. If the third refuses, the first two
    // have it removed and are saved again; the third is not in the list and is left alone.
    CloudZoneList accepted;
    for (CloudZones* processor : processors) {
        if (!add(*processor, kind, zone)) {
            // Only a change made behind the caller's back gets here; undo what this call entered.
            for (CloudZones* undo : accepted) {
                remove(*undo, kind, id);
                undo->save(settings, saveSelector(kind));
            }
            throw exceedsMaximum(kind);
        }
        accepted.push_back(processor);
        processor->save(settings, saveSelector(kind));
    }
}

void editCloudZoneInAll(const CloudZoneList& processors, CloudZoneKind kind,
                        const std::shared_ptr<filter::detection::Zone>& footprint, double zMin, double zMax,
                        bool enabled, const std::vector<std::string>& sensors, const boost::uuids::uuid& id,
                        SettingsManager& settings) {
    utils::SettingsPathManager section(settings, SECTION);
    bool found = false;
    for (CloudZones* processor : processors) {
        // Only exclusion zones carry a sensor list; for an inclusion zone `sensors` is ignored.
        const bool edited = kind == CloudZoneKind::exclusion
                                ? processor->editExclusionZone(footprint, zMin, zMax, enabled, sensors, id)
                                : processor->editInclusionZone(footprint, zMin, zMax, enabled, id);
        if (edited) {
            processor->save(settings, saveSelector(kind));
            found = true;
        }
    }
    // One processor that knows the zone is enough for success. An empty processor list also ends
    // here with the exception.
    if (!found) {
        throw std::runtime_error(std::string("The ") + kindName(kind) + " zone with given id does not exist");
    }
}

// Without an identifier all zones of the kind are cleared. An unknown identifier is not reported,
// and each processor is saved either way.
void removeCloudZonesFromAll(const CloudZoneList& processors, CloudZoneKind kind,
                             const std::optional<boost::uuids::uuid>& id, SettingsManager& settings) {
    utils::SettingsPathManager section(settings, SECTION);
    for (CloudZones* processor : processors) {
        if (id) {
            remove(*processor, kind, *id);
        } else {
            clear(*processor, kind);
        }
        processor->save(settings, saveSelector(kind));
    }
}

void setCloudZonesEnabledInAll(const CloudZoneList& processors, CloudZoneKind kind, bool enabled,
                               SettingsManager& settings) {
    utils::SettingsPathManager section(settings, SECTION);
    for (CloudZones* processor : processors) {
        if (kind == CloudZoneKind::exclusion) {
            processor->setExclusionZonesEnabled(enabled);
        } else {
            processor->setInclusionZonesEnabled(enabled);
        }
        processor->save(settings, saveSelector(kind));
    }
}

// The first processor answers for all of them, which relies on the switch being set through
// setCloudZonesEnabledInAll.
bool cloudZonesEnabled(const CloudZoneList& processors, CloudZoneKind kind) {
    if (processors.empty()) {
        return false;
    }
    const CloudZones& first = *processors.front();
    return kind == CloudZoneKind::exclusion ? first.exclusionZonesEnabled() : first.inclusionZonesEnabled();
}

// Joins the zones by identifier, so a zone held by several LiDARs appears once. If two processors
// hold the same identifier, the entry of the later one in the list is returned.
CloudZoneMap mergedCloudZones(const CloudZoneList& processors, CloudZoneKind kind) {
    CloudZoneMap merged;
    for (const CloudZones* processor : processors) {
        for (const auto& entry : zonesOf(*processor, kind)) {
            merged.insert_or_assign(entry.first, entry.second);
        }
    }
    return merged;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
