#pragma once

#include <zone_detector/Zone.h>

#include <vector>

namespace varnello {
namespace filter {
namespace detection {

// A polygonal zone. The outline keeps the vertices in the order given, also when they run
// counterclockwise (the signed area then is negative); the relations are evaluated on a
// clockwise copy, because the geometry library trusts the declared order.
class Polygon : public Zone {
public:
    static const std::string TYPE_NAME;
    static constexpr int MIN_NUM_POLYGON_SIDES = 3;
    static constexpr int MAX_NUM_POLYGON_SIDES = 16;

    explicit Polygon(const std::string& name);
    Polygon(const std::string& name, SettingsManager& settings);
    Polygon(const std::string& name, const std::vector<Point>& points);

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

    // Appends the outline's vertices in order (the vector is not cleared).
    void getPolygon(std::vector<Point>& points) const;

protected:
    // Replaces the outline; the oriented copy follows it.
    void assignOutline(const std::vector<PointXY>& vertices);
    const ZonePolygon& outline() const { return polygon_; }

private:
    ZonePolygon polygon_;
    ZonePolygon clockwise_;  // the outline in clockwise order, for the relations
};

// A rectangle from two opposite corners, turned counterclockwise by `rotation` degrees about its
// centre. A wrong number of corners leaves the outline empty (the zone then contains nothing).
class Rectangle : public Polygon {
public:
    static const std::string TYPE_NAME;

    Rectangle(const std::string& name, SettingsManager& settings);
    Rectangle(const std::string& name, const std::vector<Point>& corners, double rotation);

    std::shared_ptr<Zone> makeCopy() const override;
    void save(SettingsManager& settings) const override;
    void load(SettingsManager& settings) override;
    const std::string& type() const override { return TYPE_NAME; }

    // Appends the first and second corner and reports the rotation in degrees.
    void getRectangle(std::vector<Point>& corners, double& rotation) const;

private:
    void setPolygonCorners();

    Point firstCorner_;
    Point secondCorner_;
    double rotation_ = 0.0;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
