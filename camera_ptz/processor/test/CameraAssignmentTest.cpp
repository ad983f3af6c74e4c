// The optimal assignment of free cameras to candidates: rule orders outweigh distance, equal orders
// go to the nearer camera, pairs outside the field of view are dropped, and a trackable with a
// non-finite centroid is no candidate.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraAssignment.h>

#include "AssignmentTestSupport.h"

using namespace ptz_camera;
using ptz_test::at;
using ptz_test::cameraAt;

namespace {

// A rectangle covering x from -1000 to 0, so a camera with it sees points west of the origin and
// none to the east.
const ptz_test::FovPoints NEGATIVE_X = {{-1000, -1000}, {-1000, 1000}, {0, 1000}, {0, -1000}};

TEST(CameraAssignmentTest, PairsByOrderThenDistanceAndDropsWhatCannotBeSeen) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto origin = cameraAt(0, 0);
    const auto east = cameraAt(100, 0);
    const auto blind = cameraAt(0, 0, NEGATIVE_X);
    struct Case {
        const char* name;
        std::vector<AssignmentCandidate> candidates;
        std::vector<const ControlInterface*> cameras;
        int maxOrder;
        // Each expected pair is a candidate index followed by a camera index, not a trackable id:
        // {1, 0} gives the second candidate to the first camera.
        AssignmentPairs pairs;
    };
    // In the case with two cameras, the candidate at x = 95 is 5 m from the east camera and the
    // one at x = 5 is 5 m from the origin camera. Crossing them would cost 95 m each, so the
    // result is {0, 1} and {1, 0}. A candidate without a rule loses even to order 0 at 800 m.
    const std::vector<Case> cases = {
        {"order 5 beats order 2 however far", {{1, at(900, 0), 2}, {2, at(-5000, 0), 5}}, {origin.get()}, 5, {{1, 0}}},
        {"equal orders: the nearer", {{1, at(900, 0), 3}, {2, at(20, 0), 3}}, {origin.get()}, 3, {{1, 0}}},
        {"a rule beats no rule", {{1, at(1, 0), boost::none}, {2, at(800, 0), 0}}, {origin.get()}, 0, {{1, 0}}},
        {"each camera its closest",
         {{1, at(95, 0), 1}, {2, at(5, 0), 1}},
         {origin.get(), east.get()},
         1,
         {{0, 1}, {1, 0}}},
        {"outside the view: dropped", {{1, at(50, 0), 1}}, {blind.get()}, 1, {}},
        {"inside the view: kept", {{1, at(-50, 0), 1}}, {blind.get()}, 1, {{0, 0}}},
        {"non-finite centroid is no candidate", {{1, at(nan, 0), 9}, {2, at(700, 0), 1}}, {origin.get()}, 9, {{1, 0}}},
        {"only non-finite: no pair", {{1, at(0, std::numeric_limits<float>::infinity()), 1}}, {origin.get()}, 1, {}},
        {"no camera", {{1, at(0, 0), 1}}, {}, 1, {}},
        {"no candidate", {}, {origin.get()}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assignOptimal(c.candidates, c.cameras, c.maxOrder), c.pairs);
    }
}

TEST(CameraAssignmentTest, DistanceIsFromTheCameraAndAZoneLessCameraSeesEverything) {
    const auto east = cameraAt(100, 0);
    // The camera stands at x = 100, so the distance is 30; measured from the origin it would be
    // about 104.
    EXPECT_FLOAT_EQ(cameraDistance(at(100, 30), *east), 30.0f);
    // No polygon means no limit on the view, even for a point a million metres out on both axes.
    EXPECT_FALSE(outsideFov(at(1e6f, -1e6f), *east));
    EXPECT_TRUE(outsideFov(at(10, 0), *cameraAt(0, 0, NEGATIVE_X)));
    // One coordinate that is not finite is enough to fail the check.
    EXPECT_FALSE(hasFiniteCentroid(at(std::nanf(""), 0)));
}

}  // namespace
