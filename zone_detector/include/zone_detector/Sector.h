#pragma once

#include <zone_detector/Zone.h>

namespace varnello {
namespace filter {
namespace detection {

// The points within `radius` of `origin` whose direction runs counterclockwise from the start
// angle to the end angle (radians, kept in [-pi, pi)); angles closer than 1e-4 mean the full disc.
// The origin is set at run time only: settings neither hold nor restore it.
class Sector : public Zone {
public:
    static const std::string TYPE_NAME;

    Sector(const std::string& name, SettingsManager& settings);
    Sector(const std::string& name, double startAngle, double endAngle, double radius);
    Sector(const std::string& name, double startAngle, double endAngle, double radius, const Point& origin);

    std::shared_ptr<Zone> makeCopy() const override;
    bool within(const FootprintPolygon& footprint) const override;
    bool within(const Point& point) const override;
    bool intersects(const FootprintPolygon& footprint) const override;
    bool overlaps(const FootprintPolygon& footprint) const override;
    double area() const override;
    Box envelope() const override;
    void save(SettingsManager& settings) const override;
    void load(SettingsManager& settings) override;
    const std::string& type() const override { return TYPE_NAME; }

    void getSector(double& startAngle, double& endAngle, double& radius) const;
    void setOrigin(double x, double y) { origin_.set(x, y); }

    // a mapped into [-pi, pi).
    static double normalizeAngle(double a);

private:
    void setAngles(double startAngle, double endAngle);
    bool fullDisc() const;
    double sweep() const;

    double radius_ = 0.0;
    double startAngle_ = 0.0;
    double endAngle_ = 0.0;
    Point origin_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
