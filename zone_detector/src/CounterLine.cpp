/*
 * Models a counting line as an open polyline of two or more points, and works out on which side of
 * it a point lies and how a change of side counts. The full constructor and deserialize both run
 * validate and then setDirectionRule, which turns the user's arrow into a pair of tail side and
 * direction. The direction, intersects and within queries look at the one segment picked by
 * segmentIndex_, while getNearestSegmentIndex and intersectsWithAnySegment scan the whole
 * polyline. Two sides obtained from direction, together with the rule, are what
 * createDirectionType turns into a crossing type.
 */
#include <zone_detector/CounterLine.h>

#include <zone_detector/CounterLineFormat.h>

#include <core/State.h>
#include <logging_manager/LoggingManager.h>

#include <boost/geometry/algorithms/disjoint.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/algorithms/within.hpp>
#include <boost/geometry/geometries/segment.hpp>
#include <boost/geometry/io/dsv/write.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace varnello {
namespace filter {
namespace detection {

namespace bg = boost::geometry;

namespace {

using Segment = bg::model::segment<CounterLine::PointType>;

// Cross products are judged in single precision against its machine epsilon, unscaled: the
// tolerance is on segment length times distance, not on a distance.
constexpr float CROSS_TOLERANCE = 1.1920929e-7f;

// A product inside the tolerance counts as zero: 1e-7 gives 0, 0.001 gives 1 and -0.5 gives -1.
int signOf(float c) {
    if (std::abs(c) <= CROSS_TOLERANCE) {
        return 0;
    }
    return c > 0.0f ? 1 : -1;
}

// A double holds a float exactly, so widening does not move the point.
CounterLine::PointType widened(const Eigen::Vector2f& p) {
    return CounterLine::PointType(static_cast<double>(p.x()), static_cast<double>(p.y()));
}

Eigen::Vector2d vec(const CounterLine::PointType& p) { return Eigen::Vector2d(p.x(), p.y()); }

std::string quotedName(const std::string& name) { return "'" + name + "'"; }

}  // namespace

CounterLine::CounterLine() = default;

CounterLine::CounterLine(const std::string& name, const std::vector<PointType>& points,
                         const UserDirection& userDirection, bool enabled)
    : name_(name), points_(points), userDirection_(userDirection), enabled_(enabled) {
    // validate has to come first, because setDirectionRule reads the points at segmentIndex and
    // segmentIndex + 1 without checking them. Both can throw, and then no object is constructed.
    validate();
    setDirectionRule();
}

// An index that is not below getNumSegments() falls back to segment 0 instead of failing. The
// queries read points_[segmentIndex_] and the point after it unchecked, so they depend on this and
// on a validated line.
void CounterLine::setSegmentIndex(std::uint32_t index) {
    segmentIndex_ = static_cast<std::int64_t>(index) < getNumSegments() ? index : 0;
}

// The product is taken in double and narrowed just for the sign test. Swapping a and b flips the
// sign, so callers must pass the point's offset first and the segment second for
// directionFromCrossProduct to name the right side.
int CounterLine::crossProduct(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
    return signOf(static_cast<float>(a.x() * b.y() - a.y() * b.x()));
}

CounterLineDirectionType CounterLine::directionFromCrossProduct(int sign) {
    if (sign == 0) {
        return CounterLineDirectionType::ON;
    }
    return sign > 0 ? CounterLineDirectionType::RIGHT : CounterLineDirectionType::LEFT;
}

void CounterLine::validate() const {
    const std::size_t n = points_.size();
    if (n < 2) {
        const std::string message =
            "Invalid number of points given:" + std::to_string(n) + ", expecting 2 or more points";
        logger.errorStream() << message;
        throw std::runtime_error(message);
    }
    // Segment i joins points i and i + 1. With three points, index 1 passes because 3 > 3 is
    // false, and index 2 is refused because 4 > 3. The cast comes before the addition so that the
    // largest 32-bit index cannot wrap round to a small sum.
    if (static_cast<std::uint64_t>(userDirection_.segmentIndex) + 2 > n) {
        const std::string message =
            "User given direction segment index: " + std::to_string(userDirection_.segmentIndex) +
            " is out of range, points size: " + std::to_string(n);
        logger.errorStream() << message;
        throw std::runtime_error(message);
    }
}

// Reduces the user's arrow to the side its tail lies on, paired with the direction that moving
// along the arrow stands for. The arrow is measured against the segment named in userDirection_,
// not against segmentIndex_, so the rule stays the same when another segment is selected later.
void CounterLine::setDirectionRule() {
    const PointType& a = points_[userDirection_.segmentIndex];
    const PointType& b = points_[userDirection_.segmentIndex + 1];
    const double ux = userDirection_.point1.x() - userDirection_.point0.x();
    const double uy = userDirection_.point1.y() - userDirection_.point0.y();
    // Here the segment is the first factor and the arrow the second, the reverse of the order in
    // direction. For a segment from (0,0) to (0,10) and an arrow from (-1,5) to (1,5) this is 0 *
    // 0 - 10 * 2 = -20, so the tail is on the LEFT.
    const float c = static_cast<float>((b.x() - a.x()) * uy - (b.y() - a.y()) * ux);
    // An arrow parallel to the segment has no tail side. The same test catches an arrow or a
    // segment of zero length, since either makes the product 0.
    if (std::abs(c) <= CROSS_TOLERANCE) {
        const std::string message =
            "User given direction for \"from\" cannot be ON or collinear, it must be LEFT or RIGHT";
        logger.errorStream() << message;
        throw std::runtime_error(message);
    }
    // A positive product means the arrow points to the segment's left: its tail lies on the right.
    directionRule_ = {c > 0.0f ? CounterLineDirectionType::RIGHT : CounterLineDirectionType::LEFT,
                      userDirection_.direction};
    logger.debugStream() << "Setting Direction Rule: " << directionRule_.first << " - " << directionRule_.second
                         << " cross_product: " << (c > 0.0f ? 1 : -1);
}

// Tests the point against the infinite line through the selected segment, so a point beyond either
// end still gets a side. For the segment (0,0) to (0,10) the point (3,2) gives 3 * 10 - 2 * 0 = 30
// and so RIGHT, the right hand of someone walking from a to b with y pointing up.
CounterLineDirectionType CounterLine::direction(const PointType& p) const {
    const PointType& a = points_[segmentIndex_];
    const PointType& b = points_[segmentIndex_ + 1];
    const int sign = crossProduct(vec(p) - vec(a), vec(b) - vec(a));
    if (tracing()) {
        logger.traceStream() << "direction::" << quotedName(name_) << ":(" << p.x() << "," << p.y() << ")::::(" << a.x()
                             << "," << a.y() << "):(" << b.x() << "," << b.y() << "):--:" << sign;
    }
    return directionFromCrossProduct(sign);
}

CounterLineDirectionType CounterLine::direction(const Eigen::Vector2f& p) const { return direction(widened(p)); }

// Projects the point onto each segment, clamps the projection to the segment's ends and keeps the
// index with the smallest distance. The result is only returned: segmentIndex_ stays as it is
// until setSegmentIndex is called.
std::uint32_t CounterLine::getNearestSegmentIndex(const Eigen::Vector2f& point) const {
    const Eigen::Vector2d p(point.x(), point.y());
    double bestDistance = std::numeric_limits<double>::max();
    float bestCross = -1.0f;
    std::uint32_t chosen = 0;
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
        const Eigen::Vector2d a = vec(points_[i]);
        const Eigen::Vector2d ab = vec(points_[i + 1]) - a;
        const double t = (p - a).dot(ab);
        const double length2 = ab.squaredNorm();
        // t / length2 is the fraction of the way from a to b. A segment of zero length has t = 0
        // and takes the first branch, so the division by length2 is never reached with 0.
        const Eigen::Vector2d nearest =
            t <= 0.0 ? a : (t >= length2 ? Eigen::Vector2d(a + ab) : a + ab * (t / length2));
        const double d = (p - nearest).norm();
        // Neighbouring segments tie when their shared corner is the nearest point. For (0,0),
        // (10,0), (10,10) and the point (12,-1) both distances are the square root of 5, but k is
        // 10 for the first segment and 20 for the second, so index 1 is chosen. If k ties as well,
        // the lower index stays.
        const float k = static_cast<float>(std::abs(ab.y() * (p.x() - a.x()) - ab.x() * (p.y() - a.y())));
        // On a tie the segment whose line passes farther from the point wins.
        if (d < bestDistance || (d == bestDistance && k > bestCross)) {
            bestDistance = d;
            bestCross = k;
            chosen = static_cast<std::uint32_t>(i);
        }
    }
    if (tracing()) {
        logger.traceStream() << "Found nearest segment index: " << chosen;
    }
    return chosen;
}

// Looks at the selected segment alone; touching at a single point already counts as a hit.
bool CounterLine::intersects(const PointType& a, const PointType& b) const {
    const PointType& sa = points_[segmentIndex_];
    const PointType& sb = points_[segmentIndex_ + 1];
    const bool hit = bg::intersects(Segment(a, b), Segment(sa, sb));
    if (tracing()) {
        logger.traceStream() << "intersects:segment:" << quotedName(name_) << ":" << sa.x() << ":" << sa.y() << ":"
                             << sb.x() << ":" << sb.y();
        logger.traceStream() << "intersects:segment_arg:" << quotedName(name_) << ":" << a.x() << ":" << a.y() << ":"
                             << b.x() << ":" << b.y();
        logger.traceStream() << "intersects:isIntersected:" << quotedName(name_) << ":" << (hit ? 1 : 0);
    }
    return hit;
}

// Being not disjoint covers a segment that lies wholly inside the footprint as well as one that
// cuts or touches its border.
bool CounterLine::intersects(const Polygon& footprint) const {
    const PointType& sa = points_[segmentIndex_];
    const PointType& sb = points_[segmentIndex_ + 1];
    const bool hit = !bg::disjoint(footprint, Segment(sa, sb));
    if (tracing()) {
        logger.traceStream() << "intersects:segment:" << quotedName(name_) << ":" << sa.x() << ":" << sa.y() << ":"
                             << sb.x() << ":" << sb.y();
        logger.traceStream() << "intersects:polygon:" << quotedName(name_) << ":" << bg::dsv(footprint);
        logger.traceStream() << "intersects:isIntersected:" << quotedName(name_) << ":" << (hit ? 1 : 0);
    }
    return hit;
}

bool CounterLine::intersects(const core::State& state) const { return intersects(state.getBoostPolygon()); }

// Tests the two end points of the selected segment, and an end lying on the footprint's border
// does not count as inside. For a convex footprint, two ends inside mean that the whole segment is
// inside.
bool CounterLine::within(const Polygon& footprint) const {
    const PointType& sa = points_[segmentIndex_];
    const PointType& sb = points_[segmentIndex_ + 1];
    const bool aWithin = bg::within(sa, footprint);
    // The second end only matters when the first is inside, or for the trace line.
    const bool bWithin = (aWithin || tracing()) && bg::within(sb, footprint);
    if (tracing()) {
        logger.traceStream() << "within:segment:" << quotedName(name_) << ":" << sa.x() << ":" << sa.y() << ":"
                             << sb.x() << ":" << sb.y();
        logger.traceStream() << "within:polygon:" << quotedName(name_) << ":" << bg::dsv(footprint);
        logger.traceStream() << "within:isWithin:" << quotedName(name_) << ":" << (aWithin && bWithin ? 1 : 0) << "="
                             << (aWithin ? 1 : 0) << ":" << (bWithin ? 1 : 0);
    }
    return aWithin && bWithin;
}

bool CounterLine::within(const core::State& state) const { return within(state.getBoostPolygon()); }

// Checks the straight path from a to b against the polyline regardless of segmentIndex_, and stops
// at the first segment hit. This finds a crossing even when neither position is near the line.
bool CounterLine::intersectsWithAnySegment(const Eigen::Vector2f& a, const Eigen::Vector2f& b) const {
    const Segment movement(widened(a), widened(b));
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number on an empty
    // list.
    for (std::size_t i = 0; i + 1 < points_.size(); ++i) {
        if (bg::intersects(movement, Segment(points_[i], points_[i + 1]))) {
            logger.traceStream() << "Fast moving object intersected with segment: " << i;
            return true;
        }
    }
    return false;
}

// Classifies a change of side using the rule alone. With the rule LEFT and FORWARD, LEFT to RIGHT
// and ON to RIGHT give FORWARD, RIGHT to LEFT and ON to LEFT give BACKWARD, and LEFT to ON gives
// SIDEWARD.
UserDirectionType CounterLine::createDirectionType(CounterLineDirectionType from, CounterLineDirectionType to,
                                                   const DirectionRule& rule) {
    static const Logger log = LoggingManager::getInstance().getLogger("CounterLine");
    const CounterLineDirectionType tailSide = rule.first;
    const CounterLineDirectionType headSide =
        tailSide == CounterLineDirectionType::LEFT ? CounterLineDirectionType::RIGHT : CounterLineDirectionType::LEFT;
    UserDirectionType result;
    // Ending on the line is not yet a crossing. A later step from ON to a side is the one that
    // gets a direction, so a move that pauses on the line is not counted twice.
    if (from == to || to == CounterLineDirectionType::ON) {
        result = UserDirectionType::SIDEWARD;
    } else if (from == tailSide || (from == CounterLineDirectionType::ON && to == headSide)) {
        result = rule.second;
    } else {
        // The remaining moves run against the arrow, so they get the opposite of the rule's
        // direction.
        result = rule.second == UserDirectionType::FORWARD ? UserDirectionType::BACKWARD : UserDirectionType::FORWARD;
    }
    log.debugStream() << "Direction Rule: " << tailSide << " - " << rule.second << " Trackable moved from " << from
                      << " to " << to << ": Crossing type: " << result;
    return result;
}

namespace {

boost::property_tree::ptree pointTree(const CounterLine::PointType& p) {
    boost::property_tree::ptree tree;
    tree.add("x", p.x());
    tree.add("y", p.y());
    return tree;
}

CounterLine::PointType readPoint(const boost::property_tree::ptree& tree) {
    return CounterLine::PointType(tree.get<double>("x"), tree.get<double>("y"));
}

}  // namespace

// Entries are added, not replaced, so a tree that already holds these keys would end up with
// duplicates. The direction rule is not written because deserialize derives it again.
void CounterLine::serialize(boost::property_tree::ptree& tree, bool asArray) const {
    tree.add("name", name_);
    boost::property_tree::ptree points;
    for (const PointType& p : points_) {
        // Children with empty keys are what the property tree's JSON writer turns into an array;
        // the "Point" key gives named elements, as XML needs.
        points.push_back({asArray ? "" : "Point", pointTree(p)});
    }
    tree.add_child("Points", points);
    boost::property_tree::ptree user;
    user.add_child("Point0", pointTree(userDirection_.point0));
    user.add_child("Point1", pointTree(userDirection_.point1));
    user.add("segmentIndex", userDirection_.segmentIndex);
    user.add("direction", userDirection_.direction == UserDirectionType::FORWARD ? "FORWARD" : "BACKWARD");
    tree.add_child("UserDirection", user);
    tree.add("enabled", enabled_);
}

// Meant for a freshly constructed line, since points are appended to points_ without clearing it.
// A missing or unreadable value throws and leaves the members partly filled, so the object must
// then be dropped, as CounterLines::load does.
void CounterLine::deserialize(const boost::property_tree::ptree& tree) {
    name_ = tree.get<std::string>("name");
    // The child's key is ignored, so both forms written by serialize can be read back.
    for (const auto& child : tree.get_child("Points")) {
        points_.push_back(readPoint(child.second));
    }
    const boost::property_tree::ptree& user = tree.get_child("UserDirection");
    const boost::property_tree::ptree& point0 = user.get_child("Point0");
    const boost::property_tree::ptree& point1 = user.get_child("Point1");
    const std::string direction = user.get<std::string>("direction");
    if (direction != "FORWARD" && direction != "BACKWARD") {
        throw std::runtime_error("Invalid UserDirection.direction value: '" + direction +
                                 "'; expecting FORWARD or BACKWARD");
    }
    userDirection_.segmentIndex = user.get<std::uint32_t>("segmentIndex");
    userDirection_.direction = direction == "FORWARD" ? UserDirectionType::FORWARD : UserDirectionType::BACKWARD;
    userDirection_.point1 = readPoint(point1);
    userDirection_.point0 = readPoint(point0);
    enabled_ = tree.get<bool>("enabled");
    // Same order as in the constructor: the rule can be derived only after the index has been
    // checked against the points just read.
    validate();
    setDirectionRule();
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
