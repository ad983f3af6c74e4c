#pragma once

#include <logging_manager/LoggedComponent.h>

#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnello {
namespace core {
class State;
}
namespace filter {
namespace detection {

// Side of a point relative to a segment, looking from its first point to its second.
enum class CounterLineDirectionType : std::int32_t { RIGHT = 0, LEFT = 1, ON = 2 };
// What a change of side counts as.
enum class UserDirectionType : std::int32_t { FORWARD = 0, BACKWARD = 1, SIDEWARD = 2 };

// A named polyline across which objects are counted. It tells the side of a point relative to
// its current segment, the segment nearest to a point, whether a movement or a footprint crosses
// it, and, from the user's direction arrow, what a change of side counts as. No lock: one user at
// a time (the set of lines hands out copies).
class CounterLine : public LoggedComponent {
public:
    using PointType = boost::geometry::model::d2::point_xy<double>;
    using Polygon = boost::geometry::model::polygon<PointType>;  // clockwise, closed
    using DirectionRule = std::pair<CounterLineDirectionType, UserDirectionType>;

    // The user's arrow: a crossing from its tail side to its head side counts as `direction`.
    struct UserDirection {
        PointType point0{5.0, 1.0};
        PointType point1{3.0, 2.0};
        std::uint32_t segmentIndex = 0;
        UserDirectionType direction = UserDirectionType::FORWARD;
    };

    // No points: fill it with deserialize before any geometric operation.
    CounterLine();
    // Throws std::runtime_error for fewer than two points, an arrow segment out of range or an
    // arrow along its segment (logged at error level first).
    CounterLine(const std::string& name, const std::vector<PointType>& points, const UserDirection& userDirection,
                bool enabled);

    const std::vector<PointType>& getPoints() const { return points_; }
    int getPointsSize() const { return static_cast<int>(points_.size()); }
    int getNumSegments() const { return static_cast<int>(points_.size()) - 1; }
    // Nothing is validated or recomputed.
    void setPoints(std::vector<PointType> points) { points_ = std::move(points); }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    std::uint32_t getSegmentIndex() const { return segmentIndex_; }
    // An index beyond the last segment selects segment 0.
    void setSegmentIndex(std::uint32_t index);
    const DirectionRule& getDirectionRule() const { return directionRule_; }
    const UserDirection& getUserDirection() const { return userDirection_; }

    CounterLineDirectionType direction(const PointType& p) const;
    CounterLineDirectionType direction(const Eigen::Vector2f& p) const;
    std::uint32_t getNearestSegmentIndex(const Eigen::Vector2f& p) const;
    bool intersects(const PointType& a, const PointType& b) const;
    bool intersects(const Polygon& footprint) const;
    bool intersects(const core::State& state) const;
    bool within(const Polygon& footprint) const;
    bool within(const core::State& state) const;
    bool intersectsWithAnySegment(const Eigen::Vector2f& a, const Eigen::Vector2f& b) const;

    static UserDirectionType createDirectionType(CounterLineDirectionType from, CounterLineDirectionType to,
                                                 const DirectionRule& rule);

    // Adds the line's nodes to a fresh tree; point children are keyed "" (a JSON array) or "Point".
    void serialize(boost::property_tree::ptree& tree, bool asArray) const;
    // Reads a line into a default-constructed one; missing keys raise the property tree's
    // exceptions, an invalid line the validation errors of the constructor.
    void deserialize(const boost::property_tree::ptree& tree);

private:
    // The trace lines are built only when they reach a sink: the segment tests run per trackable,
    // line and segment of every frame.
    bool tracing() const { return logger.isEnabled(LogLevel::trace); }
    void validate() const;
    void setDirectionRule();
    static int crossProduct(const Eigen::Vector2d& a, const Eigen::Vector2d& b);
    static CounterLineDirectionType directionFromCrossProduct(int sign);

    std::string name_;
    std::uint32_t segmentIndex_ = 0;
    std::vector<PointType> points_;
    UserDirection userDirection_;
    bool enabled_ = true;
    DirectionRule directionRule_{CounterLineDirectionType::RIGHT, UserDirectionType::FORWARD};
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
