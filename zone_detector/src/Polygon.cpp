/*
 * Implements zone outlines as rings of vertices, with a rectangle as an outline computed from two
 * corners and a rotation. Every change of outline goes through assignOutline, which keeps two
 * rings in step: polygon_ holds the vertices in the order given, for saving and copying, and
 * clockwise_ holds them in the order the geometry relations need. The relation tests use
 * clockwise_ and answer false for fewer than three vertices. A rectangle keeps its unturned
 * corners as its real state and derives the ring from them, so loading or building it must end in
 * setPolygonCorners.
 */
#include <zone_detector/Polygon.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/envelope.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/algorithms/overlaps.hpp>
#include <boost/geometry/algorithms/within.hpp>

#include <algorithm>
#include <cmath>

namespace varnello {
namespace filter {
namespace detection {

namespace bg = boost::geometry;
using utils::SettingsPathManager;

const std::string Polygon::TYPE_NAME = "polygon";
const std::string Rectangle::TYPE_NAME = "rectangle";

namespace {

// Fewer vertices than a triangle enclose nothing; the geometry library's relations are not
// defined for such rings.
bool enclosesArea(const ZonePolygon& polygon) { return polygon.outer().size() >= 3; }

std::vector<PointXY> toVertices(const std::vector<Point>& points) {
    std::vector<PointXY> vertices;
    vertices.reserve(points.size());
    for (const Point& p : points) {
        vertices.emplace_back(p.x(), p.y());
    }
    return vertices;
}

// The path object has to live until both reads are done, because "x" and "y" are looked up
// relative to the Point node it enters.
Point readPoint(SettingsManager& settings, int index) {
    SettingsPathManager point(settings, "Point", index);
    const double y = settings.get<double>("y");
    const double x = settings.get<double>("x");
    return Point(x, y);
}

// T is the type written to the settings: polygon vertices are narrowed to float, while rectangle
// corners stay double.
template <typename T>
void writePoint(SettingsManager& settings, int index, double x, double y) {
    SettingsPathManager point(settings, "Point", index);
    settings.set<T>("x", static_cast<T>(x));
    settings.set<T>("y", static_cast<T>(y));
}

}  // namespace

Polygon::Polygon(const std::string& name) : Zone(name) {}

Polygon::Polygon(const std::string& name, SettingsManager& settings) : Zone(name) { Polygon::load(settings); }

Polygon::Polygon(const std::string& name, const std::vector<Point>& points) : Zone(name) {
    assignOutline(toVertices(points));
}

// Sets both rings from one vertex list. For (0,0), (1,0), (1,1), (0,1) the area is -1, so
// clockwise_ is turned round to (0,1), (1,1), (1,0), (0,0) while polygon_ keeps the caller's
// order.
void Polygon::assignOutline(const std::vector<PointXY>& vertices) {
    polygon_.clear();
    polygon_.outer().assign(vertices.begin(), vertices.end());
    clockwise_ = polygon_;
    // With the declared clockwise order a counterclockwise ring has a negative area.
    if (bg::area(polygon_) < 0.0) {
        std::reverse(clockwise_.outer().begin(), clockwise_.outer().end());
    }
}

// Rebuilds from the vertices in their original order; the constructor derives the clockwise ring
// again.
std::shared_ptr<Zone> Polygon::makeCopy() const {
    std::vector<Point> points;
    getPolygon(points);
    return std::make_shared<Polygon>(name(), points);
}

bool Polygon::within(const FootprintPolygon& footprint) const {
    return enclosesArea(clockwise_) && bg::within(footprint, clockwise_);
}

// Boost does not count a point on the border as within the polygon.
bool Polygon::within(const Point& point) const {
    return enclosesArea(clockwise_) && bg::within(PointXY(point.x(), point.y()), clockwise_);
}

// Also true when one shape lies wholly inside the other or they just touch.
bool Polygon::intersects(const FootprintPolygon& footprint) const {
    return enclosesArea(clockwise_) && bg::intersects(footprint, clockwise_);
}

// Stricter than intersects: the two must share area and each must reach outside the other, so a
// footprint wholly inside the zone gives false.
bool Polygon::overlaps(const FootprintPolygon& footprint) const {
    return enclosesArea(clockwise_) && bg::overlaps(footprint, clockwise_);
}

double Polygon::area() const { return bg::area(polygon_); }

Box Polygon::envelope() const { return bg::return_envelope<Box>(polygon_); }

// Appends to points without clearing it, so the caller passes an empty vector to get just this
// outline.
void Polygon::getPolygon(std::vector<Point>& points) const {
    for (const PointXY& p : polygon_.outer()) {
        points.emplace_back(p.x(), p.y());
    }
}

void Polygon::load(SettingsManager& settings) {
    SettingsPathManager node(settings, "Polygon", -1);
    std::vector<PointXY> vertices;
    // Empties the old outline first, so a failure at the first point leaves no vertices from
    // before.
    assignOutline(vertices);
    for (int i = 0; i < settings.getChildCount("Point"); ++i) {
        const Point p = readPoint(settings, i);
        vertices.emplace_back(p.x(), p.y());
        // A failure later on keeps the vertices read so far.
        assignOutline(vertices);
    }
}

void Polygon::save(SettingsManager& settings) const {
    // The shape goes beside the Polygon node, not into it, because the loader reads it there to
    // choose the class before that node is entered.
    settings.set<std::string>("shape", type());
    SettingsPathManager node(settings, "Polygon", -1);
    int index = 0;
    for (const PointXY& p : polygon_.outer()) {
        writePoint<float>(settings, index++, p.x(), p.y());
    }
}

// The base constructor that takes just a name leaves the outline empty; Rectangle::load then fills
// it.
Rectangle::Rectangle(const std::string& name, SettingsManager& settings) : Polygon(name) { Rectangle::load(settings); }

Rectangle::Rectangle(const std::string& name, const std::vector<Point>& corners, double rotation) : Polygon(name) {
    // With a wrong number of corners the object still exists, but its outline stays empty and its
    // relation tests answer false.
    if (corners.size() != 2) {
        logger.errorStream() << "Invalid rectangle inputs of corners size " << corners.size();
        return;
    }
    firstCorner_ = corners[0];
    secondCorner_ = corners[1];
    rotation_ = rotation;
    setPolygonCorners();
}

// Turns the corners about the middle of the rectangle. For corners (0,0) and (4,2) and a rotation
// of 90, the centre is (2,1) and phi about 1.5708, so (0,0) moves to (3,-1) and (4,2) to (1,3).
void Rectangle::setPolygonCorners() {
    const double cx = (firstCorner_.x() + secondCorner_.x()) / 2.0;
    const double cy = (firstCorner_.y() + secondCorner_.y()) / 2.0;
    const double phi = rotation_ * 0.017453292519943295;
    const double c = std::cos(phi);
    const double s = std::sin(phi);
    auto turn = [&](double x, double y) {
        const double dx = x - cx;
        const double dy = y - cy;
        return PointXY(cx + c * dx - s * dy, cy + s * dx + c * dy);
    };
    const double x1 = firstCorner_.x(), y1 = firstCorner_.y();
    const double x2 = secondCorner_.x(), y2 = secondCorner_.y();
    // Neighbouring corners differ in one coordinate before the turn, which keeps the ring from
    // crossing itself. Its direction depends on which corners were given; assignOutline deals with
    // that.
    assignOutline({turn(x1, y1), turn(x1, y2), turn(x2, y2), turn(x2, y1)});
}

std::shared_ptr<Zone> Rectangle::makeCopy() const {
    // Passes the unturned corners with the rotation; passing the turned outline would apply the
    // rotation twice.
    return std::make_shared<Rectangle>(name(), std::vector<Point>{firstCorner_, secondCorner_}, rotation_);
}

void Rectangle::getRectangle(std::vector<Point>& corners, double& rotation) const {
    corners.push_back(firstCorner_);
    corners.push_back(secondCorner_);
    rotation = rotation_;
}

void Rectangle::load(SettingsManager& settings) {
    SettingsPathManager node(settings, "Rectangle", -1);
    // Cleared before anything is read, so a node with a wrong number of points leaves an empty
    // outline and not the previous one.
    assignOutline({});
    rotation_ = settings.get<double>("rotation");
    const int n = settings.getChildCount("Point");
    if (n != 2) {
        logger.errorStream() << "Rectangle defined from file must have two points but has " << n;
        return;
    }
    firstCorner_ = readPoint(settings, 0);
    secondCorner_ = readPoint(settings, 1);
    setPolygonCorners();
}

void Rectangle::save(SettingsManager& settings) const {
    settings.set<std::string>("shape", type());
    SettingsPathManager node(settings, "Rectangle", -1);
    settings.set<double>("rotation", rotation_);
    // Corners are stored unturned, and load applies the stored rotation again.
    writePoint<double>(settings, 0, firstCorner_.x(), firstCorner_.y());
    writePoint<double>(settings, 1, secondCorner_.x(), secondCorner_.y());
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
