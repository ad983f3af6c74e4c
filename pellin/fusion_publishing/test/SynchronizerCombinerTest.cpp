/*
 * Drives two stages that work on maps of trackables. The synchronizer brings the rows of a map to
 * the map's own timestamp and fills in the sensor-frame positions of their points; the combiner
 * joins the points of a map's rows into one cloud. The tests call slot by hand and collect what
 * comes out through a connected callback. Both stages emit before slot returns, so the checks
 * follow the call directly, without waiting.
 */
#include <pellin/fusion_publishing/TrackableClusterCombiner.h>
#include <pellin/fusion_publishing/TrackableSynchronizer.h>

#include "FusionTestMaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace varnello::pellin::modules::testing {
namespace {

using Synchronizer = TrackableSynchronizer<WorldPoint>;
using Combiner = TrackableClusterCombiner<WorldPoint>;

// Collects what a synchronizer emits. The callback holds this object's address, so an instance
// must stay where it was built. The member order matters as well: maps exists before the
// connection is made and is destroyed after it is cut, so a callback never meets a dead vector.
struct Synchronized {
    std::vector<Map> maps;
    ytl::ScopedConnection connection;
    explicit Synchronized(Synchronizer& s) : connection(s.connect([this](Map m) { maps.push_back(std::move(m)); })) {}
};

// A pose 2 above the origin with no rotation set. A frame point at z 3 therefore has the sensor z
// 3 - 2 = 1.
Pose liftedPose() {
    Pose pose;
    pose.setPosition(Eigen::Vector3f(0, 0, 2));
    return pose;
}

// Row and map share one timestamp, so there is no interval to predict over: state and world points
// stay as they are. The sensor-frame column is still computed, because it depends on the pose and
// not on the time.
TEST(TrackableSynchronizerTest, RowsAtTheMapsTimeOnlyGainTheirReferencePositions) {
    Synchronizer synchronizer;
    synchronizer.setLidarToTracking(liftedPose());
    Synchronized out(synchronizer);
    Map map = mapOf(5 * S, "merged");
    map.insert(TrackableID(1), trackedRow(5 * S, 1, 1, pointsAt({WorldPoint(1, 0, 3), WorldPoint(1.5f, 0, 3)})));
    synchronizer.slot(map);
    ASSERT_EQ(out.maps.size(), 1u);
    const Points& points = pointsOf(out.maps[0], 1);
    EXPECT_FLOAT_EQ(points.getSlice<WorldPoint>()[1].x, 1.5f) << "not moved";
    EXPECT_FLOAT_EQ(points.getSlice<SensorPoint>()[1].z, 1.0f) << "reference = inverse pose x frame";
    EXPECT_FLOAT_EQ(stateOf(out.maps[0], 1).position->mean.x(), 1.0f) << "not predicted";
}

TEST(TrackableSynchronizerTest, PredictsOlderRowsAndCarriesTheirPointsAlong) {
    Synchronizer synchronizer;
    Synchronized out(synchronizer);
    Map map = mapOf(5 * S, "merged");
    // This handle is kept outside the map so that the last checks can see whether moving the
    // points wrote into the column it shares with the row. The NaN point must come out invalid,
    // not shifted into a number.
    const Points original = pointsAt({WorldPoint(2, 0.5f, 1), WorldPoint(NaN, 0, 0)});
    map.insert(TrackableID(1), trackedRow(5 * S - 100 * MS, 2, 4, original));
    // Taken by value before the slot call; it serves as the reference both for the displacement
    // and for the check that the input map is unchanged.
    const core::State before = stateOf(map, 1);
    synchronizer.slot(map);
    ASSERT_EQ(out.maps.size(), 1u);
    const core::State& after = stateOf(out.maps[0], 1);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out.maps[0].at(TrackableID(1))).value, 5 * S);
    // Fatal on purpose: the expected positions below are old point plus displacement, which holds
    // for a pure translation. With a turn the points would rotate about the trackable too.
    ASSERT_FLOAT_EQ(after.heading->mean, before.heading->mean) << "this case moves without turning";
    const Eigen::Vector3f displacement = after.position->mean - before.position->mean;
    // 4 m/s over 100 ms is 0.4 m. The bound of 0.2 proves the motion without tying the test to the
    // exact result of the prediction.
    EXPECT_GT(displacement.x(), 0.2f) << "4 m/s for 100 ms";
    const Points& points = pointsOf(out.maps[0], 1);
    EXPECT_NEAR(points.getSlice<WorldPoint>()[0].x, 2.0f + displacement.x(), 1e-5f);
    EXPECT_NEAR(points.getSlice<WorldPoint>()[0].y, 0.5f + displacement.y(), 1e-5f);
    EXPECT_NEAR(points.getSlice<SensorPoint>()[0].x, points.getSlice<WorldPoint>()[0].x, 1e-6f) << "identity pose";
    EXPECT_TRUE(points.getSlice<WorldPoint>()[1].isInvalid());
    EXPECT_FLOAT_EQ(original.getSlice<WorldPoint>()[0].x, 2.0f) << "a shared column is copied, not changed";
    EXPECT_FLOAT_EQ(stateOf(map, 1).position->mean.x(), before.position->mean.x())
        << "the caller's copy of the map keeps its state";
}

TEST(TrackableSynchronizerTest, RefusesRowsLaterThanTheMap) {
    Synchronizer synchronizer;
    Synchronized out(synchronizer);
    Map map = mapOf(5 * S, "merged");
    // One tick past the map's timestamp is enough to be refused: there is no tolerance.
    map.insert(TrackableID(1), trackedRow(5 * S + 1, 2, 4, Points()));
    try {
        synchronizer.slot(map);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Trackable inside trackable map slotted into synchronizer has timestamp later than the trackable "
                     "map timestamp");
    }
    // The refusal comes before anything is emitted, so a receiver never sees part of such a map.
    EXPECT_TRUE(out.maps.empty());
}

TEST(TrackableSynchronizerTest, NeedsTwoVehicleStatesWhenItHasAnApproximator) {
    ScopedLogCapture log;
    // The interpolation returns the lower state unchanged. The test is about whether two states
    // are there, not about their values.
    auto approximator = std::make_shared<Synchronizer::Approximator>(
        [](const Synchronizer::VehicleState& lower, const Synchronizer::VehicleState&, double) { return lower; });
    Synchronizer synchronizer(approximator);
    Synchronized out(synchronizer);
    synchronizer.slot(mapOf(5 * S, "merged"));
    EXPECT_EQ(out.maps.size(), 1u) << "an empty map passes unchecked";
    Map map = mapOf(5 * S, "merged");
    map.insert(TrackableID(1), trackedRow(5 * S - 100 * MS, 2, 4, Points()));
    approximator->slot(1, Synchronizer::VehicleState());
    synchronizer.slot(map);
    // Still the one empty map from before: with a single vehicle state the map is dropped with a
    // warning, not queued, and the second state alone does not bring it back. It has to be slotted
    // again.
    EXPECT_EQ(out.maps.size(), 1u);
    EXPECT_EQ(log.count("Cannot synchronize trackables from multiple lidars because there is not an estimate of the "
                        "vehicle state available"),
              1u);
    approximator->slot(2, Synchronizer::VehicleState());
    synchronizer.slot(map);
    EXPECT_EQ(out.maps.size(), 2u);
}

TEST(TrackableClusterCombinerTest, ConcatenatesThePointsOfEveryTrackableInIdentifierOrder) {
    Combiner combiner;
    std::vector<Combiner::Cloud> clouds;
    auto connection = ytl::ScopedConnection(combiner.connect([&](Combiner::Cloud c) { clouds.push_back(c); }));
    Map map = mapOf(7 * S, "merged");
    // Identifier 9 goes in before 3, so the order of the cloud shows sorting by identifier and not
    // by insertion. The three points of 3 take indexes 0 to 2 and the two of 9 take 3 and 4, which
    // is why index 3 carries intensity 2.
    map.insert(TrackableID(9), rowOf(7 * S, stateAt(0, 0), pointsAt({WorldPoint(5, 5, 5), WorldPoint(6, 6, 6)}, 2)));
    map.insert(TrackableID(3), rowOf(7 * S, stateAt(0, 0),
                                     pointsAt({WorldPoint(1, 1, 0), WorldPoint(2, 0, 0), WorldPoint(NaN, 0, 0)}, 1)));
    combiner.slot(map);
    // Set between the two maps: the first cloud still bears the default name "global", the second
    // bears "group".
    combiner.setName("group");
    combiner.slot(mapOf(8 * S, "merged"));
    ASSERT_EQ(clouds.size(), 2u);
    // References into the vector are taken after both clouds have arrived, since a further
    // push_back could move the elements.
    const Combiner::Cloud& cloud = clouds[0];
    ASSERT_EQ(cloud.size(), 5u);
    // The cloud is a single row of 5. The invalid point counts, so indexes still line up with the
    // input.
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(cloud)), (ytl::Dim<2, 0>(5, 1)));
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(cloud)), "global");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(cloud).value, 0u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cloud).value, 7 * S);
    EXPECT_FLOAT_EQ(cloud.getSlice<WorldPoint>()[0].x, 1.0f) << "the smaller identifier first";
    EXPECT_FLOAT_EQ(cloud.getSlice<ytl::Intensity<float>>()[3].intensity, 2.0f);
    // For the point (1, 1, 0) the range is sqrt(1 + 1 + 0) and the horizontal angle atan2(1, 1), a
    // quarter of pi.
    const K7Polar& diagonal = cloud.getSlice<K7Polar>()[0];
    EXPECT_FLOAT_EQ(diagonal.range, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(diagonal.horizontalAngle, static_cast<float>(M_PI / 4));
    EXPECT_FLOAT_EQ(diagonal.verticalAngle, 0.0f);
    EXPECT_TRUE(std::isnan(cloud.getSlice<K7Polar>()[2].range));
    EXPECT_TRUE(cloud.getSlice<WorldPoint>()[2].isInvalid()) << "positions kept";

    // A map without rows still yields a cloud and uses up a sequence number, so receivers see that
    // time went on.
    const Combiner::Cloud& empty = clouds[1];
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(empty)), (ytl::Dim<2, 0>(0, 0)));
    EXPECT_EQ(static_cast<const ytl::Sequence&>(empty).value, 1u);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(empty)), "group");
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(empty).value, 8 * S);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
