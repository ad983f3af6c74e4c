/*
 * Checks how a point of a polar cloud is chosen as area of interest, how degrees become a width,
 * and how the module turns a stream of clouds into emitted areas. The table test uses tiny
 * hand-made grids whose azimuths encode row and column, so an expected azimuth names the chosen
 * point. The module tests feed clouds through slot and collect what the connected listener
 * receives, first with clouds that hold no area and then with a simulated scene whose person's
 * true position is known.
 */
#include <zoom/ZoomAoiModule.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sim/Scene.h>
#include <sim/VirtualScanner.h>

using varnello::zoom::aoiAzimuth;
using varnello::zoom::aoiWidth;
using varnello::zoom::ZoomAoiModule;
using PolarCloud = ZoomAoiModule::PolarCloud;
using Polar = varnello::BackgroundFilter::Polar;
using Cart = varnello::BackgroundFilter::Cart;
using Intensity = varnello::BackgroundFilter::Intensity;

namespace {

// Serves twice: as the mark of an invalid point in a grid and as the expectation that no area is
// found.
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

// rows of ranges; a NaN range is an invalid point; the azimuth of (r, c) is r + c / 100.
PolarCloud rangeCloud(const std::vector<std::vector<float>>& rows) {
    varnello::ytl::SoA<Cart, Polar, Intensity> layout;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const float range = rows[r][c];
            const float angle = std::isnan(range) ? kNone : static_cast<float>(r) + static_cast<float>(c) / 100.0F;
            layout.push_back(Cart(range, 0.0F, 0.0F), Polar(range, angle, std::isnan(range) ? kNone : 0.0F),
                             Intensity(1.0F));
        }
    }
    // The first row sets the width of the whole cloud, so the rows of a case must be equally long
    // for the dimensions to match the number of points.
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    return PolarCloud(varnello::BackgroundFilter::Meta(varnello::ytl::Dim<2, 0>(columns, rows.size()),
                                                       varnello::ytl::SensorID("L"), varnello::ytl::Sequence(1),
                                                       varnello::ytl::TimeStamp(1)),
                      layout);
}

}  // namespace

TEST(ZoomAoiTest, WindowsEdgesAndTies) {
    const float n = kNone;
    struct Case {
        const char* name;
        std::vector<std::vector<float>> rows;
        // True asks for the smallest range, false for the largest.
        bool nearest;
        float azimuth;  // NaN: no area of interest
    };
    // The cases fit a window of five: a point and two neighbours on each side. In {n, 1, 9, n, 1}
    // just column 2 has such a window, and its three valid points 1, 9 and 1 are enough, giving
    // azimuth 0.02. In the two-row case the 9 stands alone among NaNs, so the 4 at row 1, column 2
    // wins with 1.02.
    const std::vector<Case> cases = {
        {"four points a row give none", {{5, 6, 7, 8}}, false, n},
        {"the farthest of full windows", {{1, 1, 2, 9, 3, 1, 1}}, false, 0.03F},
        {"a farthest point with one valid neighbour is skipped",
         {{n, n, 1, 1, n, n, 9, n, n}, {1, 1, 4, 1, 1, 1, 1, 1, 1}},
         false,
         1.02F},
        {"three valid points in the window qualify", {{n, 1, 9, n, 1}}, false, 0.02F},
        {"edges are never chosen but count as neighbours", {{99, 99, 2, 99, 99}}, false, 0.02F},
        {"a tie goes to the earlier row", {{1, 1, 5, 1, 1}, {1, 1, 5, 1, 1}}, false, 0.02F},
        {"a tie in a row goes to the smaller column", {{1, 1, 5, 5, 1, 1}}, false, 0.02F},
        {"nearest picks the smallest range", {{9, 9, 4, 3, 5, 9, 9}}, true, 0.03F},
        {"nearest at range 0 gives none", {{1, 1, 0, 1, 1}}, true, n},
        {"farthest never picks ranges of 0 or less", {{1, 1, -2, 0, 0, 1, 1}}, false, n},
        {"nothing valid gives none", {{n, n, n, n, n}}, false, n},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<float> azimuth = aoiAzimuth(rangeCloud(c.rows), c.nearest);
        // NaN never compares equal, not even to itself, so the expectation of no area needs a
        // branch of its own.
        if (std::isnan(c.azimuth)) {
            EXPECT_FALSE(azimuth.has_value());
        } else {
            // Stops the test here when there is no value, because dereferencing an empty optional
            // is undefined.
            ASSERT_TRUE(azimuth.has_value());
            EXPECT_EQ(*azimuth, c.azimuth);
        }
    }
}

TEST(ZoomAoiTest, FiftyDegreesIsThisWidth) {
    // 50 degrees times pi / 180 is about 0.872665 radians; the comparison is exact, to the last
    // bit of the float.
    EXPECT_EQ(aoiWidth(50.0F), 0.87266469F);
    EXPECT_EQ(aoiWidth(0.0F), 0.0F);
}

TEST(ZoomAoiTest, EveryFilteredCloudIsOneEmissionRepeatingTheLastArea) {
    ZoomAoiModule module(50.0F, false);
    std::vector<ZoomAoiModule::AOI> emitted;
    const auto listener = module.connect([&](ZoomAoiModule::AOI aoi) { emitted.push_back(aoi); });
    // The filter's first 10 clouds only train its model; each later one is filtered and emitted.
    for (int i = 0; i < 15; ++i) {
        module.slot(rangeCloud({{5, 6, 7, 8}}));  // four points a row: never an area of interest
    }
    // 15 clouds less the 10 used for training leave 5 emissions, although none of the clouds holds
    // an area.
    ASSERT_EQ(emitted.size(), 5U);
    // No area was ever found, so what is repeated is the initial one, with azimuth and width 0.
    EXPECT_EQ(emitted.back().azimuth, 0.0F);
    EXPECT_EQ(emitted.back().width, 0.0F);
    // The header promises 3 by 3 points while the layout is empty; the call must throw and add no
    // emission.
    EXPECT_THROW(module.slot(PolarCloud(
                     varnello::BackgroundFilter::Meta(varnello::ytl::Dim<2, 0>(3, 3), varnello::ytl::SensorID("L"),
                                                      varnello::ytl::Sequence(1), varnello::ytl::TimeStamp(1)),
                     {})),
                 std::exception);
    EXPECT_EQ(emitted.size(), 5U);
}

TEST(ZoomAoiTest, InASceneTheWalkingPersonBecomesTheAreaOfInterest) {
    varnello::sim::SceneSettings sceneSettings;
    sceneSettings.people = 1;
    sceneSettings.vehicles = 0;
    sceneSettings.yardHalfSize = 12.0F;
    const varnello::sim::Scene scene(sceneSettings);
    varnello::sim::ScannerSettings scannerSettings;
    scannerSettings.columns = 500;
    const varnello::sim::VirtualScanner scanner(scannerSettings);
    ZoomAoiModule module(20.0F, false);
    ZoomAoiModule::AOI last;
    const auto listener = module.connect([&](ZoomAoiModule::AOI aoi) { last = aoi; });
    const auto toCloud = [](const varnello::client::wire::Cloud& scan) {
        varnello::ytl::SoA<Cart, Polar, Intensity> layout;
        for (const auto& p : scan.points) {
            // Elevation is measured from the horizontal plane: range 10 with both angles 0 gives
            // (10, 0, 0). A NaN range makes all three coordinates NaN.
            const float x = p.range * std::cos(p.elevation) * std::cos(p.azimuth);
            const float y = p.range * std::cos(p.elevation) * std::sin(p.azimuth);
            const float z = p.range * std::sin(p.elevation);
            const bool none = std::isnan(p.range);
            layout.push_back(Cart(x, y, z), Polar(p.range, none ? kNone : p.azimuth, none ? kNone : p.elevation),
                             Intensity(p.intensity));
        }
        return PolarCloud(varnello::BackgroundFilter::Meta(
                              varnello::ytl::Dim<2, 0>(scan.columns, scan.rows), varnello::ytl::SensorID("L"),
                              varnello::ytl::Sequence(scan.sequence), varnello::ytl::TimeStamp(scan.timestamp)),
                          layout);
    };
    int near = 0;
    const int frames = 600;
    for (int i = 0; i < frames; ++i) {
        const double t = i / 10.0;
        // The timestamp grows by 100'000'000 per frame, which is 0.1 s in nanoseconds and keeps
        // step with t.
        module.slot(
            toCloud(scanner.scan(scene, t, static_cast<std::uint64_t>(i),
                                 1'700'000'000'000'000'000ULL + static_cast<std::uint64_t>(i) * 100'000'000ULL)));
        // Frames 0 to 499 are run but not judged; the last 100 count.
        if (i >= frames - 100) {
            const auto person = scene.objectsAt(t).front();
            const float expected = std::atan2(person.y - scannerSettings.pose.y, person.x - scannerSettings.pose.x);
            // The remainder folds the difference into -pi to pi, so directions on both sides of
            // the seam compare as close: 3.1 and -3.1 differ by 6.2, which folds to about -0.083
            // and counts as near.
            near += std::fabs(std::remainder(last.azimuth - expected, 2.0F * static_cast<float>(M_PI))) < 0.1F ? 1 : 0;
        }
    }
    EXPECT_EQ(last.width, aoiWidth(20.0F));
    EXPECT_GE(near, 90) << "of the last 100 areas, this many were on the person";
}
