#include <sim/Scene.h>
#include <sim/VirtualScanner.h>

#include <cmath>

#include <gtest/gtest.h>

using varnello::sim::ObjectPosition;
using varnello::sim::ScannerSettings;
using varnello::sim::Scene;
using varnello::sim::SceneSettings;
using varnello::sim::VirtualScanner;

TEST(SceneTest, TheSeedDecidesEverything) {
    const Scene a(SceneSettings{42, 3, 2, 30.0F, 3.0F});
    const Scene b(SceneSettings{42, 3, 2, 30.0F, 3.0F});
    const Scene c(SceneSettings{43, 3, 2, 30.0F, 3.0F});
    const auto atA = a.objectsAt(12.5);
    const auto atB = b.objectsAt(12.5);
    ASSERT_EQ(atA.size(), 5U);
    for (std::size_t i = 0; i < atA.size(); ++i) {
        EXPECT_EQ(atA[i].x, atB[i].x);
        EXPECT_EQ(atA[i].y, atB[i].y);
        EXPECT_NE(atA[i].x, c.objectsAt(12.5)[i].x);
        EXPECT_LE(std::fabs(atA[i].x), 30.0F);
    }
    EXPECT_EQ(atA[0].kind, ObjectPosition::Kind::Person);
    EXPECT_EQ(atA[4].kind, ObjectPosition::Kind::Vehicle);
    // Objects move: a second later a person has walked between 0.8 and 1.8 m (or turned at an end).
    const auto later = a.objectsAt(13.5);
    EXPECT_LE(std::hypot(later[0].x - atA[0].x, later[0].y - atA[0].y), 1.8F + 1e-3F);
}

TEST(SceneTest, RaysFindTheGroundTheWallsAndTheObjects) {
    // An empty yard: a beam down at -45° meets the ground at 2 m height after 2√2 m; a level beam
    // meets the wall at 30 m straight ahead; a beam up at 60° misses everything.
    const Scene empty(SceneSettings{1, 0, 0, 30.0F, 3.0F});
    ScannerSettings settings;
    settings.elevations = {static_cast<float>(-M_PI / 4), 0.0F, static_cast<float>(M_PI / 3)};
    settings.columns = 4;  // azimuths -180°, -90°, 0°, 90°
    const VirtualScanner scanner(settings);
    const auto cloud = scanner.scan(empty, 0.0, 7, 123);
    ASSERT_EQ(cloud.points.size(), 12U);
    EXPECT_EQ(cloud.rows, 3U);
    EXPECT_EQ(cloud.columns, 4U);
    EXPECT_EQ(cloud.sequence, 7U);
    EXPECT_NEAR(cloud.points[2].range, 2.0F * std::sqrt(2.0F), 1e-4F);
    EXPECT_NEAR(cloud.points[4 + 2].range, 30.0F, 1e-4F);
    EXPECT_TRUE(std::isnan(cloud.points[8 + 2].range));

    // With objects, some level rays end on them well before the walls, exactly where they stand.
    const Scene busy(SceneSettings{5, 3, 2, 30.0F, 3.0F});
    ScannerSettings dense;
    dense.elevations = {-0.02F};
    dense.columns = 3600;
    const auto scan = VirtualScanner(dense).scan(busy, 1.0, 0, 0);
    int onObjects = 0;
    for (const auto& point : scan.points) {
        onObjects += point.intensity >= 120.0F ? 1 : 0;
    }
    EXPECT_GT(onObjects, 0);
}
