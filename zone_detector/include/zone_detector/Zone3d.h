#pragma once

#include <zone_detector/Zone.h>

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varnello {
namespace filter {
namespace detection {

// A planar footprint extruded between two heights (metres along world z, bounds inclusive).
// Copies share the footprint object. A zone without a footprint (none given, or a settings node
// with an unknown shape) contains, meets and overlaps nothing. No lock: one user at a time.
class Zone3dBase : public LoggedComponent {
public:
    static constexpr float DEFAULT_Z_MIN = 0.0f;
    static constexpr float DEFAULT_Z_MAX = 20.0f;

    explicit Zone3dBase(std::shared_ptr<Zone> zone2d = nullptr, double zMin = DEFAULT_Z_MIN,
                        double zMax = DEFAULT_Z_MAX);
    Zone3dBase(const Zone3dBase&) = default;
    Zone3dBase& operator=(const Zone3dBase&) = default;
    ~Zone3dBase() override = default;

    std::shared_ptr<const Zone> getZone2d() const { return zone2d_; }
    // A null pointer keeps the present footprint.
    void setZone2d(std::shared_ptr<Zone> zone2d);
    std::string getName() const;
    void setName(const std::string& name);
    double getZMin() const { return zMin_; }
    double getZMax() const { return zMax_; }
    void setZMin(double zMin) { zMin_ = zMin; }
    void setZMax(double zMax) { zMax_ = zMax; }
    double getHeight() const { return zMax_ - zMin_; }

    bool within(double x, double y, double z) const;
    // zLow and zHigh are the object's lowest and highest z; the height test runs first.
    bool within(const FootprintPolygon& footprint, float zLow, float zHigh) const;
    bool overlaps(const FootprintPolygon& footprint, float zLow, float zHigh) const;
    bool intersects(const FootprintPolygon& footprint, float zLow, float zHigh) const;

    // Read and write at the current settings node. A missing required key raises the store's
    // exception; the cursor is restored on the way out.
    virtual void load(SettingsManager& settings);
    virtual void save(SettingsManager& settings) const;

protected:
    Zone3dBase(const std::string& loggerName, std::shared_ptr<Zone> zone2d, double zMin, double zMax);
    // Reads "name" and "shape" and builds the footprint; an unknown shape keeps the present one.
    void loadFootprint(SettingsManager& settings);
    bool hasFootprint() const { return zone2d_ != nullptr; }
    void saveFootprint(SettingsManager& settings) const;

private:
    bool heightsContain(double zLow, double zHigh) const;

    std::shared_ptr<Zone> zone2d_;
    double zMin_ = DEFAULT_Z_MIN;
    double zMax_ = DEFAULT_Z_MAX;
};

// A 3-D zone with an identity, an enabled flag and the sensors it applies to (empty: every
// sensor). The zone does not apply the flag or the sensors itself; its users do.
//
// Threading: one zone object may be shared by users on several threads (every LiDAR's cloud zone
// processor holds the same one). `edit` and `snapshot` take the zone's own mutex, so a snapshot
// taken on one thread while another edits sees the whole state before or after the edit; the flag
// and sensor accessors take it too. The other accessors, load and save belong to one user at a
// time (the editor's side). The mutex is a leaf: nothing is called while it is held.
class Zone3dPellin : public Zone3dBase {
public:
    // What a user applying the zone reads at once: the footprint (null: contains nothing), the
    // heights, the flag and whether the zone applies to the sensor asked about.
    struct Snapshot {
        std::shared_ptr<const Zone> footprint;
        double zMin = DEFAULT_Z_MIN;
        double zMax = DEFAULT_Z_MAX;
        bool enabled = true;
        bool appliesToSensor = true;
    };

    // Loads the index-th "Zone3d" child of the current node.
    Zone3dPellin(SettingsManager& settings, int index);
    Zone3dPellin(std::shared_ptr<Zone> zone2d, double zMin, double zMax, const boost::uuids::uuid& id);
    Zone3dPellin(const Zone3dPellin& other);
    Zone3dPellin& operator=(const Zone3dPellin& other);

    // Zones are equal when their identities are.
    bool operator==(const Zone3dPellin& other) const { return id_ == other.id_; }

    const boost::uuids::uuid& getId() const { return id_; }
    bool enabled() const;
    void setEnabled(bool enabled);
    std::set<std::string> getSpecificSensors() const;
    void setSpecificSensors(const std::vector<std::string>& sensors);

    // Replaces footprint (a null one keeps the present footprint), heights, flag and, when given,
    // the sensors as one change.
    void edit(std::shared_ptr<Zone> zone2d, double zMin, double zMax, bool enabled,
              const std::optional<std::vector<std::string>>& sensors);
    // The state as one consistent reading; `sensor` null asks about no sensor (appliesToSensor true).
    Snapshot snapshot(const std::string* sensor) const;

    using Zone3dBase::load;
    using Zone3dBase::save;
    // A nil "id" asks for a fresh random identifier. A zone without a footprint is not saved
    // (its node could not be loaded again): a warning says so.
    virtual void load(SettingsManager& settings, int index);
    virtual void save(SettingsManager& settings, int index);

private:
    // The copy's work; the caller holds the mutexes involved.
    void copyFieldsOf(const Zone3dPellin& other);

    boost::uuids::uuid id_{};
    bool enabled_ = true;
    std::set<std::string> specificSensors_;
    mutable std::mutex fieldMutex_;  // guards the base's footprint and heights in edit/snapshot, and the two above
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
