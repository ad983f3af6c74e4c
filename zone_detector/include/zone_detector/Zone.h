#pragma once

#include <logging_manager/LoggedComponent.h>

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <memory>
#include <string>

namespace varnello {

class SettingsManager;

namespace filter {
namespace detection {

using PointXY = boost::geometry::model::d2::point_xy<double>;
// The zone's own outline: declared clockwise and open, kept in the order it was given.
using ZonePolygon = boost::geometry::model::polygon<PointXY, true, false>;
// An object's footprint as callers pass it: clockwise and closed.
using FootprintPolygon = boost::geometry::model::polygon<PointXY>;
using Box = boost::geometry::model::box<PointXY>;

// A point of the ground plane, in metres.
class Point {
public:
    Point() = default;
    Point(double x, double y) : x_(x), y_(y) {}

    void set(double x, double y) {
        x_ = x;
        y_ = y;
    }
    double x() const { return x_; }
    double y() const { return y_; }

private:
    double x_ = 0.0;
    double y_ = 0.0;
};

// A named planar shape that answers containment and intersection questions about points and
// object footprints, and reads and writes itself at the settings store's current node.
// A zone carries no lock: its owners serialise access.
class Zone : public LoggedComponent {
public:
    explicit Zone(const std::string& name) : name_(name) {}
    ~Zone() override = default;

    virtual std::shared_ptr<Zone> makeCopy() const = 0;
    virtual bool within(const FootprintPolygon& footprint) const = 0;
    virtual bool within(const Point& point) const = 0;
    virtual bool intersects(const FootprintPolygon& footprint) const = 0;
    virtual bool overlaps(const FootprintPolygon& footprint) const = 0;
    virtual double area() const = 0;
    virtual Box envelope() const = 0;
    // Both read and write at the current settings node. A required key that is missing raises the
    // store's exception; the settings cursor is restored on the way out.
    virtual void save(SettingsManager& settings) const = 0;
    virtual void load(SettingsManager& settings) = 0;
    virtual const std::string& type() const = 0;

    std::string& name() { return name_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
