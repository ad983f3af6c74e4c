/*
 * Feeds small synthetic clouds to a WeatherAlert and checks when it reports a sensor as
 * compromised, then tests the NoiseCounter that counts isolated points. A point is isolated if no
 * other point lies closer than the neighbouring radius, and more than 40 such points within the
 * search radius compromise a sensor under the default settings. Reports come during the `slot`
 * call, so the tests read them straight afterwards without locks or waiting. The counter is
 * compared with a k-d tree on random clouds and then given extreme radii and coordinates.
 */
#include <pellin/front_end/WeatherAlert.h>

#include "FrontEndTestClouds.h"

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <gtest/gtest.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_types.h>

#include <limits>
#include <random>

namespace varnello::pellin::modules::testing {
namespace {

using Alert = WeatherAlert<World>;

// `isolated` points one metre apart within 5 m of the origin, and `paired` points that each have
// a partner 0.1 m away.
std::vector<WorldPoint> scene(int isolated, int paired = 10) {
    std::vector<WorldPoint> points;
    for (int i = 0; i < isolated; ++i) {
        // Fills rows of seven from (-3, -3) upwards, so point 40 is at (2, 2). Up to 49 points
        // stay within 4.3 m of the origin; further rows continue beyond y = 3.
        points.emplace_back(static_cast<float>(i % 7 - 3), static_cast<float>(i / 7 - 3), 0.0f);
    }
    for (int i = 0; i < paired; ++i) {
        // Partners are at x = 6.0 and 6.1 on the same height, and pairs are 1 m apart in z.
        // `paired` must be even, as an odd count leaves the last point alone and adds an isolated
        // one.
        points.emplace_back(6.0f + 0.1f * static_cast<float>(i % 2), 0.0f, static_cast<float>(i / 2));
    }
    return points;
}

// With an interval and a window of 1, each cloud is judged at once and by itself. The radii and
// the noise threshold keep their defaults, on which the counts in the tests depend.
WeatherAlertSettings everyCloud() {
    WeatherAlertSettings settings;
    settings.enabled = true;
    settings.updateInterval = 1;
    settings.movingAverageWindowSize = 1;
    return settings;
}

// Records each reported change. The slot captures `this`, so the object must not move, and
// `connection` comes after `seen` so that it is destroyed first.
struct Statuses {
    std::vector<std::pair<std::string, bool>> seen;
    ytl::ScopedConnection connection;
    explicit Statuses(Alert& alert)
        : connection(alert.connectWeatherAlert([this](const std::string& s, bool c) { seen.emplace_back(s, c); })) {}
};

TEST(WeatherAlertTest, ReportsAChangeOfStatusOncePerChange) {
    DebugCapture debug;
    ScopedLogCapture& capture = debug.log;
    Alert alert;
    alert.setSettings(everyCloud());
    Statuses statuses(alert);
    alert.slot(worldCloud("S", scene(41)));
    // The same status again must not be reported a second time.
    alert.slot(worldCloud("S", scene(41)));
    EXPECT_EQ(statuses.seen, (std::vector<std::pair<std::string, bool>>{{"S", true}}));
    EXPECT_TRUE(capture.contains("Sensor id: S weather status: Compromised (Count=41)"));
    // The limit itself is still OK: 41 isolated points compromise the sensor, 40 do not. The ten
    // paired points are not part of the logged count.
    alert.slot(worldCloud("S", scene(40)));
    EXPECT_EQ(statuses.seen.back(), std::make_pair(std::string("S"), false));
    EXPECT_TRUE(capture.contains("Sensor id: S weather status: OK (Count=40)"));
    // A sensor starts out as OK, so a first cloud that is OK is no change and gives no report.
    alert.slot(worldCloud("T", scene(40)));
    EXPECT_EQ(statuses.seen.size(), 2u) << "40 never compromises a sensor";
}

struct ExaminedCase {
    const char* name;
    std::vector<WorldPoint> extra;  // added to 40 isolated points
    bool compromised;
};

TEST(WeatherAlertTest, ExaminesOnlyValidPointsStrictlyInsideTheSearchRadius) {
    // The 40 base points sit exactly at the limit, so the extra point tips the status only if it
    // is examined and isolated. The radius test is strict and ignores height: (6, 8) has 36 + 64 =
    // 100, exactly 10 m, and stays out, while (9, 0, 1000) counts.
    const std::vector<ExaminedCase> cases = {
        {"a 41st point just inside", {WorldPoint(9.99f, 0, 0)}, true},
        {"a 41st point at exactly 10 m", {WorldPoint(10, 0, 0)}, false},
        {"a 41st point at exactly 10 m on a diagonal", {WorldPoint(6, 8, 0)}, false},
        {"a 41st point with a NaN coordinate", {WorldPoint(1, NaN, 0)}, false},
        {"a 41st point high above, still within 10 m in x-y", {WorldPoint(9, 0, 1000)}, true},
        {"a 41st point with an infinite height", {WorldPoint(9, 0, Inf)}, true},
    };
    for (const ExaminedCase& c : cases) {
        // Status is remembered per sensor, so a shared alert would carry one case's result into
        // the next.
        Alert alert;
        alert.setSettings(everyCloud());
        Statuses statuses(alert);
        std::vector<WorldPoint> points = scene(40);
        points.insert(points.end(), c.extra.begin(), c.extra.end());
        alert.slot(worldCloud("S", points));
        EXPECT_EQ(!statuses.seen.empty(), c.compromised) << c.name;
    }
}

struct ScheduleCase {
    const char* name;
    int updateInterval, window, clouds;
    std::size_t changes;
};

TEST(WeatherAlertTest, EvaluatesEveryNthCloudAndAveragesOverTheWindow) {
    // Every scene has 45 isolated points, so any completed judgement is "compromised" and gives
    // one change, however many clouds follow. With interval 3 the first judgement falls on cloud
    // 3; a window of 2 gives no verdict until it holds two evaluations.
    const std::vector<ScheduleCase> cases = {
        {"every cloud", 1, 1, 1, 1},
        {"every third cloud, the third is the first", 3, 1, 3, 1},
        {"every third cloud, two are not enough", 3, 1, 2, 0},
        {"a window of two needs two evaluations", 1, 2, 2, 1},
        {"a window of two, one evaluation", 1, 2, 1, 0},
        {"interval 0 never evaluates", 0, 1, 50, 0},
        {"a negative interval never evaluates", -1, 1, 50, 0},
        {"window 0 never averages", 1, 0, 50, 0},
        {"a negative window never averages", 1, -3, 50, 0},
    };
    for (const ScheduleCase& c : cases) {
        Alert alert;
        WeatherAlertSettings settings = everyCloud();
        settings.updateInterval = c.updateInterval;
        settings.movingAverageWindowSize = c.window;
        alert.setSettings(settings);
        Statuses statuses(alert);
        for (int i = 0; i < c.clouds; ++i) {
            alert.slot(worldCloud("S", scene(45)));
        }
        EXPECT_EQ(statuses.seen.size(), c.changes) << c.name;
    }
}

TEST(WeatherAlertTest, DisabledItForwardsEveryCloudUnchangedAndJudgesNothing) {
    Alert alert;
    WeatherAlertSettings settings = everyCloud();
    settings.enabled = false;
    alert.setSettings(settings);
    Statuses statuses(alert);
    std::vector<TestWorldCloud> forwarded;
    auto c = ytl::ScopedConnection(alert.connect([&](TestWorldCloud cloud) { forwarded.push_back(cloud); }));
    // Would be reported if the alert were enabled: 91 of the 100 points lie within 10 m, well
    // above the limit of 40.
    const TestWorldCloud cloud = worldCloud("S", scene(100));
    alert.slot(cloud);
    ASSERT_EQ(forwarded.size(), 1u);
    // Equal addresses show that the forwarded cloud shares the original column and was not copied.
    EXPECT_EQ(forwarded[0].getSlice<WorldPoint>().cbegin(), cloud.getSlice<WorldPoint>().cbegin());
    EXPECT_TRUE(statuses.seen.empty());
}

TEST(WeatherAlertTest, LoadsItsSectionAndKeepsWhatItReadBeforeABadValue) {
    ScopedLogCapture capture;
    auto settings = std::make_shared<SettingsManager>();
    utils::SettingsPathManager section(*settings, "StaticCloudPipeline");
    settings->set<bool>("WeatherAlert.enabled", true);
    settings->set<float>("WeatherAlert.searchRadius", 4.5f);
    // Text where a number is expected makes the read fail here. The two keys set before it take
    // effect, while this radius and the threshold of 7 leave the defaults of 0.3 and 40 in place.
    settings->set<std::string>("WeatherAlert.neighboringRadius", "wide");
    settings->set<int>("WeatherAlert.noiseThreshold", 7);
    Alert alert;
    alert.loadSettings(settings);
    const WeatherAlertSettings read = alert.settings();
    EXPECT_TRUE(read.enabled);
    EXPECT_FLOAT_EQ(read.searchRadius, 4.5f);
    EXPECT_FLOAT_EQ(read.neighboringRadius, 0.3f);
    EXPECT_EQ(read.noiseThreshold, 40) << "keys after the bad one are not read";
    EXPECT_EQ(capture.count("[error] WeatherAlert: Unable to load settings: "), 1u);

    Alert untouched;
    // With the whole section gone, the alert stays at its default, which is disabled.
    settings->deleteChild("WeatherAlert");
    untouched.loadSettings(settings);
    EXPECT_FALSE(untouched.enabled());
}

// The hash grid against a k-d tree's radius search on random clouds of several densities.
TEST(NoiseCounterTest, CountsWhatAKdTreeRadiusSearchCounts) {
    // A fixed seed makes a failing run repeatable.
    std::mt19937 random(7);
    for (const float radius : {0.05f, 0.3f, 1.0f}) {
        for (const int n : {0, 1, 2, 500, 5000}) {
            std::uniform_real_distribution<float> coordinate(-8.0f, 8.0f);
            std::vector<NoiseCounter::Point> points;
            pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
            for (int i = 0; i < n; ++i) {
                // Heights are squeezed to within 1.6 m of zero, which makes the cloud denser and
                // gives more points a neighbour.
                const NoiseCounter::Point p{coordinate(random), coordinate(random), coordinate(random) * 0.2f};
                points.push_back(p);
                cloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));
            }
            std::size_t expected = 0;
            // An empty cloud is not given to the tree; the expected count then stays 0.
            if (n > 0) {
                pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
                tree.setInputCloud(cloud);
                std::vector<int> indices;
                std::vector<float> distances;
                for (int i = 0; i < n; ++i) {
                    // The search finds the query point itself too, so a single hit means that it
                    // has no neighbour.
                    if (tree.radiusSearch(cloud->points[static_cast<std::size_t>(i)], radius, indices, distances) <=
                        1) {
                        ++expected;
                    }
                }
            }
            NoiseCounter counter;
            EXPECT_EQ(counter.countIsolated(points, radius), expected) << "radius " << radius << ", " << n << " points";
        }
    }
}

struct OddRadiusCase {
    const char* name;
    std::vector<NoiseCounter::Point> points;
    float radius;
    std::size_t isolated;
};

TEST(NoiseCounterTest, HandlesOddRadiiAndCoordinates) {
    // Close to the largest float, about 3.4e38, so the difference between `huge` and `-huge`
    // overflows to infinity.
    const float huge = 3e38f;
    // The expectations follow a strict comparison of squared distances in float. Points 0.5 apart
    // are no neighbours at radius 0.5, as 0.25 < 0.25 is false, and radius 0 joins not even equal
    // points. With an infinite radius, 1e18 squared is still finite and joins, but 1e30 squared
    // overflows to infinity, which is not less than infinity. Equal infinite coordinates differ by
    // NaN, which compares false.
    const std::vector<OddRadiusCase> cases = {
        {"radius 0", {{0, 0, 0}, {0, 0, 0}}, 0.0f, 2},
        {"NaN radius", {{0, 0, 0}, {0, 0, 0}}, NaN, 2},
        {"negative radius counts as its size", {{0, 0, 0}, {0.1f, 0, 0}}, -0.3f, 0},
        {"infinite radius joins finite points", {{0, 0, 0}, {1e18f, 0, 0}}, Inf, 0},
        {"an infinite radius, a square beyond float", {{0, 0, 0}, {1e30f, 0, 0}}, Inf, 2},
        {"exactly the radius apart is not a neighbour", {{0, 0, 0}, {0.5f, 0, 0}}, 0.5f, 2},
        {"huge coordinates far apart", {{huge, 0, 0}, {-huge, 0, 0}}, 0.3f, 2},
        {"huge coordinates close together", {{huge, huge, 0}, {huge, huge, 0.1f}}, 0.3f, 0},
        {"a tiny radius", {{1e-30f, 0, 0}, {1.5e-30f, 0, 0}}, 1e-18f, 0},
        {"infinite coordinates never neighbour", {{Inf, 0, 0}, {Inf, 0, 0}}, 0.3f, 2},
        {"across a cell edge", {{-0.01f, 0, 0}, {0.01f, 0, 0}}, 0.3f, 0},
    };
    for (const OddRadiusCase& c : cases) {
        NoiseCounter counter;
        EXPECT_EQ(counter.countIsolated(c.points, c.radius), c.isolated) << c.name;
    }
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
