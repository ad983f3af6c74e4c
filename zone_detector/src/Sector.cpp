/*
 * Describes a zone as a circular sector that runs counterclockwise from startAngle_ to endAngle_
 * around an origin. setAngles brings both angles into the range from -pi up to pi, the one atan2
 * reports, so the point test can compare them directly. Equal angles stand for the full disc, and
 * an end below the start means that the sector crosses the direction pi. The footprint tests build
 * on the point test and look at the vertices of the ring.
 */
#include <zone_detector/Sector.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <algorithm>
#include <cmath>

namespace varnello {
namespace filter {
namespace detection {

using utils::SettingsPathManager;

const std::string Sector::TYPE_NAME = "sector";

namespace {

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;
constexpr double FULL_DISC_TOLERANCE = 1e-4;

}  // namespace

// Counts whole turns from -pi and keeps the fraction. For 3*pi/2, u is 1.25, the fraction 0.25 and
// the result -pi/2; pi itself becomes -pi.
double Sector::normalizeAngle(double a) {
    const double u = (a + PI) / TWO_PI;
    return (u - std::floor(u)) * TWO_PI - PI;
}

Sector::Sector(const std::string& name, SettingsManager& settings) : Zone(name) { Sector::load(settings); }

Sector::Sector(const std::string& name, double startAngle, double endAngle, double radius)
    : Sector(name, startAngle, endAngle, radius, Point(0.0, 0.0)) {}

Sector::Sector(const std::string& name, double startAngle, double endAngle, double radius, const Point& origin)
    : Zone(name), radius_(radius), origin_(origin) {
    setAngles(startAngle, endAngle);
}

void Sector::setAngles(double startAngle, double endAngle) {
    startAngle_ = normalizeAngle(startAngle);
    endAngle_ = normalizeAngle(endAngle);
}

// Normalizing 0 and 2*pi gives the same angle up to rounding, hence a tolerance in place of an
// exact comparison.
bool Sector::fullDisc() const { return std::abs(startAngle_ - endAngle_) < FULL_DISC_TOLERANCE; }

// From pi/2 to -pi/2 the difference is -pi, which becomes a sweep of pi; equal angles give a full
// turn and not zero.
double Sector::sweep() const {
    const double difference = endAngle_ - startAngle_;
    return difference <= 0.0 ? difference + TWO_PI : difference;
}

std::shared_ptr<Zone> Sector::makeCopy() const {
    return std::make_shared<Sector>(name(), startAngle_, endAngle_, radius_);
}

bool Sector::within(const Point& point) const {
    const double dx = point.x() - origin_.x();
    const double dy = point.y() - origin_.y();
    // Comparing squares avoids a square root; a point exactly on the arc passes.
    if (dx * dx + dy * dy > radius_ * radius_) {
        return false;
    }
    // Has to come before the range test, which cannot describe a full turn when both limits are
    // the same angle.
    if (fullDisc()) {
        return true;
    }
    const double theta = std::atan2(dy, dx);
    // For a start of 3*pi/4 and an end of -3*pi/4 the range is the large part around direction 0.
    // A point at direction pi lies outside that range and therefore inside the sector.
    const double lo = std::min(startAngle_, endAngle_);
    const double hi = std::max(startAngle_, endAngle_);
    const bool inRange = lo <= theta && theta <= hi;
    // A sector whose end lies before its start wraps through +-pi: it is the complement.
    return endAngle_ > startAngle_ ? inRange : !inRange;
}

bool Sector::within(const FootprintPolygon& footprint) const {
    // A ring without vertices counts as within.
    return std::all_of(footprint.outer().begin(), footprint.outer().end(),
                       [this](const PointXY& p) { return within(Point(p.x(), p.y())); });
}

bool Sector::intersects(const FootprintPolygon& footprint) const {
    bool inside = false;
    bool outside = false;
    for (const PointXY& p : footprint.outer()) {
        (within(Point(p.x(), p.y())) ? inside : outside) = true;
    }
    return inside && outside;
}

bool Sector::overlaps(const FootprintPolygon& footprint) const { return intersects(footprint); }

double Sector::area() const { return 0.5 * sweep() * radius_ * radius_; }

// Works on the unit circle and scales at the end. The extremes can lie at the two arc ends, at the
// origin (the 0.0 entries) or where the arc crosses an axis. A sector from 0 to pi/2 with radius 2
// gives a box from (0,0) to (2,2).
Box Sector::envelope() const {
    const double arc = sweep();
    auto onArc = [&](double direction) {
        // Measures counterclockwise from the start, so an arc that wraps needs no case of its own.
        double rel = direction - startAngle_;
        if (rel < 0.0) {
            rel += TWO_PI;
        }
        return arc > rel;
    };
    const double cs = std::cos(startAngle_), ce = std::cos(endAngle_);
    const double ss = std::sin(startAngle_), se = std::sin(endAngle_);
    const double maxX = std::max({cs, ce, onArc(0.0) ? 1.0 : 0.0});
    const double maxY = std::max({ss, se, onArc(PI / 2.0) ? 1.0 : 0.0});
    const double minX = std::min({cs, ce, onArc(PI) ? -1.0 : 0.0});
    const double minY = std::min({ss, se, onArc(-PI / 2.0) ? -1.0 : 0.0});
    return Box(PointXY(origin_.x() + radius_ * minX, origin_.y() + radius_ * minY),
               PointXY(origin_.x() + radius_ * maxX, origin_.y() + radius_ * maxY));
}

void Sector::getSector(double& startAngle, double& endAngle, double& radius) const {
    startAngle = startAngle_;
    endAngle = endAngle_;
    radius = radius_;
}

void Sector::load(SettingsManager& settings) {
    SettingsPathManager node(settings, "Sector", -1);
    const double maxAngle = settings.get<double>("maxAngle");
    const double minAngle = settings.get<double>("minAngle");
    setAngles(minAngle, maxAngle);
    radius_ = settings.get<double>("radius");
}

void Sector::save(SettingsManager& settings) const {
    settings.set<std::string>("shape", type());
    SettingsPathManager node(settings, "Sector", -1);
    settings.set<double>("minAngle", startAngle_);
    // A full disc holds equal angles, so a whole turn is added: a start of 0 is written as 0 and
    // about 6.283, and load brings both back to the same angle.
    settings.set<double>("maxAngle", fullDisc() ? endAngle_ + TWO_PI : endAngle_);
    settings.set<double>("radius", radius_);
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
