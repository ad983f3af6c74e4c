/*
 * Gives a 2-D zone a height range and handles its loading, saving and hit tests. Zone3dBase checks
 * the heights first and then asks its footprint, which may be missing; loadFootprint picks the
 * footprint's class from the "shape" setting. Zone3dPellin adds an id, an enabled flag and a set
 * of sensors, guarded by fieldMutex_. Threads that share such a zone change it through edit and
 * read it through snapshot, which see or replace several fields under one lock. Its load and save
 * do not take the lock, so they need the zone to themselves.
 */
#include <zone_detector/Zone3d.h>

#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>

#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cctype>
#include <sstream>

namespace varnello {
namespace filter {
namespace detection {

using utils::SettingsPathManager;

namespace {

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += name + " ";
    }
    return text;
}

}  // namespace

Zone3dBase::Zone3dBase(std::shared_ptr<Zone> zone2d, double zMin, double zMax)
    : Zone3dBase("Zone3dBase", std::move(zone2d), zMin, zMax) {}

Zone3dBase::Zone3dBase(const std::string& loggerName, std::shared_ptr<Zone> zone2d, double zMin, double zMax)
    : LoggedComponent(loggerName), zone2d_(std::move(zone2d)), zMin_(zMin), zMax_(zMax) {}

// A null pointer leaves the present footprint in place; edit relies on this to change the heights
// alone.
void Zone3dBase::setZone2d(std::shared_ptr<Zone> zone2d) {
    if (zone2d) {
        zone2d_ = std::move(zone2d);
    }
}

// The name is stored in the footprint, so a zone without one has an empty name and setName has no
// effect on it.
std::string Zone3dBase::getName() const { return zone2d_ ? zone2d_->name() : std::string(); }

void Zone3dBase::setName(const std::string& name) {
    if (zone2d_) {
        zone2d_->setName(name);
    }
}

// Both ends must lie in the range, limits included. With limits 0 and 2, heights 0.5 to 1.5 pass
// and 1 to 3 fail.
bool Zone3dBase::heightsContain(double zLow, double zHigh) const {
    return zMin_ <= zLow && zLow <= zMax_ && zMin_ <= zHigh && zHigh <= zMax_;
}

bool Zone3dBase::within(double x, double y, double z) const {
    // The footprint pointer must be tested before the call through it; the cheap height test
    // spares the geometry work.
    return zMin_ <= z && z <= zMax_ && zone2d_ && zone2d_->within(Point(x, y));
}

bool Zone3dBase::within(const FootprintPolygon& footprint, float zLow, float zHigh) const {
    return heightsContain(zLow, zHigh) && zone2d_ && zone2d_->within(footprint);
}

bool Zone3dBase::overlaps(const FootprintPolygon& footprint, float zLow, float zHigh) const {
    // The whole height range has to fit here too, unlike in intersects, where it is enough that
    // the ranges meet.
    return heightsContain(zLow, zHigh) && zone2d_ && zone2d_->overlaps(footprint);
}

bool Zone3dBase::intersects(const FootprintPolygon& footprint, float zLow, float zHigh) const {
    // With limits 0 and 2, heights 1 to 3 meet the zone, since 2 >= 1 and 3 >= 0; ranges that just
    // touch also count.
    const bool heightsMeet = zMax_ >= static_cast<double>(zLow) && static_cast<double>(zHigh) >= zMin_;
    return heightsMeet && zone2d_ && zone2d_->intersects(footprint);
}

// Reads name and shape at the zone's own node; the footprint's constructor then enters its child
// node. With an unknown shape the present footprint stays, so a newly made zone ends up without
// one.
void Zone3dBase::loadFootprint(SettingsManager& settings) {
    const std::string name = settings.get<std::string>("name");
    const std::string shape = asciiLowerCase(settings.get<std::string>("shape"));
    if (shape == Polygon::TYPE_NAME) {
        zone2d_ = std::make_shared<Polygon>(name, settings);
    } else if (shape == Sector::TYPE_NAME) {
        zone2d_ = std::make_shared<Sector>(name, settings);
    } else if (shape == Rectangle::TYPE_NAME) {
        zone2d_ = std::make_shared<Rectangle>(name, settings);
    } else {
        logger.warnStream() << "Cannot load zone with invalid shape '" << shape << "'";
    }
}

void Zone3dBase::saveFootprint(SettingsManager& settings) const {
    // Needs a footprint; both save methods return before this call when there is none.
    settings.set<std::string>("name", zone2d_->name());
    zone2d_->save(settings);
}

void Zone3dBase::load(SettingsManager& settings) {
    loadFootprint(settings);
    // Missing heights fall back to the defaults here, whereas Zone3dPellin::load passes no
    // fallback.
    zMin_ = settings.get<double>("zMin", DEFAULT_Z_MIN);
    zMax_ = settings.get<double>("zMax", DEFAULT_Z_MAX);
}

void Zone3dBase::save(SettingsManager& settings) const {
    if (!hasFootprint()) {
        return;
    }
    saveFootprint(settings);
    settings.set<float>("zMin", static_cast<float>(zMin_));
    settings.set<float>("zMax", static_cast<float>(zMax_));
}

Zone3dPellin::Zone3dPellin(SettingsManager& settings, int index)
    : Zone3dBase("Zone3d", nullptr, DEFAULT_Z_MIN, DEFAULT_Z_MAX) {
    Zone3dPellin::load(settings, index);
}

Zone3dPellin::Zone3dPellin(std::shared_ptr<Zone> zone2d, double zMin, double zMax, const boost::uuids::uuid& id)
    : Zone3dBase("Zone3d", std::move(zone2d), zMin, zMax), id_(id) {}

// The base starts with placeholder values because the other zone's fields may be read only once
// its mutex is held. The new object has its own mutex and needs no lock yet, as no other thread
// knows it.
Zone3dPellin::Zone3dPellin(const Zone3dPellin& other) : Zone3dBase("Zone3d", nullptr, DEFAULT_Z_MIN, DEFAULT_Z_MAX) {
    std::lock_guard<std::mutex> lock(other.fieldMutex_);
    copyFieldsOf(other);
}

Zone3dPellin& Zone3dPellin::operator=(const Zone3dPellin& other) {
    // Without this test, assigning a zone to itself would lock the same mutex twice.
    if (this != &other) {
        // Takes both mutexes without risk of deadlock when two threads assign a pair of zones to
        // each other.
        std::scoped_lock lock(fieldMutex_, other.fieldMutex_);
        copyFieldsOf(other);
    }
    return *this;
}

// The caller must already hold the other zone's mutex; this method does not lock.
void Zone3dPellin::copyFieldsOf(const Zone3dPellin& other) {
    Zone3dBase::operator=(other);
    id_ = other.id_;
    enabled_ = other.enabled_;
    specificSensors_ = other.specificSensors_;
}

bool Zone3dPellin::enabled() const {
    std::lock_guard<std::mutex> lock(fieldMutex_);
    return enabled_;
}

void Zone3dPellin::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(fieldMutex_);
    enabled_ = enabled;
}

// Returns a copy made under the lock, so the caller can go through it while another thread
// replaces the set.
std::set<std::string> Zone3dPellin::getSpecificSensors() const {
    std::lock_guard<std::mutex> lock(fieldMutex_);
    return specificSensors_;
}

void Zone3dPellin::setSpecificSensors(const std::vector<std::string>& sensors) {
    // Duplicate names collapse in the set. It and the log text are prepared before locking to keep
    // the locked part short.
    std::set<std::string> replaced(sensors.begin(), sensors.end());
    const std::string after = joined(replaced);
    {
        std::lock_guard<std::mutex> lock(fieldMutex_);
        specificSensors_.swap(replaced);
    }
    // After the swap, replaced holds the previous sensors, which is why it supplies the "before"
    // line.
    logger.debugStream() << "Exclusion sensors before setting: " << joined(replaced);
    logger.debugStream() << "Exclusion sensors after setting: " << after;
}

// Applies the changes under one lock, so snapshot cannot see new heights with an old footprint. No
// sensor list keeps the present set, while an empty list clears it and makes the zone apply to
// every sensor.
void Zone3dPellin::edit(std::shared_ptr<Zone> zone2d, double zMin, double zMax, bool enabled,
                        const std::optional<std::vector<std::string>>& sensors) {
    std::optional<std::set<std::string>> replaced;
    if (sensors) {
        replaced.emplace(sensors->begin(), sensors->end());
    }
    std::lock_guard<std::mutex> lock(fieldMutex_);
    setZone2d(std::move(zone2d));
    setZMin(zMin);
    setZMax(zMax);
    enabled_ = enabled;
    if (replaced) {
        // The old set ends up in replaced, which was declared before the lock and is therefore
        // destroyed after the mutex is released.
        specificSensors_.swap(*replaced);
    }
}

Zone3dPellin::Snapshot Zone3dPellin::snapshot(const std::string* sensor) const {
    std::lock_guard<std::mutex> lock(fieldMutex_);
    Snapshot state;
    state.footprint = getZone2d();
    state.zMin = getZMin();
    state.zMax = getZMax();
    state.enabled = enabled_;
    // A null sensor means no filtering by sensor, and an empty set applies to every one. If the
    // set holds just "A", asking for "B" gives false.
    state.appliesToSensor = sensor == nullptr || specificSensors_.empty() || specificSensors_.count(*sensor) != 0;
    return state;
}

void Zone3dPellin::load(SettingsManager& settings, int index) {
    SettingsPathManager node(settings, "Zone3d", index);
    enabled_ = settings.get<bool>("enabled", true);
    // Text that is not a uuid makes lexical_cast throw. A nil id is replaced by a random one,
    // which the next save writes out.
    const auto parsed = boost::lexical_cast<boost::uuids::uuid>(settings.get<std::string>("id"));
    id_ = parsed.is_nil() ? boost::uuids::random_generator()() : parsed;
    // Cleared even when there is no Sensors node, so the zone then applies to every sensor and not
    // to those of an earlier load.
    specificSensors_.clear();
    if (settings.exists("Sensors")) {
        SettingsPathManager sensors(settings, "Sensors", -1);
        for (int i = 0; i < settings.getChildCount("lidar"); ++i) {
            specificSensors_.insert(settings.getAtIndex<std::string>("lidar", i));
        }
    }
    // The Sensors path ended with its block, so name, shape and heights are read at the Zone3d
    // node again.
    loadFootprint(settings);
    setZMin(settings.get<double>("zMin"));
    setZMax(settings.get<double>("zMax"));
}

void Zone3dPellin::save(SettingsManager& settings, int index) {
    // Tested before the path enters the Zone3d node, because saveFootprint cannot work without a
    // footprint.
    if (!hasFootprint()) {
        logger.warnStream() << "Zone3d " << id_ << " has no footprint and is not saved";
        return;
    }
    SettingsPathManager node(settings, "Zone3d", index);
    settings.set<bool>("enabled", enabled_);
    settings.set<std::string>("id", boost::uuids::to_string(id_));
    saveFootprint(settings);
    settings.set<double>("zMin", getZMin());
    settings.set<double>("zMax", getZMax());
    if (!specificSensors_.empty()) {
        SettingsPathManager sensors(settings, "Sensors", -1);
        for (const std::string& name : specificSensors_) {
            // Uses add, not set, so that several sensors become several "lidar" entries, which
            // load reads by index.
            settings.add<std::string>("lidar", name);
        }
    }
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
