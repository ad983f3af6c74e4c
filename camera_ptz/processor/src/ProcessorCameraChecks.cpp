// The checks of the camera-editing commands: mandatory keys and the field-of-view zone. Plain
// functions over values; each refusal is a std::runtime_error with the reply's text.

#include <camera_ptz/processor/Processor.h>

#include <stdexcept>
#include <vector>

#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>

namespace ptz_camera {

namespace {

namespace detection = varnello::filter::detection;

// Each caller appends keys with a leading space, so an AddCamera without ip and password ends in
// "parameter(s): ip password". An empty list returns quietly.
void refuseMissing(const char* command, const std::string& missing) {
    if (!missing.empty()) {
        throw std::runtime_error(std::string("ERROR ") + command + " missing mandatory parameter(s):" + missing);
    }
}

// NaN counts as different from 0 and from the other point: the comparisons below are false for it.
bool atOrigin(const detection::Point& point) { return point.x() == 0.0 && point.y() == 0.0; }

void checkPolygon(const detection::Polygon& polygon) {
    std::vector<detection::Point> points;
    polygon.getPolygon(points);
    const std::string prefix = "ERROR polygon validation failed - number of points:" + std::to_string(points.size());
    if (points.size() < static_cast<std::size_t>(detection::Polygon::MIN_NUM_POLYGON_SIDES)) {
        throw std::runtime_error(prefix + " is less than minimum number of points:" +
                                 std::to_string(detection::Polygon::MIN_NUM_POLYGON_SIDES));
    }
    // One point off the origin is enough to accept the polygon: (0,0), (0,0), (5,0) passes this
    // loop, and only a polygon with all its points at the origin reaches the throw.
    for (const detection::Point& point : points) {
        if (!atOrigin(point)) {
            return;
        }
    }
    throw std::runtime_error(prefix + " all polygon points are zeros");
}

void checkSector(const detection::Sector& sector) {
    double start = 0.0;
    double end = 0.0;
    double radius = 0.0;
    sector.getSector(start, end, radius);
    // All three values must be exactly zero to be refused; start 0, end 90, radius 0 passes.
    if (start == 0.0 && end == 0.0 && radius == 0.0) {
        throw std::runtime_error("ERROR sector validation failed - all parameters are zeros");
    }
}

void checkRectangle(const detection::Rectangle& rectangle) {
    std::vector<detection::Point> corners;
    double rotation = 0.0;
    rectangle.getRectangle(corners, rotation);
    // The size test comes first and keeps the indexing in range. Only identical corners are
    // refused: (1,1) and (1,5) share an x but differ in y, so they pass.
    if (corners.size() == 2 && corners[0].x() == corners[1].x() && corners[0].y() == corners[1].y()) {
        throw std::runtime_error("ERROR rectangle validation failed - both rectangle points are the same");
    }
}

}  // namespace

// All four keys are looked at before anything is thrown, so one reply names every missing key. The
// zone is checked only once none is missing.
void validateAddCameraParameters(const CameraConfig& config) {
    std::string missing;
    for (const auto& key :
         {std::make_pair(" name", &config.name), std::make_pair(" ip", &config.ip),
          std::make_pair(" password", &config.password), std::make_pair(" user_name", &config.user_name)}) {
        if (key.second->empty()) {
            missing += key.first;
        }
    }
    refuseMissing("AddCamera", missing);
    validateFieldOfViewZone(config.fov);
}

// A key that is present but empty counts as missing, just like an absent one. Credentials are not
// demanded, and the zone is checked only when the edit carries one.
void validateEditCameraParameters(const varnello::json::JsonClientCameraConfig& json) {
    const varnello::json::JsonCameraConfig& c = json.config_;
    std::string missing;
    if (!c.is_name() || c.name().empty()) {
        missing += " name";
    }
    if (!c.is_ip() || c.ip().empty()) {
        missing += " ip";
    }
    refuseMissing("EditCamera", missing);
    if (c.is_fov()) {
        validateFieldOfViewZone(c.fov());
    }
}

// A null zone means none was given and is accepted. The type name picks the check, and any other
// type passes without one. The casts are to references, so a zone whose class does not match its
// type name throws std::bad_cast instead of yielding null.
void validateFieldOfViewZone(const varnello::json::ZonePtr& zone) {
    if (!zone) {
        return;
    }
    const std::string& type = zone->type();
    if (type == detection::Rectangle::TYPE_NAME) {
        checkRectangle(dynamic_cast<const detection::Rectangle&>(*zone));
    } else if (type == detection::Polygon::TYPE_NAME) {
        checkPolygon(dynamic_cast<const detection::Polygon&>(*zone));
    } else if (type == detection::Sector::TYPE_NAME) {
        checkSector(dynamic_cast<const detection::Sector&>(*zone));
    }
}

}  // namespace ptz_camera
