/*
 * Checks how measured boxes are corrected with the help of the predicted ones before they are used
 * further. The helpers box and mapOf build states and maps, and adjusted sends a predicted and an
 * associated map through an adjuster and returns one resulting state. The tests cover the quarter
 * turns of the heading, the position offset of non-vehicles, and for vehicles the scaling of the
 * covariance, the corner matching and the averaging over a window. An adjuster keeps its windows
 * between calls, so tests that reuse one depend on the order of those calls.
 */
#include <pellin/tracking/TrackableMeasurementAdjuster.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <type_traits>
#include <cmath>
#include <string>
#include <vector>

namespace varnello::pellin::modules {
namespace {

using Adjuster = TrackableMeasurementAdjuster<frames::World>;
// The Cartesian point of a frame names the same class as the frame's tag.
static_assert(std::is_same_v<TrackableMeasurementAdjuster<ytl::Cart<float, frames::World>>, Adjuster>);
static_assert(std::is_same_v<TrackableMeasurementAdjuster<ytl::Cart<float, frames::Vehicle>>,
                             TrackableMeasurementAdjuster<frames::Vehicle>>);
using Map = Adjuster::TrackableMap;
using Points = varnello::modules::TrackablePoints<frames::World>;
using varnello::modules::MapHeader;
using varnello::modules::MeasuredState;
constexpr float DEG = 3.14159265358979f / 180.0f;

core::State box(float x, float y, float heading, float length = 2.0f, float width = 1.0f) {
    core::State s;
    s.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.5f), Eigen::Matrix3f::Identity() * 0.04f};
    s.heading = Gaussian<float, 1>{heading, 0.01f};
    s.velocity = Gaussian<float, 3>{Eigen::Vector3f(0.5f, 0, 0), Eigen::Matrix3f::Identity()};
    s.dimensions = core::Dimensions<float, frames::Trackable>(length, width, 1.0f);
    return s;
}

// The default class is person, which takes the non-vehicle path. Tests of corners, covariance or
// windows have to pass Classification::vehicle.
Map mapOf(const std::vector<std::pair<std::uint64_t, core::State>>& rows,
          Classification classification = Classification::person) {
    Map map(MapHeader(ytl::TimeStamp(1), ytl::SensorID("lidar")));
    for (const auto& [id, state] : rows) {
        map.insert(TrackableID(id),
                   ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>(
                       ytl::TimeStamp(1), Points(), MeasCount(),
                       MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), TrackableState(state)),
                       classification));
    }
    return map;
}

// Returns a copy of the core::State part of row id, so the result stays valid after the local map
// is gone. The output must be emitted before slot returns, and id must be in the associated map.
core::State adjusted(Adjuster& adjuster, const Map& predicted, const Map& associated, std::uint64_t id = 1) {
    Map out;
    auto c = adjuster.connect([&out](Map m) { out = std::move(m); });
    adjuster.slot(predicted, associated);
    return static_cast<const MeasuredState&>(out.at(TrackableID(id)));
}

struct TurnCase {
    std::string name;
    float measuredDegrees;
    float expectedDegrees;
    bool swapped;
};

// The box is 2 x 1, so a length of 1 after the call shows that length and width were exchanged.
class QuarterTurns : public ::testing::TestWithParam<TurnCase> {};

TEST_P(QuarterTurns, BringTheHeadingWithinFortyFiveDegrees) {
    const core::State predicted = box(0, 0, 0);
    core::State measured = box(0, 0, GetParam().measuredDegrees * DEG);
    alignHeading(predicted, measured);
    EXPECT_NEAR(measured.heading->mean, GetParam().expectedDegrees * DEG, 1e-4);
    EXPECT_EQ(measured.dimensions->length, GetParam().swapped ? 1.0f : 2.0f);
}

// A quarter turn exchanges the sides and a half turn does not. 100 degrees less 90 gives 10 with a
// swap, and 170 less 180 gives -10 without one. 30 is already within 45 degrees of the prediction
// and stays.
INSTANTIATE_TEST_SUITE_P(Adjuster, QuarterTurns,
                         ::testing::Values(TurnCase{"HundredAhead", 100, 10, true},
                                           TurnCase{"HundredBehind", -100, -10, true},
                                           TurnCase{"HundredSeventyAhead", 170, -10, false},
                                           TurnCase{"WithinStays", 30, 30, false}),
                         [](const auto& info) { return info.param.name; });

TEST(TrackableMeasurementAdjuster, MissingHeadingOrDimensionsAreLeftAlone) {
    core::State measured = box(1, 0, 100 * DEG);
    // Without a measured heading there is nothing to turn, so the sides must not be exchanged
    // either.
    measured.heading.reset();
    alignHeading(box(0, 0, 0), measured);
    EXPECT_EQ(measured.dimensions->length, 2.0f);
    Adjuster adjuster;
    core::State flat = box(1, 0.3f, 0);
    // Without dimensions no box centre can be worked out, so the position must come out exactly as
    // measured.
    flat.dimensions.reset();
    const core::State out = adjusted(adjuster, mapOf({{1, box(0, 0, 0)}}), mapOf({{1, flat}}));
    EXPECT_EQ(out.position->mean, flat.position->mean);
}

TEST(TrackableMeasurementAdjuster, NonVehicleTakesThePredictedOffsetFromItsBoxCentre) {
    core::State predicted = box(0, 0, 0);
    predicted.dimensions->anchor = ytl::Cart<float, frames::Trackable>(0.3f, 0, 0);  // centre at -0.3
    core::State measured = box(5.2f, 0, 0);                                          // centre at 5.2 (no anchor)
    Adjuster adjuster;
    // The predicted position lies 0.3 ahead of its box centre. Applied to the measured centre this
    // gives 5.2 + 0.3 = 5.5, and the anchor is taken over with it so that the centre stays at 5.2.
    const core::State out = adjusted(adjuster, mapOf({{1, predicted}}), mapOf({{1, measured}, {2, box(9, 9, 0)}}));
    EXPECT_NEAR(out.position->mean.x(), 5.5f, 1e-5);
    EXPECT_NEAR(out.dimensions->anchor.x, 0.3f, 1e-5);
    // Without a prediction an entry passes unchanged.
    const core::State untouched = adjusted(adjuster, mapOf({{1, predicted}}), mapOf({{2, box(9, 9, 0)}}), 2);
    EXPECT_EQ(untouched.position->mean.x(), 9.0f);
}

TEST(TrackableMeasurementAdjuster, SmallerVehicleBoxIsLessCertain) {
    struct Case {
        float length;
        float factor;
    };
    // The predicted length is 2 and the widths agree, so the ratio decides. Length 1 gives 2 / 1 =
    // 2 and a position variance of 0.08. Length 0.01 would give 200 but is capped at 100. Length 4
    // would give 0.5 but the factor does not fall below 1, so a larger box gains no certainty.
    for (const Case& c : {Case{1.0f, 2.0f}, Case{0.01f, 100.0f}, Case{4.0f, 1.0f}}) {
        Adjuster adjuster;
        // The covariance is scaled even with enable off.
        adjuster.enable = false;
        const core::State out = adjusted(adjuster, mapOf({{1, box(10, 0, 0)}}, Classification::vehicle),
                                         mapOf({{1, box(10, 0, 0, c.length)}}, Classification::vehicle));
        EXPECT_NEAR(out.position->covariance(0, 0), 0.04f * c.factor, 1e-4) << c.length;
        EXPECT_NEAR(out.heading->covariance, 0.01f * c.factor, 1e-5) << c.length;
    }
}

// The LiDAR at the origin sees only the near side (y = 2) of a vehicle centred at (10, 3): a box of
// no width, whose corners are in pairs at one place. The position must keep the prediction's offset
// from the visible corner (8, 2), not from the hidden one (8, 4) at the same place of the pair.
TEST(TrackableMeasurementAdjuster, AOneFaceBoxIsMatchedToTheVisibleCorner) {
    Adjuster adjuster;
    adjuster.enable = false;
    // The prediction lies (2, 1) from its corner (8, 2). Added to the measured corner (8, 2) this
    // gives (10, 3). The hidden corner (8, 4) has the offset (2, -1) and would give (10, 1)
    // instead.
    const core::State out = adjusted(adjuster, mapOf({{1, box(10, 3, 0, 4, 2)}}, Classification::vehicle),
                                     mapOf({{1, box(10, 2, 0, 4, 0)}}, Classification::vehicle));
    EXPECT_NEAR(out.position->mean.x(), 10.0f, 1e-4);
    EXPECT_NEAR(out.position->mean.y(), 3.0f, 1e-4);
}

TEST(TrackableMeasurementAdjuster, SlowVehiclesAreAveragedOverTheirWindow) {
    Adjuster adjuster;
    adjuster.windowSize = 3;
    std::vector<float> xs;
    for (float x : {1.0f, 2.0f, 3.0f, 4.0f}) {
        const core::State out = adjusted(adjuster, mapOf({{1, box(x, 0, 0)}}, Classification::vehicle),
                                         mapOf({{1, box(x, 0, 0)}}, Classification::vehicle));
        xs.push_back(out.position->mean.x());
    }
    // The window grows to three and then slides: 1, then (1 + 2) / 2 = 1.5, then (1 + 2 + 3) / 3 =
    // 2, then (2 + 3 + 4) / 3 = 3.
    EXPECT_EQ(xs, (std::vector<float>{1, 1.5f, 2, 3}));
    // Absent from one prediction: the window is dropped and starts afresh.
    adjusted(adjuster, mapOf({{2, box(0, 0, 0)}}, Classification::vehicle), mapOf({{2, box(0, 0, 0)}}), 2);
    // Had the old window survived, the mean would be (3 + 4 + 7) / 3, about 4.67, and not 7.
    const core::State restarted = adjusted(adjuster, mapOf({{1, box(7, 0, 0)}}, Classification::vehicle),
                                           mapOf({{1, box(7, 0, 0)}}, Classification::vehicle));
    EXPECT_EQ(restarted.position->mean.x(), 7.0f);
}

TEST(TrackableMeasurementAdjuster, RefusesAWindowBelowOne) {
    boost::property_tree::ptree root;
    root.put(std::string(SettingsManager::DEFAULT_ROOT) + ".windowSize", 0);
    root.put(std::string(SettingsManager::DEFAULT_ROOT) + ".velocityThreshold", 2.5);
    SettingsManager settings(root);
    Adjuster adjuster;
    // The capture must exist before loadSettings runs, since it collects the warning logged there.
    // The refused windowSize does not stop the other keys from being read.
    ScopedLogCapture log;
    adjuster.loadSettings(settings);
    EXPECT_EQ(adjuster.windowSize, 1);
    EXPECT_EQ(adjuster.velocityThreshold, 2.5f);
    EXPECT_TRUE(log.contains("windowSize 0 must be at least 1"));
}

}  // namespace
}  // namespace varnello::pellin::modules
