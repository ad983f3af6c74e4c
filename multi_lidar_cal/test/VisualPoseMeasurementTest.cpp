/*
 * Runs a scan-to-map pose measurement through its public calls on small synthetic clouds. In these
 * tests a scan goes in through addLidarData, computePoseMeasurement refines the transform from the
 * scan's frame to the map's, and addDataToMap appends the scan under that transform. The tests
 * share the state this leaves behind, namely the transform, the last scan and the map pointer, so
 * the order of the setters matters: a map must be set before the first scan, or that scan becomes
 * the map.
 */
#include <multi_lidar_cal/VisualPoseMeasurement.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "RegistrationScenes.h"

namespace varnello::slam {
namespace {

using calibration::test::cornerScan;
using calibration::test::knownMotion;
using calibration::test::moved;
using calibration::test::transformError;
using Point = varnello::modules::PCL_PointXYZ;
using Cloud = pcl::PointCloud<Point>;
using Measurement = VisualPoseMeasurement<Point>;

// The points lie at x = start, start + 1 and so on, with y and z at 0. These small whole numbers
// are exact in a float, which lets the tests identify single points with plain equality. push_back
// keeps the cloud one row high.
Cloud::Ptr lineOf(int count, float start, std::uint64_t stamp = 0) {
    auto cloud = std::make_shared<Cloud>();
    for (int i = 0; i < count; ++i) {
        Point p;
        p.x = start + static_cast<float>(i);
        p.y = p.z = 0.0f;
        cloud->push_back(p);
    }
    cloud->header.stamp = stamp;
    return cloud;
}

// The shift sits in the last column, where a 4x4 transform of column vectors keeps its
// translation.
Eigen::Matrix4f shiftX(float metres) {
    Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
    t(0, 3) = metres;
    return t;
}

TEST(VisualPoseMeasurementTest, MapStartsFromTheFirstScanMovedIntoTheMapFrame) {
    Measurement measurement;
    // The transform has to be in place before the first scan, because the map is built from that
    // scan at once: the point at x = 0 enters the map at 0 + 10 = 10.
    measurement.setTDataToMap(shiftX(10.0f));
    measurement.addLidarData(lineOf(3, 0.0f));
    ASSERT_TRUE(measurement.getMap());
    EXPECT_EQ(measurement.getMap()->size(), 3u);
    EXPECT_EQ((*measurement.getMap())[0].x, 10.0f);
    // Keeping the pointer shows that a second scan neither replaces the map nor grows it: the size
    // stays 3 although the new scan has 5 points. Growth needs a call to addDataToMap.
    const auto map = measurement.getMap();
    measurement.addLidarData(lineOf(5, 0.0f));
    EXPECT_EQ(measurement.getMap(), map);
    EXPECT_EQ(measurement.getMap()->size(), 3u);

    // A map set beforehand takes precedence over the first scan, and it is held by pointer rather
    // than copied.
    Measurement given;
    const auto ownMap = lineOf(2, 100.0f);
    given.setMap(ownMap);
    given.addLidarData(lineOf(3, 0.0f));
    EXPECT_EQ(given.getMap(), ownMap);
}

TEST(VisualPoseMeasurementTest, GrowthAndTrimming) {
    struct Case {
        const char* name;
        int mapSize, maxMapSize, added;  // the map starts with 6 points
        std::size_t expected;
        float newestFirst;  // x of the first point kept
    };
    // The limit is checked against the size after growth. With 4 added points, 6 + 4 = 10 does not
    // exceed 10 and all stay. With 5 added, 11 exceeds 10 and only the last 4 survive: the scan
    // lies at x = 100 to 104, so the first kept point is at 101. A map size of 20 is capped at the
    // 11 points there are, and -3 counts as 0.
    const std::vector<Case> cases = {
        {"at the limit, not trimmed", 4, 10, 4, 10, 0.0f},
        {"one past the limit: the newest map size points", 4, 10, 5, 4, 101.0f},
        {"map size above what is there keeps all", 20, 10, 5, 11, 0.0f},
        {"a negative map size keeps nothing", -3, 10, 5, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement measurement;
        measurement.setMapSize(c.mapSize);
        measurement.setMaxMapSize(c.maxMapSize);
        // The stamps 7 and 9 differ so that the header check below can tell the old map's stamp
        // from the scan's.
        measurement.setMap(lineOf(6, 0.0f, 7));
        // The shift by 100 separates old points, at x = 0 to 5, from added ones, at 100 and above.
        measurement.setTDataToMap(shiftX(100.0f));
        measurement.addLidarData(lineOf(c.added, 0.0f, 9));
        // The returned cloud is the whole moved scan, whatever trimming does to the map: it still
        // has 5 points when the map keeps 4 or none.
        const auto movedScan = measurement.addDataToMap();
        ASSERT_TRUE(movedScan);
        EXPECT_EQ(movedScan->size(), static_cast<std::size_t>(c.added));
        EXPECT_EQ((*movedScan)[0].x, 100.0f);
        const Cloud& map = *measurement.getMap();
        EXPECT_EQ(map.size(), c.expected);
        // Trimming has to leave width and height in step with the number of points, also for an
        // emptied map, which is 0 wide and 1 high.
        EXPECT_EQ(map.height, 1u);
        EXPECT_EQ(map.width, c.expected);
        // An emptied map has no first or last point to read.
        if (c.expected > 0) {
            EXPECT_EQ(map[0].x, c.newestFirst);
            EXPECT_EQ(map.back().x, static_cast<float>(c.expected == 0 ? 0 : 100 + c.added - 1));
        }
        // Growth takes the later stamp; a trimmed map starts a new header.
        const bool trimmed = 6 + c.added > c.maxMapSize;
        EXPECT_EQ(map.header.stamp, trimmed ? 0u : 9u);
    }
}

// The margins are fractions of the extent on each axis. For an extent of (4, 8, 2) the low corner
// moves out by (1, 2, 0.5), and the high corner by (1.25, 2.5, 0.625), to (5.25, 10.5, 2.625).
TEST(VisualPoseMeasurementTest, CropBoxMargins) {
    struct Case {
        const char* name;
        std::vector<Eigen::Vector3f> points;
        bool dense;
        Eigen::Vector3f low, high;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"a quarter below, 0.3125 of the extent above",
         {{0, 0, 0}, {4, 8, 2}},
         true,
         {-1, -2, -0.5f},
         {5.25f, 10.5f, 2.625f}},
        {"non-finite points do not count unless dense",
         {{0, 0, 0}, {4, 4, 4}, {nan, 100, 100}},
         false,
         {-1, -1, -1},
         {5.25f, 5.25f, 5.25f}},
        {"no finite point: unbounded", {{nan, nan, nan}}, false, {-inf, -inf, -inf}, {inf, inf, inf}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cloud cloud;
        for (const Eigen::Vector3f& q : c.points) {
            Point p;
            p.x = q.x();
            p.y = q.y();
            p.z = q.z();
            cloud.push_back(p);
        }
        // push_back does not update the density flag, so it is set by hand. In the second case it
        // makes the point with a NaN x drop out as a whole; its y and z of 100 must not widen the
        // box.
        cloud.is_dense = c.dense;
        const auto [low, high] = mapCropBox(cloud);
        // isApprox subtracts its operands, and infinity minus infinity is NaN, so it fails for
        // equal infinite corners. The plain comparison covers the unbounded case.
        EXPECT_TRUE(low.isApprox(c.low) || low == c.low) << low.transpose();
        EXPECT_TRUE(high.isApprox(c.high) || high == c.high) << high.transpose();
    }
}

TEST(VisualPoseMeasurementTest, MeasuresTheKnownMotionAndKeepsTheFullMap) {
    struct Case {
        const char* name;
        bool cropping, downsampling;
    };
    for (const Case& c : {Case{"plain", false, false}, Case{"cropped", true, false}, Case{"thinned", false, true},
                          Case{"cropped and thinned", true, true}}) {
        SCOPED_TRACE(c.name);
        Measurement measurement;
        measurement.setEnableMapCropping(c.cropping);
        measurement.setEnableMapDownsampling(c.downsampling);
        measurement.setVoxelGridLeafSize(0.05f);
        // A thinned map is unorganised: k-d tree normals at the scale of the scene.
        calibration::IcpParameters parameters;
        parameters.normalSearchRadius = 0.3;
        measurement.setIcpParameters(parameters);
        const auto map = cornerScan<Point>();
        measurement.setMap(map);
        // The scan is the map moved by the inverse motion, so the transform that brings it back
        // onto the map is the known motion itself.
        measurement.addLidarData(moved<Point>(*map, knownMotion().inverse()));
        ASSERT_TRUE(measurement.computePoseMeasurement());
        const auto [translation, angle] = transformError(measurement.getTDataToMap(), knownMotion());
        EXPECT_LT(translation, 0.01f);
        EXPECT_LT(angle, 0.003f);
        // Cropping and thinning may only affect the cloud used for matching. The same pointer and
        // the full grid of points show that the stored map was left alone.
        EXPECT_EQ(measurement.getMap(), map);
        EXPECT_EQ(map->size(),
                  static_cast<std::size_t>(calibration::test::SCENE_ROWS * calibration::test::SCENE_COLUMNS));
    }
}

TEST(VisualPoseMeasurementTest, MissingInputsAndBadLeavesChangeNothing) {
    // A guess other than identity makes a reset of the transform visible, not just a failed
    // measurement.
    const Eigen::Matrix4f guess = shiftX(0.5f);
    struct Case {
        const char* name;
        bool scan, map;
        bool cropping, downsampling;
        float leaf;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In the leaf cases scan and map are both present and cropping is off, which leaves the leaf
    // size as the only reason to fail.
    const std::vector<Case> cases = {
        {"no scan, no map", false, false, true, true, 0.1f},
        {"no scan", false, true, true, false, 0.1f},
        {"no map", true, false, false, true, 0.1f},
        {"leaf 0", true, true, false, true, 0.0f},
        {"negative leaf", true, true, false, true, -0.1f},
        {"NaN leaf", true, true, false, true, nan},
        {"infinite leaf", true, true, false, true, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measurement measurement;
        measurement.setTDataToMap(guess);
        if (c.map) {
            measurement.setMap(cornerScan<Point>());
        }
        if (c.scan) {
            measurement.addLidarData(cornerScan<Point>());
        }
        if (!c.map) {
            measurement.setMap(nullptr);  // the first scan started one
        }
        measurement.setEnableMapCropping(c.cropping);
        measurement.setEnableMapDownsampling(c.downsampling);
        measurement.setVoxelGridLeafSize(c.leaf);
        EXPECT_FALSE(measurement.computePoseMeasurement());
        EXPECT_EQ(measurement.getTDataToMap(), guess);
        // With a bad leaf both clouds exist, so a null result from addDataToMap is expected only
        // when one of them is missing.
        if (!c.scan || !c.map) {
            EXPECT_FALSE(measurement.addDataToMap());
        }
        if (!c.scan) {
            EXPECT_EQ(measurement.getPoseDataToMap().stamp(), 0);
        }
    }
}

TEST(VisualPoseMeasurementTest, PoseOfTheTransform) {
    Measurement measurement;
    // The PCL stamp of 1234 comes back in the pose as 1234 * 1000 = 1234000.
    measurement.addLidarData(lineOf(3, 0.0f, 1234));
    const Pose identity = measurement.getPoseDataToMap();
    EXPECT_EQ(identity.position(), Eigen::Vector3f::Zero());
    EXPECT_TRUE(identity.orientation().isApprox(Eigen::Quaternionf::Identity()));
    EXPECT_EQ(identity.stamp(), 1234000);

    const Pose pose(Eigen::Vector3f(1, 2, 3), Eigen::Quaternionf(Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitY())), 5);
    measurement.setPoseDataToMap(pose);
    EXPECT_TRUE(measurement.getTDataToMap().isApprox(poseToTransform(pose)));
    const Pose back = measurement.getPoseDataToMap();
    EXPECT_TRUE(back.position().isApprox(pose.position()));
    // This compares coefficients, so q and -q would differ although they are the same rotation. At
    // an angle of 0.3 the w part is cos(0.15), clearly positive, and the conversion back from a
    // matrix yields that sign too.
    EXPECT_TRUE(back.orientation().isApprox(pose.orientation(), 1e-6f));
}

// Appending transforms the positions but copies the normals as they are. Code that reads normals
// from a grown map must not expect them in the map's frame.
TEST(VisualPoseMeasurementTest, NormalsOfAppendedPointsStayUnrotated) {
    VisualPoseMeasurement<pcl::PointNormal> measurement;
    const auto scan = cornerScan<pcl::PointNormal>();
    // An empty cloud still counts as a map, so the scan does not start one. If it did, the append
    // below would bring the size to twice the scan's.
    measurement.setMap(std::make_shared<pcl::PointCloud<pcl::PointNormal>>());
    measurement.setTDataToMap(knownMotion());
    measurement.addLidarData(scan);
    measurement.addDataToMap();
    const auto& map = *measurement.getMap();
    ASSERT_EQ(map.size(), scan->size());
    EXPECT_EQ(map[0].getNormalVector3fMap(), (*scan)[0].getNormalVector3fMap());
    EXPECT_FALSE(map[0].getVector3fMap().isApprox((*scan)[0].getVector3fMap()));
}

}  // namespace
}  // namespace varnello::slam
