/*
 * Marks the points of a sensor's cloud that lie outside the enabled inclusion zones or inside an
 * exclusion zone; points are classified, not removed. Two maps keyed by zone id hold the zones,
 * and one mutex guards both against callers that add, edit, remove, load or save while a cloud is
 * being marked. Before its point loop the marking pass copies the enabled zones into flat probes,
 * so the loop does not go back to the shared zone objects. Those objects may belong to other
 * processors too, so they are edited and read under their own lock, taken inside the map mutex.
 */
#include <pellin/front_end/CloudZoneProcessor.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <zone_detector/Zone.h>
#include <zone_detector/Zone3d.h>

#include <cmath>
#include <cstddef>
#include <utility>

namespace varnello::filter::detection {

namespace {

// One zone as the marking pass reads it: a snapshot of its footprint (kept alive here, so an edit
// on another LiDAR's processor may replace it meanwhile), its heights and the envelope of its
// footprint, which rejects most points before the polygon test.
struct ZoneProbe {
    std::shared_ptr<const Zone> footprint;
    double minX, minY, maxX, maxY, minZ, maxZ;

    // The bounds are inclusive, and the cheap comparisons run first so that the polygon test sees
    // only points within the envelope and the height range. With heights 0 to 2, z = 2 still goes
    // on to the polygon and z = 2.1 does not. A zone whose minimum height exceeds its maximum
    // contains nothing.
    bool contains(double x, double y, double z) const {
        return x >= minX && x <= maxX && y >= minY && y <= maxY && z >= minZ && z <= maxZ &&
               footprint->within(Point(x, y));
    }
};

// The enabled zones of a map (exclusion zones only when they apply to the sensor). Each zone is
// read once, through its snapshot: the zone object is shared with the other LiDARs' processors,
// whose edits do not take this processor's mutex.
std::vector<ZoneProbe> probesOf(const std::map<boost::uuids::uuid, std::shared_ptr<Zone3dPellin>>& zones,
                                const std::string* sensor) {
    std::vector<ZoneProbe> probes;
    for (const auto& entry : zones) {
        Zone3dPellin::Snapshot state = entry.second->snapshot(sensor);
        if (!state.enabled || !state.appliesToSensor || !state.footprint) {
            continue;  // a zone without a footprint contains nothing
        }
        // The envelope has to be taken before the footprint is moved into the probe on the next
        // line.
        const Box box = state.footprint->envelope();
        probes.push_back(ZoneProbe{std::move(state.footprint), box.min_corner().x(), box.min_corner().y(),
                                   box.max_corner().x(), box.max_corner().y(), state.zMin, state.zMax});
    }
    return probes;
}

// False for an empty list, so without exclusion probes no point is excluded by them, whereas an
// inclusion test against an empty list would reject every point.
bool anyContains(const std::vector<ZoneProbe>& probes, double x, double y, double z) {
    for (const ZoneProbe& probe : probes) {
        if (probe.contains(x, y, z)) {
            return true;
        }
    }
    return false;
}

bool anyEnabled(const std::map<boost::uuids::uuid, std::shared_ptr<Zone3dPellin>>& zones) {
    for (const auto& entry : zones) {
        if (entry.second->enabled()) {
            return true;
        }
    }
    return false;
}

}  // namespace

template <class F>
CloudZoneProcessor<F>::CloudZoneProcessor() : LoggedComponent("CloudZoneProcessor") {}

template <class F>
CloudZoneProcessor<F>::~CloudZoneProcessor() {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    exclusionZones_.clear();
    inclusionZones_.clear();
}

// The map for a zone type, or null for a type that is neither; the add, edit and remove calls then
// change nothing. Callers hold the zone mutex while they use the result.
template <class F>
typename CloudZoneProcessor<F>::ZoneMap* CloudZoneProcessor<F>::mapOf(int type) {
    if (type == exclusion) {
        return &exclusionZones_;
    }
    if (type == inclusion) {
        return &inclusionZones_;
    }
    return nullptr;
}

// False for a null zone, an unknown type or an id already in that map. A duplicate leaves the
// stored zone as it was, since emplace does not overwrite; changing a zone goes through the edit
// call.
template <class F>
bool CloudZoneProcessor<F>::addExclusionOrInclusionZone(int type, std::shared_ptr<Zone3dPellin> zone) {
    if (!zone) {
        return false;
    }
    std::lock_guard<std::mutex> lock(zoneMutex_);
    ZoneMap* zones = mapOf(type);
    if (zones == nullptr) {
        return false;
    }
    const boost::uuids::uuid id = zone->getId();
    return zones->emplace(id, std::move(zone)).second;
}

template <class F>
bool CloudZoneProcessor<F>::addExclusionZone(std::shared_ptr<Zone3dPellin> zone) {
    return addExclusionOrInclusionZone(exclusion, std::move(zone));
}

template <class F>
bool CloudZoneProcessor<F>::addInclusionZone(std::shared_ptr<Zone3dPellin> zone) {
    return addExclusionOrInclusionZone(inclusion, std::move(zone));
}

// Changes the stored zone in place, so its id and map entry stay and every holder of the same
// object sees the edit. False when the type or the id is unknown. A sensor list is passed on for
// exclusion zones alone.
template <class F>
bool CloudZoneProcessor<F>::editExclusionOrInclusionZone(int type, std::shared_ptr<Zone> footprint, double zMin,
                                                         double zMax, bool enabled,
                                                         const std::optional<std::vector<std::string>>& sensors,
                                                         const boost::uuids::uuid& id) {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    ZoneMap* zones = mapOf(type);
    if (zones == nullptr) {
        return false;
    }
    const auto found = zones->find(id);
    if (found == zones->end()) {
        return false;
    }
    // One change on the shared object, under its own mutex: the other processors holding it read
    // it under theirs.
    found->second->edit(std::move(footprint), zMin, zMax, enabled, type == exclusion ? sensors : std::nullopt);
    return true;
}

template <class F>
bool CloudZoneProcessor<F>::editExclusionZone(std::shared_ptr<Zone> footprint, double zMin, double zMax, bool enabled,
                                              const std::vector<std::string>& sensors, const boost::uuids::uuid& id) {
    return editExclusionOrInclusionZone(exclusion, std::move(footprint), zMin, zMax, enabled, sensors, id);
}

template <class F>
bool CloudZoneProcessor<F>::editInclusionZone(std::shared_ptr<Zone> footprint, double zMin, double zMax, bool enabled,
                                              const boost::uuids::uuid& id) {
    return editExclusionOrInclusionZone(inclusion, std::move(footprint), zMin, zMax, enabled, std::nullopt, id);
}

// Takes the zone out of this processor's map; an unknown type or id is ignored. Another processor
// that holds the same zone keeps it.
template <class F>
void CloudZoneProcessor<F>::removeExclusionOrInclusionZone(int type, const boost::uuids::uuid& id) {
    std::shared_ptr<Zone3dPellin> released;  // destroyed after the lock
    std::lock_guard<std::mutex> lock(zoneMutex_);
    ZoneMap* zones = mapOf(type);
    if (zones == nullptr) {
        return;
    }
    const auto found = zones->find(id);
    if (found != zones->end()) {
        released = std::move(found->second);
        zones->erase(found);
    }
}

template <class F>
void CloudZoneProcessor<F>::removeExclusionZone(const boost::uuids::uuid& id) {
    removeExclusionOrInclusionZone(exclusion, id);
}

template <class F>
void CloudZoneProcessor<F>::removeInclusionZone(const boost::uuids::uuid& id) {
    removeExclusionOrInclusionZone(inclusion, id);
}

template <class F>
void CloudZoneProcessor<F>::clearAllExclusionZones() {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    exclusionZones_.clear();
}

template <class F>
void CloudZoneProcessor<F>::clearAllInclusionZones() {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    inclusionZones_.clear();
}

// Returns a copy of the map, which the caller can walk without the lock. The pointers still lead
// to the live zones, so an edit made later shows through them.
template <class F>
typename CloudZoneProcessor<F>::ZoneMap CloudZoneProcessor<F>::exclusionZones() const {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    return exclusionZones_;
}

template <class F>
typename CloudZoneProcessor<F>::ZoneMap CloudZoneProcessor<F>::inclusionZones() const {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    return inclusionZones_;
}

// Replaces one kind of zone with what its section holds. A missing "enabled" key counts as true,
// and of two zones with the same id the first read stays.
template <class F>
void CloudZoneProcessor<F>::loadSection(SettingsManager& settings, const std::string& section, int type) {
    if (!settings.exists(section)) {
        return;  // that kind's zones and flag stay as they were
    }
    if (type == exclusion) {
        clearAllExclusionZones();
    } else {
        clearAllInclusionZones();
    }
    // From here on keys are read relative to the section, which is why the existence check comes
    // before it.
    utils::SettingsPathManager node(settings, section);
    const bool enabled = settings.get<bool>("enabled", true);
    (type == exclusion ? exclusionEnabled_ : inclusionEnabled_).store(enabled);
    const int count = settings.getChildCount("Zone3d");
    for (int index = 0; index < count; ++index) {
        addExclusionOrInclusionZone(type, std::make_shared<Zone3dPellin>(settings, index));
    }
}

template <class F>
void CloudZoneProcessor<F>::load(SettingsManager& settings) {
    loadSection(settings, "ExclusionZones", exclusion);
    loadSection(settings, "InclusionZones", inclusion);
}

// Writes one kind of zone, in the order of the ids. The caller holds the zone mutex.
template <class F>
void CloudZoneProcessor<F>::saveSection(SettingsManager& settings, const std::string& section, const ZoneMap& zones,
                                        bool enabled) {
    // The old section goes first, or zones removed since would survive: saving two zones over
    // three would leave the third to be loaded again.
    settings.deleteChild(section);
    utils::SettingsPathManager node(settings, section);
    settings.set<bool>("enabled", enabled);
    int index = 0;
    for (const auto& entry : zones) {
        entry.second->save(settings, index++);
    }
}

// A selector other than the three known values writes nothing.
template <class F>
void CloudZoneProcessor<F>::save(SettingsManager& settings, int selector) {
    std::lock_guard<std::mutex> lock(zoneMutex_);
    if (selector == saveExclusion || selector == saveBoth) {
        saveSection(settings, "ExclusionZones", exclusionZones_, exclusionEnabled_.load());
    }
    if (selector == saveInclusion || selector == saveBoth) {
        saveSection(settings, "InclusionZones", inclusionZones_, inclusionEnabled_.load());
    }
}

template <class F>
void CloudZoneProcessor<F>::mark(Cloud& cloud) {
    // Both switches are read once, so one cloud is judged by the same state from its first point
    // to its last.
    const bool inclusionOn = inclusionEnabled_.load();
    const bool exclusionOn = exclusionEnabled_.load();
    if (!inclusionOn && !exclusionOn) {
        return;
    }
    using Target = ytl::Cart<float, F>;
    const std::string& sensor = static_cast<const ytl::SensorID&>(cloud);
    // Held to the end of the pass, so calls that change the zone maps wait until this cloud is
    // done.
    std::lock_guard<std::mutex> lock(zoneMutex_);
    // Inclusion counts only with zones present; with none of them enabled every point is inside.
    const bool testInclusion = inclusionOn && !inclusionZones_.empty() && anyEnabled(inclusionZones_);
    const std::vector<ZoneProbe> including =
        testInclusion ? probesOf(inclusionZones_, nullptr) : std::vector<ZoneProbe>{};
    const std::vector<ZoneProbe> excluding =
        exclusionOn ? probesOf(exclusionZones_, &sensor) : std::vector<ZoneProbe>{};
    // Leaving before the mutable slice is requested spares the classification column a copy when
    // it is shared and there is nothing to mark.
    if (!testInclusion && excluding.empty()) {
        return;
    }
    const ytl::Slice<Target>& points = cloud.template getSlice<Target>();
    ytl::MutableSlice<pellin::PointClassification>& classes =
        cloud.template getMutableSlice<pellin::PointClassification>();
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Target& p = points[i];
        // Invalid points keep their class; with inclusion on they would otherwise be tested by
        // meaningless coordinates.
        if (p.isInvalid()) {
            continue;
        }
        const double x = p.x;
        const double y = p.y;
        const double z = p.z;
        // Exclusion wins over inclusion. With an inclusion zone over x 0 to 10 and an exclusion
        // zone over x 5 to 6, a point at x = 3 stays, while those at 5.5 and 12 are marked.
        if ((testInclusion && !anyContains(including, x, y, z)) || anyContains(excluding, x, y, z)) {
            classes[i].add(pellin::PointClassification::excluded());
        }
    }
}

// Without a subscriber the cloud is dropped unmarked, which saves the whole pass.
template <class F>
void CloudZoneProcessor<F>::slot(Cloud cloud) {
    if (this->connectionCount() == 0) {
        return;
    }
    mark(cloud);
    this->produce(std::move(cloud));
}

// The member definitions live in this source file, so a frame must be in the list for its
// processor to be instantiated here.
#define VARNELLO_CLOUD_ZONE_PROCESSOR(F) template class CloudZoneProcessor<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLOUD_ZONE_PROCESSOR)
#undef VARNELLO_CLOUD_ZONE_PROCESSOR

}  // namespace varnello::filter::detection
