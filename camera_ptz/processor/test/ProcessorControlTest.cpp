// The event-driven control logic against a processor of the test's own: the assignment of a pass
// (rule orders, distances, fields of view, the queued start and stop events), manual follow,
// deletions, the republished trackables, delayed tasks, rules, reset and the choice of executor.

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/CameraTimingControl.h>
#include <camera_ptz/processor/DefaultControl.h>
#include <camera_ptz/processor/ProcessorControl.h>
#include <logging_manager/testing/LogCapture.h>

#include "ControlTestSupport.h"
#include "TestClock.h"

using namespace ptz_camera;
using ptz_test::at;
using ptz_test::cameraTiming;
using ptz_test::FakeControlHost;
using ptz_test::NEGATIVE_X;
using ptz_test::PointTarget;
using ptz_test::timed;
using ptz_test::Trackable;
using ptz_test::trackables;
using ptz_test::violation;
using varnello::pellin::CameraFollow;
using varnello::pellin::CameraTiming;

namespace {

// Distances computed from a NaN coordinate are NaN as well, and ordered comparisons with NaN are
// false. Targets placed at it show that the logic has to drop them on purpose instead of letting
// them land somewhere in a nearest-first choice.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// The logic with its host, as the processor holds them.
struct Control {
    // Ties the two halves together: the logic gets the host in its constructor, and the host gets
    // a raw pointer back once the logic exists. That pointer refers to this very object, so a
    // Control must stay where it was built.
    explicit Control(ProcessorControl::Options options = {}) : logic(host, std::move(options)) { host.logic = &logic; }
    // The lookup uses at(), so a mistyped address throws std::out_of_range instead of yielding
    // null. The host keeps ownership; the returned pointer is only borrowed.
    ControlInterface* camera(const std::string& ip) { return host.cameras.at(ip).get(); }
    /// The assignment table as trackable id -> camera IP.
    std::map<std::uint64_t, std::string> table() const {
        std::map<std::uint64_t, std::string> result;
        for (const auto& entry : logic.assignmentTable()) {
            result[entry.first] = entry.second->config().ip;
        }
        return result;
    }

    // Has to stay declared before logic. Members are built in declaration order and destroyed in
    // reverse, so the host exists when the logic's constructor receives it and outlives the logic
    // at the end.
    FakeControlHost host;
    ProcessorControl logic;
};

struct CameraSpec {
    std::string ip;
    float x;
    float y;
    // The cases leave this empty for cameras that are expected to see their targets, and pass
    // NEGATIVE_X for a camera that must not see a target at a larger x, such as one at x 50 from a
    // camera at x 0.
    ptz_test::FovPoints fov;
};
// One entry feeds two inputs of the logic: its order and enabled flag become a rule, its inside
// set becomes the contents of the zone. The number is turned into the same zone id for both, which
// is what joins them.
struct ZoneSpec {
    std::uint8_t zone;
    int order;
    bool enabled;
    std::set<varnello::pellin::TrackableID> inside;
};
struct FollowSpec {
    std::uint64_t id;
    std::string ip;
    // Assigning a camera does not by itself mark it as hand-followed, so the test turns this flag
    // into setActive(false) after the assignment.
    bool byHand;
};
// The events are delivered in the order of the vector, and that order counts: when there are only
// starts, the earlier one picks its camera first.
struct EventSpec {
    std::uint64_t id;
    CameraFollow follow;
};

// Two paths are covered. A stop or take-over in the queue, or an automatic camera that lost its
// target from view, releases the automatic cameras, calls for the home run once and assigns again
// from the zone contents by rule order and then distance. Starts on their own release nothing:
// each takes the closest free camera that sees its target.
TEST(ProcessorControlTest, APassAssignsByOrderDistanceViewAndTheQueuedEvents) {
    struct Case {
        const char* name;
        std::vector<CameraSpec> cameras;
        std::vector<ZoneSpec> zones;
        std::vector<Trackable> trackables;
        std::vector<FollowSpec> before;
        std::vector<EventSpec> events;
        // Expected trackable to camera address, compared with what the cameras report and with the
        // logic's own table, so the two records cannot drift apart unnoticed.
        std::map<std::uint64_t, std::string> after;
        // Counts reassignments, not cameras: the case with two cameras and a stop still expects 1.
        // Passes that only serve starts, or that find nothing to do, expect 0.
        int homeRuns;
    };
    const CameraSpec c1{"10.0.0.1", 0, 0, {}};
    const CameraSpec c2{"10.0.0.2", 100, 0, {}};
    // Shares its address with c1, so a case can use one or the other but not both.
    const CameraSpec blind{"10.0.0.1", 0, 0, NEGATIVE_X};
    // The larger order wins whatever the distance: order 5 at x 900 beats order 2 at x 5. With
    // both orders at 3 the target at x 5 wins. In the two-zone case trackable 5 counts with order
    // 1 of its first zone, not 9, so trackable 1 wins from x 900. For starts only, trackable 1 at
    // x 90 takes the camera at x 100 (10 away against 90); trackable 2 at x 95 then gets the one
    // at x 0, the only one left.
    const std::vector<Case> cases = {
        {"orders 5 and 2: order 5 however far",
         {c1},
         {{1, 5, true, {1}}, {2, 2, true, {2}}},
         {{1, at(900, 0)}, {2, at(5, 0)}},
         {},
         {{3, CameraFollow::Stop}},
         {{1, c1.ip}},
         1},
        {"equal orders: the nearer",
         {c1},
         {{1, 3, true, {1}}, {2, 3, true, {2}}},
         {{1, at(900, 0)}, {2, at(5, 0)}},
         {},
         {{3, CameraFollow::Stop}},
         {{2, c1.ip}},
         1},
        {"a disabled rule gives no candidate and no order",
         {c1},
         {{1, 9, false, {1}}, {2, 2, true, {2}}},
         {{1, at(1, 0)}, {2, at(500, 0)}},
         {},
         {{3, CameraFollow::Stop}},
         {{2, c1.ip}},
         1},
        {"a trackable in two zones is a candidate once, with the rule of its first zone",
         {c1},
         {{1, 1, true, {5}}, {2, 9, true, {1, 5}}},
         {{1, at(900, 0)}, {5, at(5, 0)}},
         {},
         {{3, CameraFollow::Stop}},
         {{1, c1.ip}},
         1},
        {"a pair outside the view is dropped",
         {blind},
         {{1, 1, true, {1}}},
         {{1, at(50, 0)}},
         {},
         {{3, CameraFollow::Stop}},
         {},
         1},
        {"start, stop, start: only the stop; the starts only as zone candidates",
         {c1, c2},
         {{1, 1, true, {3}}},
         {{1, at(10, 0)}, {2, at(0, 5)}, {3, at(90, 0)}, {9, at(50, 0)}},
         {{9, c1.ip, false}},
         {{1, CameraFollow::Start}, {2, CameraFollow::Stop}, {3, CameraFollow::Start}},
         {{3, c2.ip}},
         1},
        {"take-over acts as a stop",
         {c1},
         {},
         {{9, at(50, 0)}},
         {{9, c1.ip, false}},
         {{2, CameraFollow::TakeOver}},
         {},
         1},
        {"starts only: the closest free camera, in arrival order",
         {c1, c2},
         {},
         {{1, at(90, 0)}, {2, at(95, 0)}},
         {},
         {{1, CameraFollow::Start}, {2, CameraFollow::Start}},
         {{1, c2.ip}, {2, c1.ip}},
         0},
        {"a start for a followed trackable keeps its camera",
         {c1, {"10.0.0.2", 5, 0, {}}},
         {},
         {{1, at(5, 0)}},
         {{1, c1.ip, false}},
         {{1, CameraFollow::Start}},
         {{1, c1.ip}},
         0},
        {"a start no free camera sees gets none", {blind}, {}, {{1, at(50, 0)}}, {}, {{1, CameraFollow::Start}}, {}, 0},
        {"a stop releases the automatic cameras, not the hand-followed",
         {c1, c2},
         {},
         {{1, at(5, 0)}, {2, at(95, 0)}},
         {{1, c1.ip, true}, {2, c2.ip, false}},
         {{3, CameraFollow::Stop}},
         {{1, c1.ip}},
         1},
        {"a non-finite centroid gets no closest camera",
         {c1},
         {},
         {{1, at(NaN, 0)}},
         {},
         {{1, CameraFollow::Start}},
         {},
         0},
        {"a non-finite centroid is no candidate",
         {c1},
         {{1, 9, true, {1}}, {2, 1, true, {2}}},
         {{1, at(NaN, 0)}, {2, at(800, 0)}},
         {},
         {{3, CameraFollow::Stop}},
         {{2, c1.ip}},
         1},
        {"an automatic camera that lost its target from view is released and the others reassigned",
         {blind, {"10.0.0.2", 1000, 0, {}}},
         {{1, 1, true, {1}}},
         {{1, at(50, 0)}},
         {{1, blind.ip, false}},
         {},
         {{1, "10.0.0.2"}},
         1},
        {"a hand-followed camera keeps a target outside its view",
         {blind},
         {{1, 1, true, {1}}},
         {{1, at(50, 0)}},
         {{1, blind.ip, true}},
         {},
         {{1, blind.ip}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and logic for each case, so no table, queued event or home count carries
        // over.
        Control control;
        for (const CameraSpec& camera : c.cameras) {
            control.host.addCamera(camera.ip, camera.x, camera.y, camera.fov);
        }
        std::map<std::uint8_t, std::pair<int, bool>> rules;
        ProcessorControl::ContainedTrackablesMap contained;
        for (const ZoneSpec& zone : c.zones) {
            rules[zone.zone] = {zone.order, zone.enabled};
            contained[ptz_test::zone(zone.zone)] = zone.inside;
        }
        control.logic.rulesUpdate(ptz_test::ptzRules(rules));
        const auto update = trackables(c.trackables);
        // This first update only fills the state table. It has to come before the assignments
        // below, because the logic refuses to assign a trackable it has no state for.
        control.logic.trackableStateUpdate(update);
        for (const FollowSpec& follow : c.before) {
            ASSERT_TRUE(control.logic.assignCamera(follow.id, control.camera(follow.ip)));
            // The assignment is accepted even when the target is outside the camera's view, which
            // the cases with the blind camera rely on. Whether the camera may later be released
            // for that depends on this flag: automatic ones are, hand-followed ones are not.
            control.camera(follow.ip)->setActive(!follow.byHand);
        }
        // Cleared after the preparation so that the final count covers the pass under test alone.
        control.host.homeCalls = 0;
        // Zone contents and events are only stored here. The pass that uses them runs inside the
        // next trackableStateUpdate, so both must be handed over before it.
        control.logic.containedTrackablesUpdate(contained);
        for (const EventSpec& event : c.events) {
            control.logic.zoneViolation(violation(event.id), event.follow);
        }
        control.logic.trackableStateUpdate(update);
        EXPECT_EQ(control.host.following(), c.after);
        EXPECT_EQ(control.table(), c.after);
        EXPECT_EQ(control.host.homeCalls, c.homeRuns);
    }
}

TEST(ProcessorControlTest, FollowingCamerasArePointedAtTheirTrackablesWithTheClocksTime) {
    ptz_test::TestClock clock;
    // The clock is passed in as a function that captures it by reference; it is declared before
    // the control and therefore outlives it.
    Control control(ProcessorControl::Options{[&] { return clock.read(); }});
    control.host.addCamera("10.0.0.1", 0, 0);
    control.host.addCamera("10.0.0.2", 0, 0, NEGATIVE_X);
    varnello::core::StateValues state = at(30, 4);
    state.velocity = {1, 2, 3};
    state.dimensions.length = 7;
    state.dimensions.width = 0.5f;
    state.dimensions.height = 1.75f;
    control.logic.trackableStateUpdate(trackables({{1, state}, {2, at(40, 0)}}));
    ASSERT_TRUE(control.logic.assignCamera(1, control.camera("10.0.0.1")));
    ASSERT_TRUE(control.logic.assignCamera(2, control.camera("10.0.0.2")));  // outside its view: not driven
    // Throws away the pointing tasks sent by the assignments, leaving the ones of the next update
    // to be counted.
    control.host.takePoints();
    // Moves time on between preparation and update, so a task stamped with an earlier reading
    // would not match the expected time.
    clock.advance(std::chrono::milliseconds(250));
    control.logic.trackableStateUpdate(trackables({{1, state}, {2, at(41, 0)}}));
    std::lock_guard<std::mutex> lock(control.host.sentMutex);
    ASSERT_EQ(control.host.sent.size(), 1u);
    // A cast to a reference throws std::bad_cast if the task is of another type, which fails the
    // test instead of reading foreign fields.
    const auto& task = dynamic_cast<const PellinPointCameraTask&>(*control.host.sent[0].second);
    EXPECT_EQ(control.host.sent[0].first, clock.read());
    EXPECT_EQ(task.ip, "10.0.0.1");
    // Position, velocity, width and height are carried over; the length of 7 set above has no
    // place in the task. The values 0.5 and 1.75 are exact in binary, so the float to double
    // conversion allows comparing for equality.
    EXPECT_EQ(std::vector<double>({task.x, task.y, task.z, task.vx, task.vy, task.vz, task.width, task.height}),
              std::vector<double>({30, 4, 0, 1, 2, 3, 0.5, 1.75}));
    EXPECT_FALSE(task.flag);
}

TEST(ProcessorControlTest, ManualFollowRefusesRepeatsAndUnknownTrackablesAndMovesACameraOver) {
    LogCapture::instance().clear();
    Control control;
    control.host.addCamera("10.0.0.1", 0, 0);
    ControlInterface* camera = control.camera("10.0.0.1");
    control.logic.trackableStateUpdate(trackables({{1, at(5, 0)}, {2, at(6, 0)}, {3, at(NaN, 0)}}));

    EXPECT_FALSE(control.logic.assignCamera(7, camera));
    EXPECT_TRUE(control.logic.assignCamera(1, camera));  // automatic so far: taken over by hand
    // Repeating the assignment is accepted as long as the camera is still automatic. After
    // setActive(false) the same call is refused with a warning, and the table stays as it is.
    EXPECT_TRUE(control.logic.assignCamera(1, camera));
    camera->setActive(false);
    EXPECT_FALSE(control.logic.assignCamera(1, camera));
    EXPECT_EQ(control.table(), (std::map<std::uint64_t, std::string>{{1, "10.0.0.1"}}));
    EXPECT_TRUE(control.logic.assignCamera(2, camera));  // released from 1 first
    EXPECT_EQ(control.table(), (std::map<std::uint64_t, std::string>{{2, "10.0.0.1"}}));
    EXPECT_TRUE(camera->isActive());
    EXPECT_EQ(camera->trackableId(), 2u);
    // Three accepted assignments, two to trackable 1 and one to trackable 2, each pointed the
    // camera once. The refused calls for trackable 7 and for the repeat sent nothing.
    EXPECT_EQ(control.host.takePoints().size(), 3u);
    // A target whose centroid is not finite is followed but never pointed at.
    EXPECT_TRUE(control.logic.assignCamera(3, camera));
    EXPECT_TRUE(control.host.takePoints().empty());

    const auto warnings = LogCapture::instance().messagesOf("warn", "PTZ Logic");
    EXPECT_EQ(warnings, (std::vector<std::string>{"Trackable 7 not found in trackable map",
                                                  "Assign camera 10.0.0.1 to the same trackable 1"}));
}

TEST(ProcessorControlTest, ReleasingAndDeletingMakeAHandFollowedCameraAutomaticAgain) {
    Control control;
    control.host.addCamera("10.0.0.1", 0, 0);
    ControlInterface* camera = control.camera("10.0.0.1");
    control.logic.trackableStateUpdate(trackables({{1, at(5, 0)}}));
    // No camera follows trackable 1 yet, so there is nothing to release and the call reports
    // false.
    EXPECT_FALSE(control.logic.unassignCamera(1));
    ASSERT_TRUE(control.logic.assignCamera(1, camera));
    camera->setActive(false);
    EXPECT_TRUE(control.logic.unassignCamera(1));
    EXPECT_TRUE(camera->isActive());
    // Id 0 is what a camera reports when it follows nothing.
    EXPECT_EQ(camera->trackableId(), 0u);

    ASSERT_TRUE(control.logic.assignCamera(1, camera));
    camera->setActive(false);
    // Id 4 is followed by no camera and must be passed over without stopping the list: the release
    // of 1 comes after it.
    control.logic.deletions({4, 1});
    EXPECT_TRUE(camera->isActive());
    EXPECT_EQ(camera->trackableId(), 0u);
    EXPECT_TRUE(control.logic.assignmentTable().empty());
    // The deletion asks for a reassignment at the next pass.
    control.host.homeCalls = 0;
    control.logic.trackableStateUpdate(trackables({{1, at(5, 0)}}));
    EXPECT_EQ(control.host.homeCalls, 1);
    // The pass before used up the request for a reassignment, so a further identical update leaves
    // the count at 1.
    control.logic.trackableStateUpdate(trackables({{1, at(5, 0)}}));
    EXPECT_EQ(control.host.homeCalls, 1);
}

TEST(ProcessorControlTest, UpdatesAreRepublishedWithTheFollowingCameraAlsoWithControlOff) {
    Control control;
    control.host.addCamera("10.0.0.1", 0, 0);
    std::vector<varnello::pellin::CameraTrackableValuesMap> published;
    published.push_back(control.logic.trackableStateUpdate(trackables({{1, at(5, 0)}, {2, at(6, 0)}}, 7)));
    ASSERT_TRUE(control.logic.assignCamera(2, control.camera("10.0.0.1")));
    published.push_back(
        control.logic.trackableStateUpdate(trackables({{1, at(5, 0)}, {2, at(6, 0)}, {3, at(7, 0)}}, 8)));

    // A row combines several records as base classes; the cast picks the camera address out of it.
    // An empty string means that no camera follows the trackable.
    const auto cameraColumn = [](const varnello::pellin::CameraTrackableValuesMap& map) {
        std::map<std::uint64_t, std::string> column;
        for (const auto& row : map) {
            column[row.first] = static_cast<const varnello::ytl::CameraID&>(row.second);
        }
        return column;
    };
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(cameraColumn(published[0]), (std::map<std::uint64_t, std::string>{{1, ""}, {2, ""}}));
    EXPECT_EQ(cameraColumn(published[1]), (std::map<std::uint64_t, std::string>{{1, ""}, {2, "10.0.0.1"}, {3, ""}}));
    EXPECT_EQ(static_cast<const varnello::ytl::TimeStamp&>(published[1]), varnello::ytl::TimeStamp(8));
    EXPECT_EQ(static_cast<const varnello::ytl::SensorID&>(published[1]), varnello::ytl::SensorID("lidar"));
    const varnello::core::StateValues& state =
        static_cast<const varnello::pellin::StateValuesRecord&>(published[1].at(3));
    EXPECT_EQ(state.centroid.x, 7.0f);

    // Control off: the processor resets the logic; updates are still republished, with no camera,
    // and do not refresh the states.
    control.host.controlEnabled = false;
    control.logic.reset();
    published.push_back(control.logic.trackableStateUpdate(trackables({{2, at(6, 0)}, {4, at(6, 0)}}, 9)));
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(cameraColumn(published[2]), (std::map<std::uint64_t, std::string>{{2, ""}, {4, ""}}));
    EXPECT_TRUE(control.logic.stateTable().empty());

    // The map goes to the connected slots only when the caller publishes it.
    std::vector<std::size_t> delivered;
    const auto connection = control.logic.connectTrackackableCamera(
        [&](const varnello::pellin::CameraTrackableValuesMap& map) { delivered.push_back(map.size()); });
    // The second map has three rows, so the slot notes a single delivery of size 3.
    control.logic.publishTrackableCamera(published[1]);
    EXPECT_EQ(delivered, std::vector<std::size_t>{3});
}

TEST(ProcessorControlTest, TheStateTableFollowsEachUpdate) {
    Control control;
    control.logic.trackableStateUpdate(trackables({{1, at(1, 0)}, {3, at(3, 0)}, {5, at(5, 0)}}));
    // Against ids 1, 3 and 5 this update inserts before, between and after the old ones (0, 4, 9),
    // overwrites 3 and leaves out 1 and 5. The table must end up holding exactly the new ids, with
    // x 33 for id 3 and not the old 3.
    control.logic.trackableStateUpdate(trackables({{0, at(0, 0)}, {3, at(33, 0)}, {4, at(4, 0)}, {9, at(9, 0)}}));
    std::map<std::uint64_t, float> xs;
    for (const auto& entry : control.logic.stateTable()) {
        xs[entry.first] = entry.second.centroid.x;
    }
    EXPECT_EQ(xs, (std::map<std::uint64_t, float>{{0, 0}, {3, 33}, {4, 4}, {9, 9}}));
    control.logic.trackableStateUpdate(trackables({}));
    EXPECT_TRUE(control.logic.stateTable().empty());
}

// The limit is inclusive: an idle time of 3000 ms sends the task, 2999 ms drops it. A camera that
// is hand-followed or not in the set drops it earlier, before either debug line is written, which
// is why those cases expect an empty log.
TEST(ProcessorControlTest, ADelayedTaskRunsOnlyForAnActiveCameraIdleForThreeSeconds) {
    struct Case {
        const char* name;
        std::string ip;
        bool active;
        std::chrono::milliseconds sinceLastRequest;
        bool sent;
        const char* debug;
    };
    const std::vector<Case> cases = {
        {"idle 3 s: runs", "10.0.0.1", true, std::chrono::milliseconds(3000), true,
         "IDLE Command process: will run the delayed command"},
        {"a request 2.999 s ago: dropped", "10.0.0.1", true, std::chrono::milliseconds(2999), false,
         "IDLE Command process: was interrupted by running another command"},
        {"followed by hand: dropped without a word", "10.0.0.1", false, std::chrono::milliseconds(9000), false,
         nullptr},
        {"not in the set: dropped without a word", "10.0.0.9", true, std::chrono::milliseconds(9000), false, nullptr},
    };
    // The expectations read debug lines, which have to pass the log level to be captured.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        const auto lastRequest = std::chrono::system_clock::time_point{};
        // The clock stands at the epoch plus the gap of the case. A new fake camera counts as last
        // used at the epoch, so the gap is its idle time and the test does not have to wait.
        Control control(ProcessorControl::Options{[&] { return lastRequest + c.sinceLastRequest; }});
        control.host.addCamera("10.0.0.1", 0, 0)->setActive(c.active);
        auto task = make<CameraGotoHomePosTask>();
        task->ip = c.ip;
        control.logic.pulse(std::move(task));
        EXPECT_EQ(control.host.sentCount(), c.sent ? 1u : 0u);
        const auto debug = LogCapture::instance().messagesOf("debug", "PTZ Logic");
        EXPECT_EQ(debug, c.debug ? std::vector<std::string>{c.debug} : std::vector<std::string>{});
    }
}

TEST(ProcessorControlTest, RulesUpdatesKeepTheTableWithoutAPtzEntryAndSkipSourceIdsThatAreNoUuid) {
    LogCapture::instance().clear();
    Control control;
    control.logic.rulesUpdate(ptz_test::ptzRules({{1, {1, true}}, {2, {2, true}}}));
    EXPECT_EQ(control.logic.zoneRules().size(), 2u);
    // A table without a PTZ entry says nothing about these rules, so the two from before stay. A
    // table that does have the entry replaces them: after the later update only zone 3 is left.
    control.logic.rulesUpdate({{varnello::pellin::RuleType::Recording, {}}});
    EXPECT_EQ(control.logic.zoneRules().size(), 2u);

    varnello::pellin::RuleTable rules = ptz_test::ptzRules({{3, {3, true}}});
    auto& ptz = rules[varnello::pellin::RuleType::PtzCamera];
    // Neither this key nor the next is a UUID, and both entries are left out of the rules, yet
    // exactly one warning is expected for the two. The valid rule beside them must still be taken
    // over.
    ptz[{"no uuid", varnello::pellin::SourceType::Zone}] = std::make_shared<varnello::pellin::Rule>();
    ptz[{"line", varnello::pellin::SourceType::CounterLine}] = std::make_shared<varnello::pellin::Rule>();
    EXPECT_NO_THROW(control.logic.rulesUpdate(rules));
    ASSERT_EQ(control.logic.zoneRules().size(), 1u);
    EXPECT_EQ(control.logic.zoneRules().begin()->first, ptz_test::zone(3));
    EXPECT_EQ(LogCapture::instance().messagesOf("warn", "PTZ Logic").size(), 1u);
}

TEST(ProcessorControlTest, AZoneLeftOutOfAContainedUpdateKeepsItsSetUntilThePass) {
    Control control;
    control.host.addCamera("10.0.0.1", 0, 0);
    control.host.addCamera("10.0.0.2", 10, 0);
    control.logic.rulesUpdate(ptz_test::ptzRules({{1, {1, true}}, {2, {1, true}}}));
    const auto update = trackables({{1, at(1, 0)}, {2, at(9, 0)}});
    control.logic.trackableStateUpdate(update);
    control.logic.containedTrackablesUpdate({{ptz_test::zone(1), {1}}});
    // Names zone 2 only. The contents of zone 1 from the call before must survive, otherwise
    // trackable 1 would be no candidate in the pass and the camera at x 0 would not follow it.
    control.logic.containedTrackablesUpdate({{ptz_test::zone(2), {2}}});
    control.logic.zoneViolation(violation(5), CameraFollow::Stop);
    control.logic.trackableStateUpdate(update);
    EXPECT_EQ(control.table(), (std::map<std::uint64_t, std::string>{{1, "10.0.0.1"}, {2, "10.0.0.2"}}));
    // The pass emptied the contained table: the next stop finds no candidate.
    control.logic.zoneViolation(violation(5), CameraFollow::Stop);
    control.logic.trackableStateUpdate(update);
    EXPECT_TRUE(control.table().empty());
}

TEST(ProcessorControlTest, ResetReleasesEveryCameraAndEmptiesTheTables) {
    Control control;
    control.host.addCamera("10.0.0.1", 0, 0);
    control.host.addCamera("10.0.0.2", 10, 0);
    control.logic.trackableStateUpdate(trackables({{1, at(1, 0)}, {2, at(9, 0)}}));
    ASSERT_TRUE(control.logic.assignCamera(1, control.camera("10.0.0.1")));
    ASSERT_TRUE(control.logic.assignCamera(2, control.camera("10.0.0.2")));
    control.camera("10.0.0.2")->setActive(false);
    // Left in the queue on purpose: if the reset kept it, the update at the end would give
    // trackable 1 a camera.
    control.logic.zoneViolation(violation(1), CameraFollow::Start);
    control.logic.reset();
    EXPECT_TRUE(control.host.following().empty());
    EXPECT_TRUE(control.logic.assignmentTable().empty());
    EXPECT_TRUE(control.logic.stateTable().empty());
    EXPECT_TRUE(control.camera("10.0.0.2")->isActive());
    // Nothing queued survives: the next update assigns nothing.
    control.logic.trackableStateUpdate(trackables({{1, at(1, 0)}}));
    EXPECT_TRUE(control.host.following().empty());
}

TEST(ProcessorControlTest, TheTestIdStartsAFollowModeThatSkipsThePasses) {
    LogCapture::instance().clear();
    Control control;
    control.host.addCamera("10.0.0.1", 0, 0);
    const auto update = trackables({{1, at(1, 0)}});
    control.logic.trackableStateUpdate(update);
    ASSERT_TRUE(control.logic.assignCamera(1, control.camera("10.0.0.1")));
    // The call returns false and leaves the camera on trackable 1, but it still switches the mode
    // on. The reserved id is the largest 64-bit value, as the warning checked below shows.
    EXPECT_FALSE(control.logic.assignCamera(ProcessorControl::TEST_TRACKABLE, control.camera("10.0.0.1")));
    control.host.takePoints();
    control.logic.zoneViolation(violation(1), CameraFollow::Stop);
    control.logic.trackableStateUpdate(update);
    EXPECT_EQ(control.table(), (std::map<std::uint64_t, std::string>{{1, "10.0.0.1"}}));  // no pass ran
    EXPECT_TRUE(control.host.takePoints().empty());
    const auto warnings = LogCapture::instance().messagesOf("warn", "PTZ Logic");
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "No camera assigned for trackable id = 18446744073709551615");
    // Any other id ends the mode: the queued stop is applied at the next pass.
    EXPECT_FALSE(control.logic.assignCamera(8, control.camera("10.0.0.1")));
    control.logic.trackableStateUpdate(update);
    EXPECT_TRUE(control.table().empty());
}

// The reset comes first and is not undone by a refusal: the camera is released and the table empty
// in each case, whether or not the timing is accepted. Only the executor is kept when the call
// throws, here the event-driven one from construction.
TEST(ProcessorControlTest, CreateExecutorResetsAndKeepsTheOldExecutorWhenTheTimingDoesNotValidate) {
    struct Case {
        const char* name;
        CameraTiming timing;
        bool throws;
        bool timedAfter;
    };
    // An interval of 9 or 121 and a buffer of 0 or 11 are refused, but only with switching on; the
    // last case is out of range and passes because it is off. The buffer of 2 to the power 60 must
    // give std::runtime_error, which a failed allocation passed on (std::bad_alloc) would not be.
    const std::vector<Case> cases = {
        {"switching on", cameraTiming(true), false, true},
        {"switching off", cameraTiming(false), false, false},
        {"interval 9", cameraTiming(true, 9), true, false},
        {"interval 121", cameraTiming(true, 121), true, false},
        {"buffer 0", cameraTiming(true, 10, 0), true, false},
        {"buffer 11", cameraTiming(true, 10, 11), true, false},
        {"a buffer too large to allocate", cameraTiming(true, 10, std::uint64_t{1} << 60), true, false},
        {"off with values out of range", cameraTiming(false, 0, 0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control control(ProcessorControl::Options{&std::chrono::system_clock::now, std::chrono::hours(1)});
        control.host.addCamera("10.0.0.1", 0, 0);
        control.logic.trackableStateUpdate(trackables({{1, at(1, 0)}}));
        ASSERT_TRUE(control.logic.assignCamera(1, control.camera("10.0.0.1")));
        // The call is made with the host's mutex held. It is recursive, so the same thread can
        // take it again further down without blocking itself.
        const std::lock_guard<std::recursive_mutex> lock(control.host.mutex);
        if (c.throws) {
            EXPECT_THROW(control.logic.createExecutor(c.timing), std::runtime_error);
        } else {
            EXPECT_NO_THROW(control.logic.createExecutor(c.timing));
        }
        EXPECT_EQ(timed(control.logic), c.timedAfter);
        EXPECT_TRUE(control.logic.assignmentTable().empty());
        EXPECT_EQ(control.camera("10.0.0.1")->trackableId(), 0u);
    }
}

TEST(ProcessorControlTest, TheStoredTimingChoosesTheExecutor) {
    struct Case {
        const char* name;
        varnello::pellin::CameraTiming timing;
        bool throws;
        bool timedExecutor;
    };
    const std::vector<Case> cases = {
        {"switching off", {}, false, false},
        {"switching on", {true, 10, 2}, false, true},
        {"interval out of range", {true, 500, 2}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeControlHost host;
        const ProcessorControl::Options options{&std::chrono::system_clock::now, std::chrono::hours(1)};
        if (c.throws) {
            // Unlike createExecutor there is no earlier executor to fall back on, so a refused
            // timing leaves through the constructor and no logic object comes into being.
            EXPECT_THROW({ const ProcessorControl logic(host, c.timing, options); }, std::runtime_error);
            continue;
        }
        const ProcessorControl logic(host, c.timing, options);
        EXPECT_EQ(timed(logic), c.timedExecutor);
    }
}

}  // namespace
