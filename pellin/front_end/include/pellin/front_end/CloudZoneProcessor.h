#pragma once

#include <pellin/front_end/FrontEndClouds.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::filter::detection {
class Zone;
class Zone3dPellin;
}  // namespace varnello::filter::detection

namespace varnello::filter::detection {

/// Marks, in a world cloud, every point outside the enabled inclusion zones or inside an enabled
/// exclusion zone that applies to the cloud's sensor, by adding PointClassification::excluded();
/// removes nothing. Loads and saves both zone lists and edits them for the API.
///
/// Threading: the slot runs on the static cloud pipeline's worker; edits, load and save on API
/// threads. The zone mutex guards both maps; the slot holds it once for the whole cloud. A zone
/// object may be held by several processors (one per LiDAR), so its fields are guarded by the
/// zone's own mutex: edits change them in one step and the slot reads each zone once per cloud
/// through a snapshot, so an edit applies between clouds, never inside one. The enabled
/// flags are atomics read once per cloud. The cloud is emitted after the mutex is released.
/// Failure: settings and zone-construction errors leave load; edits report absence and duplicates
/// through their results only.
template <class F>
class CloudZoneProcessor : public ytl::Producer<pellin::modules::WorldCloud<F>>, public LoggedComponent {
public:
    using Cloud = pellin::modules::WorldCloud<F>;
    using ZoneMap = std::map<boost::uuids::uuid, std::shared_ptr<Zone3dPellin>>;
    enum ZoneType { exclusion = 0, inclusion = 1 };
    /// The save selector: the zone types and both.
    enum SaveSelector { saveExclusion = 0, saveInclusion = 1, saveBoth = 2 };

    CloudZoneProcessor();
    ~CloudZoneProcessor() override;

    bool addExclusionZone(std::shared_ptr<Zone3dPellin> zone);
    bool addInclusionZone(std::shared_ptr<Zone3dPellin> zone);
    bool editExclusionZone(std::shared_ptr<Zone> footprint, double zMin, double zMax, bool enabled,
                           const std::vector<std::string>& sensors, const boost::uuids::uuid& id);
    bool editInclusionZone(std::shared_ptr<Zone> footprint, double zMin, double zMax, bool enabled,
                           const boost::uuids::uuid& id);
    void removeExclusionZone(const boost::uuids::uuid& id);
    void removeInclusionZone(const boost::uuids::uuid& id);
    void clearAllExclusionZones();
    void clearAllInclusionZones();

    virtual void load(SettingsManager& settings);
    virtual void save(SettingsManager& settings, int selector);

    ZoneMap exclusionZones() const;
    ZoneMap inclusionZones() const;
    bool exclusionZonesEnabled() const { return exclusionEnabled_.load(); }
    bool inclusionZonesEnabled() const { return inclusionEnabled_.load(); }
    void setExclusionZonesEnabled(bool enabled) { exclusionEnabled_.store(enabled); }
    void setInclusionZonesEnabled(bool enabled) { inclusionEnabled_.store(enabled); }

    void slot(Cloud cloud);
    /// The marking of slot without the emission (also when nobody listens).
    void mark(Cloud& cloud);

    using ytl::Producer<Cloud>::connectionCount;

private:
    bool addExclusionOrInclusionZone(int type, std::shared_ptr<Zone3dPellin> zone);
    bool editExclusionOrInclusionZone(int type, std::shared_ptr<Zone> footprint, double zMin, double zMax, bool enabled,
                                      const std::optional<std::vector<std::string>>& sensors,
                                      const boost::uuids::uuid& id);
    void removeExclusionOrInclusionZone(int type, const boost::uuids::uuid& id);
    ZoneMap* mapOf(int type);
    void loadSection(SettingsManager& settings, const std::string& section, int type);
    void saveSection(SettingsManager& settings, const std::string& section, const ZoneMap& zones, bool enabled);

    ZoneMap exclusionZones_;
    ZoneMap inclusionZones_;
    mutable std::mutex zoneMutex_;
    std::atomic<bool> exclusionEnabled_{true};
    std::atomic<bool> inclusionEnabled_{true};
};

#define VARNELLO_CLOUD_ZONE_PROCESSOR(F) extern template class CloudZoneProcessor<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLOUD_ZONE_PROCESSOR)
#undef VARNELLO_CLOUD_ZONE_PROCESSOR

}  // namespace varnello::filter::detection
