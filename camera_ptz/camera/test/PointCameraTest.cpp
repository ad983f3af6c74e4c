// Slew-to-cue as one table of targets: each case is a short run of requests on a fake driver with a
// hand-moved clock, and what reached the camera's moves.

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

#include "FakeDriver.h"

namespace {

using ptz_camera::PellinPointCameraTaskData;
using ptz_test::FakeDriver;
using std::chrono::milliseconds;

const double PI = std::acos(-1.0);
// The largest finite double, so it passes the check that drops infinite sizes. As a height it is
// treated as 1, which the case at 106 m shows by expecting zoomBase(1).
constexpr double UNKNOWN_SIZE = std::numeric_limits<double>::max();

// The defaults describe a target at rest and of no size, so a case spells out only what it depends
// on.
PellinPointCameraTaskData at(double x, double y, double z, double vx = 0, double vy = 0, double vz = 0,
                             double width = 0, double height = 0) {
    return {x, y, z, vx, vy, vz, width, height};
}

// The steps add up: each one is counted from the request before it, including a request that was
// dropped.
struct Request {
    PellinPointCameraTaskData target;
    milliseconds after{0};  // clock step before the request
    bool force = false;
    std::size_t requestCount = 0;
};

// done counts only the callbacks that reported true, so a refused request does not show in it.
struct SlewRun {
    FakeDriver& driver;
    int done;  // calls of the completion callback
};

struct SlewCase {
    const char* name;
    std::string custom;  // the camera's model data
    std::vector<Request> requests;
    std::function<void(const SlewRun&)> check;
    std::string logged;  // a part of a debug line that must be logged, if any
};

class SlewToCue : public ::testing::TestWithParam<SlewCase> {
protected:
    // The log capture is shared by the whole process. Without the clearing, lines of an earlier
    // case would spoil the exact counts below, and without the debug level the lines about dropped
    // requests would be missing.
    void SetUp() override {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
        LogCapture::instance().clear();
    }
};

TEST_P(SlewToCue, MovesTheCameraAsTheTargetAsks) {
    ptz_test::ManualClock clock;
    ptz_camera::CameraConfig cfg;
    cfg.ip = "10.0.0.5";
    cfg.custom = GetParam().custom;
    cfg.counter_clockwise = false;  // the record's own flag plays no part
    FakeDriver driver(cfg, &clock);
    // Puts the case's custom JSON into effect; it has to run before the first request, which would
    // otherwise not see the gains and intervals under test.
    driver.setCameraModelData();
    // The reported tilt of 20 is the starting point that the expected tilts of first requests are
    // worked out from.
    driver.setPosition({0.0, 20.0, 1.0}, ptz_camera::IDLE, ptz_camera::IDLE);
    int done = 0;
    for (const Request& request : GetParam().requests) {
        clock.advance(request.after);
        driver.countRequests(request.requestCount);
        // The callback refers to a local variable, which is fine because the fake driver completes
        // its moves inside the call.
        driver.pointCamera(
            request.target, [&](bool accepted) { done += accepted ? 1 : 0; }, request.force);
    }
    GetParam().check(SlewRun{driver, done});
    if (!GetParam().logged.empty()) {
        EXPECT_EQ(LogCapture::instance().count(GetParam().logged), 1u) << GetParam().logged;
    }
}

double zoomBase(double size) { return 0.025 / std::sqrt((size + 4.0) * 0.5 + 1.5); }

// Besides the two counts, this checks that each recorded move was reported as accepted exactly
// once and that no dropped request was.
void moves(const SlewRun& run, std::size_t points, std::size_t velocities) {
    EXPECT_EQ(run.driver.points.size(), points);
    EXPECT_EQ(run.driver.velocities.size(), velocities);
    EXPECT_EQ(run.done, static_cast<int>(points + velocities));
}

// The velocity that gives a pan lead of dPan for a pan change, at horizontal distance h.
double panVelocityFor(double dPan, double panChange, double h) {
    // Solves lead = v / (2 * pi * h) * 0.3 * 57.2958 * panChange / 10 for v. For a lead of -150 on
    // a change of -90 at 10 m that gives about 60.9. The change must not be 0, and h has to
    // include the 1e-5 that the callers add under the root.
    return dPan * 10.0 / (0.3 * 57.29577951308232 * panChange) * (h * PI * 2.0);
}

// 25 days are 2,160,000,000 ms, just above the 2,147,483,647 that a 32-bit int can hold, so an
// elapsed time kept in one would turn negative and look like a request within the interval. LL
// makes the product 64 bits wide from the start.
const milliseconds DAYS_25{25LL * 24 * 3600 * 1000};

// In the interval case the requests come at 0, 50 and 200 ms: the second is dropped and the third
// accepted, so a dropped request does not restart the interval and exactly 200 ms is enough. The
// redundancy filter ends just as sharply: the target that moved 0.1 m, about 0.57 degrees, is
// ignored after 4999 ms, and one that has not moved at all gets a new move after 5000 ms.
INSTANTIATE_TEST_SUITE_P(
    Targets, SlewToCue,
    ::testing::Values(
        SlewCase{"zoom_at_3_m_first_request_half_way_tilt",
                 "",
                 {{at(3, 0, 0)}},
                 [](const SlewRun& r) {
                     moves(r, 1, 0);
                     // At half of 6 m the zoom is half the base, 0.01336 * 0.5 = 0.00668.
                     EXPECT_NEAR(r.driver.points[0].zoom, zoomBase(0) * 0.5, 1e-8);
                     EXPECT_NEAR(r.driver.points[0].tilt, 10.0, 1e-9);  // half way from the reported 20
                     EXPECT_EQ(r.driver.points[0].zoomSpeed, 1.0);
                 },
                 ""},
        SlewCase{"zoom_at_6_m_is_the_base",
                 "",
                 {{at(6, 0, 0, 0, 0, 0, 1, 2)}},
                 [](const SlewRun& r) { EXPECT_NEAR(r.driver.points[0].zoom, zoomBase(2), 1e-6); },
                 ""},
        SlewCase{"zoom_at_106_m_grows_with_the_gain",
                 R"({"zoom_gain":2})",
                 {{at(106, 0, 0, 0, 0, 0, 5, UNKNOWN_SIZE)}},
                 [](const SlewRun& r) { EXPECT_NEAR(r.driver.points[0].zoom, zoomBase(1) + 0.8, 1e-5); },
                 ""},
        SlewCase{"target_straight_above",
                 "",
                 {{at(0, 0, 10, 1, 0, 0)}},
                 [](const SlewRun& r) {
                     // The tilt is just under 90 degrees and is averaged with the reported 20,
                     // giving about 54.99.
                     EXPECT_GT(r.driver.points[0].tilt, (20.0 + 89.9) / 2);
                     // With x and y both 0, the 1e-5 under the root keeps the horizontal distance
                     // from being 0, so the speed stays finite at about 50.3.
                     EXPECT_NEAR(r.driver.points[0].panSpeed, 1.0 / (std::sqrt(1e-5) * 2 * PI), 1e-6);
                 },
                 ""},
        SlewCase{"counter_clockwise_by_default",
                 "",
                 {{at(0, 5, 0)}},
                 [](const SlewRun& r) { EXPECT_NEAR(r.driver.points[0].pan, -90.0, 1e-6); },
                 ""},
        SlewCase{"counter_clockwise_false",
                 R"({"counter_clockwise":false})",
                 {{at(0, 5, 0)}},
                 [](const SlewRun& r) { EXPECT_NEAR(r.driver.points[0].pan, 90.0, 1e-6); },
                 ""},
        SlewCase{"pan_lead_beyond_the_limit",
                 "",
                 {{at(10, 0, 0)}, {at(0, 10, 0, panVelocityFor(-150, -90, std::sqrt(100 + 1e-5))), milliseconds(100)}},
                 [](const SlewRun& r) {
                     moves(r, 2, 0);
                     // The target lies at -90 and the computed lead of -150 is cut to -100, giving
                     // -190. The sum is passed on without being wrapped into a single turn.
                     EXPECT_NEAR(r.driver.points[1].pan, -190.0, 1e-6);
                 },
                 "pointCamera: >max correction for pan_diff == -150"},
        SlewCase{"pan_lead_within_the_limit",
                 "",
                 {{at(10, 0, 0)}, {at(0, -10, 0, panVelocityFor(30, 90, std::sqrt(100 + 1e-5))), milliseconds(100)}},
                 [](const SlewRun& r) { EXPECT_NEAR(r.driver.points[1].pan, 120.0, 1e-6); },
                 ""},
        SlewCase{"tilt_lead_beyond_the_limit",
                 "",
                 {{at(10, 0, 0)}, {at(10, 0, 10, 0, 0, 1e4), milliseconds(100)}},
                 [](const SlewRun& r) {
                     moves(r, 2, 0);
                     const double tilt = std::atan2(10.0, std::sqrt(100 + 1e-5)) * 180 / PI;
                     // The target's tilt is about 45 degrees and the lead is cut to 50. The
                     // average is taken with the previous target's own tilt of 0, not with the 10
                     // that was ordered for it or the reported 20, which gives about 47.5.
                     EXPECT_NEAR(r.driver.points[1].tilt, (0.0 + tilt + 50.0) / 2, 1e-6);
                 },
                 "pointCamera: >max correction for tilt_diff == "},
        SlewCase{"request_within_the_interval_dropped",
                 R"({"request_interval":200})",
                 {{at(10, 0, 0)}, {at(20, 5, 0), milliseconds(50)}, {at(20, 5, 0), milliseconds(150)}},
                 [](const SlewRun& r) { moves(r, 2, 0); },
                 "pointCamera: ignored the redundant request ms. == 200 passed ms. == 50"},
        SlewCase{"interval_after_weeks_accepted",
                 R"({"request_interval":200})",
                 {{at(10, 0, 0)}, {at(20, 5, 0), DAYS_25}},
                 [](const SlewRun& r) { moves(r, 2, 0); },
                 ""},
        SlewCase{"minus_one_step_skips_the_interval",
                 R"({"request_interval":200})",
                 // A change of -1.5 degrees leaves -1, so the next request skips the interval.
                 {{at(10, 0, 0)},
                  {at(10.6, 10.6 * std::tan(1.5 * PI / 180), 0), milliseconds(250)},
                  {at(10, 5, 0), milliseconds(10)}},
                 [](const SlewRun& r) { moves(r, 3, 0); },
                 ""},
        SlewCase{"same_target_within_5_s_redundant",
                 "",
                 {{at(10, 0, 0)}, {at(10, 0.1, 0), milliseconds(4999)}},
                 [](const SlewRun& r) { moves(r, 1, 0); },
                 "pointCamera: ignored the redundant move request for <2 degrees and <0.5 meter in <1 sec"},
        SlewCase{"same_target_after_5_s_moves",
                 "",
                 {{at(10, 0, 0)}, {at(10, 0, 0), milliseconds(5000)}},
                 [](const SlewRun& r) { moves(r, 2, 0); },
                 ""},
        SlewCase{"force_skips_interval_lead_and_filter",
                 R"({"request_interval":200})",
                 {{at(10, 0, 0)}, {at(10, 0, 0, 50, 0, 0), milliseconds(50), true}},
                 [](const SlewRun& r) {
                     moves(r, 2, 0);
                     // The target moves at 50, so an unforced request could have been given a
                     // lead; 0 is the plain direction of the target. The move also comes 50 ms
                     // into a 200 ms interval and repeats the same position.
                     EXPECT_NEAR(r.driver.points[1].pan, 0.0, 1e-9);  // no lead
                 },
                 ""},
        SlewCase{"continuous_between_every_tenth_request",
                 R"({"continuous_move":true})",
                 {{at(10, 0, 0), milliseconds(0), false, 10}, {at(0, 10, 0), milliseconds(100), false, 3}},
                 [](const SlewRun& r) {
                     // A request count of 10 leads to a point move and a count of 3 to a velocity.
                     // The following cases show the other ways to a point move: a count of 0, and
                     // a pause of 5 s.
                     moves(r, 1, 1);
                     // A velocity is the difference between the target and the reported position:
                     // -90 - 0 for pan and 0 - 20 for tilt.
                     EXPECT_NEAR(r.driver.velocities[0].pan, -90.0, 1e-6);  // from the reported pan 0
                     EXPECT_NEAR(r.driver.velocities[0].tilt, -20.0, 1e-6);
                     EXPECT_FALSE(r.driver.timeouts[0]);
                 },
                 ""},
        SlewCase{"continuous_never_counted_uses_point_moves",
                 R"({"continuous_move":true})",
                 {{at(10, 0, 0)}, {at(0, 10, 0), milliseconds(100)}},
                 [](const SlewRun& r) { moves(r, 2, 0); },
                 ""},
        SlewCase{"continuous_after_5_s_uses_a_point_move",
                 R"({"continuous_move":true})",
                 {{at(10, 0, 0), milliseconds(0), false, 3}, {at(0, 10, 0), milliseconds(5000), false, 3}},
                 [](const SlewRun& r) { moves(r, 1, 1); },
                 ""},
        SlewCase{"forced_continuous_fallback_still_moves",
                 R"({"continuous_move":true})",
                 {{at(10, 0, 0), milliseconds(0), true, 0}, {at(10, 0, 0), milliseconds(10), true, 0}},
                 [](const SlewRun& r) { moves(r, 2, 0); },
                 ""},
        SlewCase{"non_finite_targets_dropped_before_anything_changes",
                 "",
                 {{at(std::nan(""), 0, 0)},
                  {at(1, 0, 0, std::numeric_limits<double>::infinity())},
                  {at(1, 0, 0, 0, 0, 0, 0, std::numeric_limits<double>::infinity())},
                  {at(3, 0, 0)}},
                 [](const SlewRun& r) {
                     moves(r, 1, 0);
                     // Had one of the dropped targets been remembered, this tilt would be averaged
                     // with that target's and not with the reported 20.
                     EXPECT_NEAR(r.driver.points[0].tilt, 10.0, 1e-9);  // still the first request
                     // One line for each bad kind of field: a position, a velocity and a size.
                     EXPECT_EQ(LogCapture::instance().count("pointCamera: dropped a target with a non-finite"), 3u);
                 },
                 ""}),
    [](const ::testing::TestParamInfo<SlewCase>& info) { return std::string(info.param.name); });

TEST(SlewToCueFrame, TargetsAreTakenIntoTheCameraFrame) {
    ptz_camera::CameraConfig cfg;
    cfg.pose.setPosition(10.0f, 0.0f, 2.0f);
    cfg.pose.setOrientationFromExtrinsicYPR(static_cast<float>(PI / 2), 0.0f, 0.0f);
    FakeDriver driver(cfg);
    double x = 0, y = 0, z = 0;
    // The target is 5 m from the camera along the world's y axis. The camera is turned by 90
    // degrees, so that direction is its own x axis and the result is (5, 0, 0). The pose is stored
    // in floats, hence the tolerance of 1e-5.
    driver.transformCoordinates(10.0, 5.0, 2.0, x, y, z);
    EXPECT_NEAR(x, 5.0, 1e-5);
    EXPECT_NEAR(y, 0.0, 1e-5);
    EXPECT_NEAR(z, 0.0, 1e-5);
}

}  // namespace

namespace {

// Run under ThreadSanitizer: the processor's edits rewrite the configuration, the model table and
// the driver's model record while the task thread points the camera.
TEST(SlewToCueThreads, ModelRecordAndConfigurationSwappedWhileTheCameraIsPointed) {
    ptz_camera::CameraConfig cfg;
    cfg.camera_model = "THREAD CAM";
    FakeDriver driver(cfg);
    std::atomic<bool> stop{false};
    std::thread pointing([&] {
        for (int i = 0; i < 2000; ++i) {
            // The position changes with nearly every step and every third request is forced, so
            // that both the filtered and the unfiltered path run against the edits. The empty
            // callback is allowed because the driver tests it before calling.
            driver.pointCamera(at(10.0 + i % 7, i % 5, 1.0, 0.5, 0.5, 0.0), {}, i % 3 == 0);
        }
        stop = true;
    });
    int edits = 0;
    // The second condition guarantees one edit even if the pointing thread has finished before
    // this loop starts.
    while (!stop || edits == 0) {
        ptz_camera::CameraConfig edited = cfg;
        // Alternates between two sets of keys, so that the edits switch continuous moves on and
        // off while requests are under way.
        edited.custom = edits % 2 == 0 ? R"({"continuous_move":true,"pan_gain":2})" : R"({"request_interval":1})";
        edited.pose.setPosition(static_cast<float>(edits % 3), 0.0f, 0.0f);
        driver.setConfig(edited);
        driver.updatePose(edited);
        std::istringstream input("{\"THREAD CAM\":{\"tilt_gain\":" + std::to_string(1 + edits % 4) + "}}");
        boost::property_tree::ptree models;
        boost::property_tree::read_json(input, models);
        // The model table is static and so shared by all drivers; its new entry, under the name in
        // cfg.camera_model, is taken into this driver's record by the setCameraModelData call that
        // follows.
        FakeDriver::parseCameraModelData(models);
        driver.setCameraModelData();
        ++edits;
    }
    // The vectors are filled by the other thread without a lock, so they may be read only after
    // the join.
    pointing.join();
    EXPECT_GT(driver.points.size() + driver.velocities.size(), 0u);
    EXPECT_GT(edits, 0);
}

}  // namespace
