/*
 * Checks a counting line, a polyline with a direction arrow, from construction to text output. The
 * arrow yields a rule made of a starting side and a crossing direction; a change of side, judged
 * by that rule, counts as FORWARD, BACKWARD or SIDEWARD. Tables of named cases drive the side,
 * refusal, trace and crossing tests, while the other tests build their own lines. The last tests
 * pass lines through a property tree and compare log text exactly, so a change of format shows up
 * here.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/CounterLine.h>
#include <zone_detector/CounterLineFormat.h>

#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::CounterLine;
using Side = filter::detection::CounterLineDirectionType;
using Crossing = filter::detection::UserDirectionType;

// The arrow goes from point0, its tail, to point1, its head. The side of the tail relative to the
// chosen segment becomes the first half of the direction rule.
CounterLine::UserDirection arrow(double x0, double y0, double x1, double y1, std::uint32_t segment = 0) {
    CounterLine::UserDirection d;
    d.point0 = {x0, y0};
    d.point1 = {x1, y1};
    d.segmentIndex = segment;
    return d;
}

// Runs along the x axis towards +x, so points with y > 0 are on its LEFT. The arrow climbs from y
// = -1 to y = 1, which puts its tail on the RIGHT.
CounterLine straightLine() { return CounterLine("A", {{0, 0}, {10, 0}}, arrow(5, -1, 5, 1), true); }

// Argument-dependent lookup searches the namespaces of the argument's type, so
// std::set<std::string> leads to std and not to the project's operator. A using-declaration in a
// test body would not help, because the operator is looked up from inside this template.
template <typename T>
std::string textOf(const T& value) {
    using filter::detection::operator<<;  // the set of names has no namespace of ours
    std::ostringstream out;
    out << value;
    return out.str();
}

struct SideCase {
    const char* name;
    CounterLine::PointType point;
    Side side;
};

class CounterLineSideTest : public ::testing::TestWithParam<SideCase> {};

TEST_P(CounterLineSideTest, TellsTheSideWithinTheTolerance) {
    EXPECT_EQ(straightLine().direction(GetParam().point), GetParam().side);
}

// The last two cases bracket the tolerance: on this line of length 10 an offset of 1e-9 still
// counts as ON, while 1e-7 is already LEFT.
INSTANTIATE_TEST_SUITE_P(Points, CounterLineSideTest,
                         ::testing::Values(SideCase{"Above", {5, 1}, Side::LEFT},
                                           SideCase{"Below", {5, -1}, Side::RIGHT},
                                           SideCase{"OnTheLine", {5, 0}, Side::ON},
                                           SideCase{"WithinTheTolerance", {5, 1e-9}, Side::ON},
                                           SideCase{"JustBeyondIt", {5, 1e-7}, Side::LEFT}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rule pairs the side of the arrow's tail with FORWARD. The first arrow starts at (5, -1), on
// the RIGHT; the reversed one starts at (5, 1), so its rule begins with LEFT.
TEST(CounterLineTest, TheArrowSetsTheDirectionRule) {
    EXPECT_EQ(straightLine().getDirectionRule(), CounterLine::DirectionRule(Side::RIGHT, Crossing::FORWARD));
    const CounterLine reversed("B", {{0, 0}, {10, 0}}, arrow(5, 1, 5, -1), true);
    EXPECT_EQ(reversed.getDirectionRule().first, Side::LEFT);
}

// Carries constructor arguments rather than a finished line, because building the line is the step
// expected to throw.
struct InvalidCase {
    const char* name;
    std::vector<CounterLine::PointType> points;
    CounterLine::UserDirection direction;
    const char* message;
};

class CounterLineInvalidTest : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(CounterLineInvalidTest, RefusesWithItsText) {
    const InvalidCase& c = GetParam();
    try {
        CounterLine line("bad", c.points, c.direction, true);
        // By default FAIL records the failure and returns, so the handler below does not mistake
        // it for the expected exception.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

// Three points make two segments, 0 and 1, so index 2 is already out of range. The index
// 4294967295 guards against wrap-around: adding 1 to it in 32 bits gives 0, which would slip past
// a check of index + 1 against the size. The collinear arrow has its tail on the line, so there is
// no side to start the rule from.
INSTANTIATE_TEST_SUITE_P(
    Lines, CounterLineInvalidTest,
    ::testing::Values(
        InvalidCase{
            "OnePoint", {{0, 0}}, arrow(0, 0, 0, 1), "Invalid number of points given:1, expecting 2 or more points"},
        InvalidCase{"ArrowSegmentOutOfRange",
                    {{0, 0}, {1, 0}, {2, 0}},
                    arrow(0, 0, 0, 1, 2),
                    "User given direction segment index: 2 is out of range, points size: 3"},
        InvalidCase{"ArrowSegmentAtTheTop",
                    {{0, 0}, {1, 0}},
                    arrow(0, 0, 0, 1, 4294967295u),
                    "User given direction segment index: 4294967295 is out of range, points size: 2"},
        InvalidCase{"CollinearArrow",
                    {{0, 0}, {10, 0}},
                    arrow(1, 0, 4, 0),
                    "User given direction for \"from\" cannot be ON or collinear, it must be LEFT or RIGHT"}),
    [](const auto& info) { return std::string(info.param.name); });

// The point (11, -1) is nearest to the shared corner (10, 0) on both segments, so the distances
// tie and the lower index wins. The point (12, 5) is 2 away from segment 1 but about 5.4 from
// segment 0, and (5, -3) is 3 away from segment 0.
TEST(CounterLineTest, NearestSegmentPrefersTheEarlierOnATie) {
    const CounterLine line("L", {{0, 0}, {10, 0}, {10, 10}}, arrow(5, -1, 5, 1), true);
    EXPECT_EQ(line.getNearestSegmentIndex(Eigen::Vector2f(11, -1)), 0u);
    EXPECT_EQ(line.getNearestSegmentIndex(Eigen::Vector2f(12, 5)), 1u);
    EXPECT_EQ(line.getNearestSegmentIndex(Eigen::Vector2f(5, -3)), 0u);
}

// The side is measured against the current segment: (11, 5) is RIGHT of segment 1 but would be
// LEFT of segment 0. Index 5 is beyond the two segments and resets the current index to 0 instead
// of leaving it at 1.
TEST(CounterLineTest, SegmentIndexStaysInRange) {
    CounterLine line("L", {{0, 0}, {10, 0}, {10, 10}}, arrow(5, -1, 5, 1), true);
    line.setSegmentIndex(1);
    EXPECT_EQ(line.getSegmentIndex(), 1u);
    EXPECT_EQ(line.direction(CounterLine::PointType(11, 5)), Side::RIGHT) << "east of a northward segment";
    line.setSegmentIndex(5);
    EXPECT_EQ(line.getSegmentIndex(), 0u);
}

TEST(CounterLineTest, MovementsAndFootprintsCrossIt) {
    const CounterLine line("L", {{0, 0}, {10, 0}, {10, 10}}, arrow(5, -1, 5, 1), true);
    EXPECT_TRUE(line.intersectsWithAnySegment(Eigen::Vector2f(12, 5), Eigen::Vector2f(10, 10)))
        << "ending on a vertex is a hit";
    EXPECT_FALSE(line.intersectsWithAnySegment(Eigen::Vector2f(0, 1), Eigen::Vector2f(9, 1)));
    EXPECT_TRUE(line.intersects(CounterLine::PointType(5, -1), CounterLine::PointType(5, 1)));
    EXPECT_TRUE(line.intersects(box(4, -1, 5, 1)));
    EXPECT_FALSE(line.intersects(box(4, 1, 5, 2)));
    // Only the current segment, (0, 0) to (10, 0), has to lie inside; the last vertex (10, 10) is
    // outside this box and the result is still true.
    EXPECT_TRUE(line.within(box(-1, -1, 11, 1)));
    EXPECT_FALSE(line.within(box(0, -1, 11, 1))) << "an end point on the boundary is not within";
}

// The texts are looked up one by one in the captured log, so a case lists the lines that matter to
// it and not the whole output.
struct TraceCase {
    const char* name;
    CounterLine::Polygon footprint;
    std::vector<std::string> lines;  // each "[trace] Log: " + text
};

class CounterLineTraceTest : public ::testing::TestWithParam<TraceCase> {};

// The segment tests write their trace lines, both ends of the within test included, only when
// trace is on; with it off they write nothing at all.
TEST_P(CounterLineTraceTest, TracesTheSegmentTestsOnlyWhenOn) {
    const TraceCase& c = GetParam();
    CounterLine line("L", {{0, 0}, {10, 0}}, arrow(5, -1, 5, 1), true);
    {
        // The inner block ends this capture before trace is switched on, so the count covers just
        // the quiet calls.
        ScopedLogCapture quiet;
        line.intersects(c.footprint);
        line.within(c.footprint);
        line.direction(CounterLine::PointType(5, 2));
        EXPECT_EQ(quiet.count("[trace] Log:"), 0u);
    }
    TraceLevel trace;
    ScopedLogCapture capture;
    line.intersects(c.footprint);
    line.within(c.footprint);
    line.direction(CounterLine::PointType(5, 2));
    line.intersects(CounterLine::PointType(5, -1), CounterLine::PointType(5, 1));
    for (const std::string& text : c.lines) {
        EXPECT_TRUE(capture.contains("[trace] Log: " + text)) << text;
    }
}

// The isWithin text reads result=first end:second end, and the result is 1 only when both ends are
// inside. With the box from x = -1 to 5, the end (0, 0) is inside and (10, 0) is not, hence 0=1:0.
// The polygon text repeats its first corner at the end because the ring is closed.
INSTANTIATE_TEST_SUITE_P(
    Footprints, CounterLineTraceTest,
    ::testing::Values(
        TraceCase{"FirstEndInside",
                  box(-1, -1, 5, 1),
                  {"within:segment:'L':0:0:10:0", "within:isWithin:'L':0=1:0", "intersects:isIntersected:'L':1",
                   "direction::'L':(5,2)::::(0,0):(10,0):--:-1", "intersects:segment_arg:'L':5:-1:5:1"}},
        TraceCase{"SecondEndInside",
                  box(5, -1, 11, 1),
                  {"within:isWithin:'L':0=0:1", "intersects:segment:'L':0:0:10:0",
                   "within:polygon:'L':(((5, -1), (5, 1), (11, 1), (11, -1), (5, -1)))"}},
        TraceCase{"BothEndsInside", box(-1, -1, 11, 1), {"within:isWithin:'L':1=1:1"}},
        TraceCase{"Apart", box(20, 20, 21, 21), {"within:isWithin:'L':0=0:0", "intersects:isIntersected:'L':0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CrossingCase {
    const char* name;
    Side from, to;
    CounterLine::DirectionRule rule;
    Crossing expected;
};

class CrossingTableTest : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(CrossingTableTest, ChangeOfSideCountsByTheRule) {
    const CrossingCase& c = GetParam();
    EXPECT_EQ(CounterLine::createDirectionType(c.from, c.to, c.rule), c.expected);
}

// The first two rules describe the same arrow: RIGHT to LEFT being FORWARD means the same as LEFT
// to RIGHT being BACKWARD. The third one turns the meaning round.
const CounterLine::DirectionRule RIGHT_FORWARD{Side::RIGHT, Crossing::FORWARD};
const CounterLine::DirectionRule LEFT_BACKWARD{Side::LEFT, Crossing::BACKWARD};
const CounterLine::DirectionRule LEFT_FORWARD{Side::LEFT, Crossing::FORWARD};

// The side where the movement ends decides, provided it differs from the start and is not ON. A
// track going LEFT, ON, RIGHT under RIGHT_FORWARD therefore counts once: the step onto the line is
// SIDEWARD and the step off it is BACKWARD. Counting both steps would double each crossing that
// pauses on the line.
INSTANTIATE_TEST_SUITE_P(
    Table, CrossingTableTest,
    ::testing::Values(CrossingCase{"TailToHead", Side::RIGHT, Side::LEFT, RIGHT_FORWARD, Crossing::FORWARD},
                      CrossingCase{"HeadToTail", Side::LEFT, Side::RIGHT, RIGHT_FORWARD, Crossing::BACKWARD},
                      CrossingCase{"LineToHead", Side::ON, Side::LEFT, RIGHT_FORWARD, Crossing::FORWARD},
                      CrossingCase{"LineToTail", Side::ON, Side::RIGHT, RIGHT_FORWARD, Crossing::BACKWARD},
                      CrossingCase{"EndsOnTheLine", Side::LEFT, Side::ON, RIGHT_FORWARD, Crossing::SIDEWARD},
                      CrossingCase{"StaysOnOneSide", Side::RIGHT, Side::RIGHT, RIGHT_FORWARD, Crossing::SIDEWARD},
                      CrossingCase{"BackwardRuleReversed", Side::LEFT, Side::RIGHT, LEFT_BACKWARD, Crossing::BACKWARD},
                      CrossingCase{"BackwardRuleAgainst", Side::RIGHT, Side::LEFT, LEFT_BACKWARD, Crossing::FORWARD},
                      CrossingCase{"LeftTailFromTheLine", Side::ON, Side::LEFT, LEFT_FORWARD, Crossing::BACKWARD}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CounterLineTest, SerializesInBothPointForms) {
    const CounterLine line("L", {{0, 0}, {10, 0.5}, {10, 10}}, arrow(9, 5, 11, 5, 1), false);
    for (const bool asArray : {true, false}) {
        boost::property_tree::ptree tree;
        line.serialize(tree, asArray);
        EXPECT_EQ(tree.get_child("Points").begin()->first, asArray ? "" : "Point");
        CounterLine back;
        back.deserialize(tree);
        EXPECT_EQ(back.getName(), "L");
        ASSERT_EQ(back.getPointsSize(), 3);
        EXPECT_EQ(back.getPoints()[1].y(), 0.5);
        EXPECT_EQ(back.getUserDirection().segmentIndex, 1u);
        EXPECT_EQ(back.getUserDirection().point0.x(), 9.0);
        EXPECT_FALSE(back.enabled());
        EXPECT_EQ(back.getDirectionRule(), line.getDirectionRule());
    }
}

TEST(CounterLineTest, RefusesALowerCaseDirectionText) {
    boost::property_tree::ptree tree;
    straightLine().serialize(tree, true);
    // Overwrites one value in an otherwise valid tree, so the exception can be traced to the
    // letter case alone.
    tree.put("UserDirection.direction", "forward");
    CounterLine back;
    try {
        back.deserialize(tree);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid UserDirection.direction value: 'forward'; expecting FORWARD or BACKWARD");
    }
}

TEST(CounterLineFormatTest, TextFormsForLogLines) {
    const CounterLine line("A", {{0, 0}, {1, 2}}, arrow(0.5, 2, 0.5, -2), true);
    EXPECT_EQ(textOf(line), "{\"name\":\"A\",\"points\":[{\"x\":0,\"y\":0}, {\"x\":1,\"y\":2}]}");
    EXPECT_EQ(textOf(Side::ON), "ON");
    filter::detection::CounterLineTrackable seen{12, Side::LEFT};
    EXPECT_EQ(textOf(seen), "{\"timestamp\":12,\"direction\":\"LEFT\"}");
    filter::detection::CounterLineDirections directions;
    directions.trackables[5] = seen;
    // A default entry shows the starting state that gets printed: timestamp 0 and direction RIGHT.
    directions.trackables[7] = {};
    EXPECT_EQ(textOf(directions), "\"CounterLineDirections\": {\"trackables\": [{\"id\":\"5\",\"state\":"
                                  "{\"timestamp\":12,\"direction\":\"LEFT\"}},{\"id\":\"7\",\"state\":"
                                  "{\"timestamp\":0,\"direction\":\"RIGHT\"}}]}");
    const filter::detection::CounterLineCrossings crossings{{5, Crossing::FORWARD}, {9, Crossing::BACKWARD}};
    EXPECT_EQ(textOf(crossings), "\"crosses\": {\"5\": \"FORWARD\", \"9\": \"BACKWARD\"}");
    const std::map<std::string, filter::detection::CounterLineCrossings> counts{{"A", crossings}};
    EXPECT_EQ(textOf(counts), "\"CounterLineCountsMap\":\n[{\"name\":\"A\", " + textOf(crossings) + "}]");
    // The set keeps its elements sorted, so the text does not depend on the order of insertion.
    EXPECT_EQ(textOf(std::set<std::string>{"b", "a"}), "a,b");
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
