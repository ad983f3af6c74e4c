#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pellin/segmentation/ObjectStitching.h>
#include <ytl/ScopedConnection.h>

#include "HttpPeer.h"
#include "RecordingSpanCheck.h"
#include "RulesFixture.h"

namespace varnello {
namespace rules_test {
namespace {

using pellin::CameraFollow;
using pellin::Classification;
using pellin::EventZoneViolation;
using pellin::RuleKey;
using pellin::RuleType;
using pellin::SourceType;
using Trigger = EventZoneViolation::EventZoneTriggerState;

EventZoneViolation violation(const std::string& zone, Trigger state,
                             const Classification& classification = Classification::person) {
    return EventZoneViolation(uuidOf(zone), 42, state, 1, boost::none, classification);
}

std::string ptzRule(const std::string& start, const std::string& stop) {
    return R"({"type":"PtzCamera","name":"p","zone_id":")" + ZONE_A + R"(","track_type":"0","track_start":")" + start +
           R"(","track_stop":")" + stop + R"(","enabled":"true"})";
}

TEST_F(RulesTest, PtzCameraRulesSendTheirFollowValues) {
    struct Case {
        const char* name;
        std::string rule;
        Trigger state;
        std::vector<CameraFollow> expected;
    };
    const Case cases[] = {
        {"enter starts", ptzRule("Enter", "Exit"), Trigger::Entered, {CameraFollow::Start}},
        {"exit stops", ptzRule("None", "Exit"), Trigger::Exited, {CameraFollow::Stop}},
        {"no start on enter", ptzRule("None", "Exit"), Trigger::Entered, {}},
        {"take over wins on enter", ptzRule("Enter", "TriggerByNew"), Trigger::Entered, {CameraFollow::TakeOver}},
        {"disappear sends nothing", ptzRule("Enter", "Disappear"), Trigger::Disappearance, {}},
        {"occupied sends nothing", ptzRule("Enter", "Exit"), Trigger::Occupied, {}},
    };
    for (const Case& c : cases) {
        rules->removeRules(uuidOf(ZONE_A));
        ASSERT_EQ(add(c.rule), "") << c.name;
        std::vector<CameraFollow> sent;
        const ytl::ScopedConnection connection =
            rules->connectCameraViolation([&](EventZoneViolation v, CameraFollow follow) {
                EXPECT_EQ(v.getViolatedZoneId(), uuidOf(ZONE_A));
                sent.push_back(follow);
            });
        rules->slotEventZoneViolations(violation(ZONE_A, c.state));
        EXPECT_EQ(sent, c.expected) << c.name;
    }
}

// The gate: enabled, inside the time window, and the class filter (none: every class).
TEST_F(RulesTest, TheGateFiltersByFlagAndClass) {
    struct Case {
        const char* name;
        std::string trackType;
        std::string enabled;
        Classification classification;
        bool acts;
    };
    const Case cases[] = {
        {"no filter, any class", "0", "true", Classification::vehicle, true},
        {"no filter, class none", "0", "true", Classification::none, true},
        {"person rule, person", std::to_string(Classification::person.to_ulong()), "true", Classification::person,
         true},
        {"person rule, class none", std::to_string(Classification::person.to_ulong()), "true", Classification::none,
         false},
        {"person rule, vehicle", std::to_string(Classification::person.to_ulong()), "true", Classification::vehicle,
         false},
        {"disabled", "0", "false", Classification::person, false},
    };
    for (const Case& c : cases) {
        rules->removeRules(uuidOf(ZONE_A));
        ASSERT_EQ(add(R"({"type":"PtzCamera","name":"p","zone_id":")" + ZONE_A + R"(","track_type":")" + c.trackType +
                      R"(","track_start":"Enter","enabled":")" + c.enabled + "\"}"),
                  "")
            << c.name;
        int sent = 0;
        const ytl::ScopedConnection connection =
            rules->connectCameraViolation([&](EventZoneViolation, CameraFollow) { ++sent; });
        rules->slotEventZoneViolations(violation(ZONE_A, Trigger::Entered, c.classification));
        EXPECT_EQ(sent, c.acts ? 1 : 0) << c.name;
    }
}

TEST_F(RulesTest, NetworkActionsFireOnEntryExitAndCrossings) {
    HttpPeer peer;
    const std::string urls = R"(,"Polymorphic":{"entry_urls":["",")" + peer.origin() + R"(/in?id=$TRACK_ID",")" +
                             peer.origin() + R"(/in2"],"exit_urls":[")" + peer.origin() + R"(/out?id=$TRACK_ID"]})";
    ASSERT_EQ(add(ruleJson("NetworkAction", ZONE_A, "Zone", "0", urls)), "");
    ASSERT_EQ(add(ruleJson("NetworkAction", "line-1", "CounterLine", "0", urls)), "");
    const std::pair<Trigger, std::size_t> triggers[] = {
        {Trigger::Entered, 2},       {Trigger::Appearance, 2}, {Trigger::Exited, 1},
        {Trigger::Disappearance, 1}, {Trigger::Occupied, 0},   {Trigger::Unoccupied, 0},
    };
    std::size_t expected = 0;
    for (const auto& [state, count] : triggers) {
        rules->slotEventZoneViolations(violation(ZONE_A, state));
        expected += count;
    }
    rules->slotCounterLineCrossing("line-1", 7, true, Classification::person);
    rules->slotCounterLineCrossing("line-1", 8, false, Classification::person);
    rules->slotCounterLineCrossing("line-2", 9, true, Classification::person);
    expected += 3;
    // Requests run in the background; their completions are logged.
    for (int i = 0; i < 1000 && log.count("NetworkAction url ") < expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines = peer.requestLines();
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> wanted = {
        "GET /in2 HTTP/1.1",       "GET /in2 HTTP/1.1",       "GET /in2 HTTP/1.1",
        "GET /in?id=42 HTTP/1.1",  "GET /in?id=42 HTTP/1.1",  "GET /in?id=7 HTTP/1.1",
        "GET /out?id=42 HTTP/1.1", "GET /out?id=42 HTTP/1.1", "GET /out?id=8 HTTP/1.1",
    };
    EXPECT_EQ(lines, wanted);
    EXPECT_TRUE(log.contains("succeeded: responseCode=200"));
}

TEST_F(RulesTest, ARequestFailureIsLoggedWithTheUrl) {
    SilentListener silent;
    const std::string url = "http://user:pw@" + silent.origin().substr(7) + "/x";
    ASSERT_EQ(add(ruleJson("NetworkAction", ZONE_A, "Zone", "0", R"(,"Polymorphic":{"entry_urls":[")" + url + "\"]}")),
              "");
    silent.close();
    rules->slotEventZoneViolations(violation(ZONE_A, Trigger::Entered));
    for (int i = 0; i < 1000 && !log.contains("failed: responseCode=0 reason: "); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(
        log.containsAll({"[error] Rules: NetworkAction url http://user:***@127.0.0.1:", "failed: responseCode=0"}));
}

TEST_F(RulesTest, ARecordingStartedIsAlwaysReleased) {
    violation_handler_test::TemporaryRecorder temporary;
    rules.reset();
    rules = std::make_unique<pellin::Rules>(settings, "", temporary.recorder);
    rules->setRecordEnabled(true);
    ASSERT_EQ(add(ruleJson("Recording", ZONE_A)), "");
    ASSERT_EQ(add(ruleJson("Recording", ZONE_B)), "");
    const auto recording = [&] {
        rules->waitForRecordingRequests();
        return temporary.recorder->isActiveLogging();
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        bool recordingAfter;
    };
    const Step steps[] = {
        {"B unoccupied without start releases nothing",
         [&] { rules->slotEventZoneViolations(violation(ZONE_B, Trigger::Unoccupied)); }, false},
        {"A occupied", [&] { rules->slotEventZoneViolations(violation(ZONE_A, Trigger::Occupied)); }, true},
        {"B unoccupied still without start",
         [&] { rules->slotEventZoneViolations(violation(ZONE_B, Trigger::Unoccupied)); }, true},
        {"rule of A disabled",
         [&] {
             ASSERT_TRUE(
                 command("EditRule",
                         ruleJson("Recording", ZONE_A).replace(ruleJson("Recording", ZONE_A).rfind("true"), 4, "false"))
                     .ok);
         },
         true},
        {"recording disabled", [&] { rules->setRecordEnabled(false); }, true},
        {"A unoccupied releases", [&] { rules->slotEventZoneViolations(violation(ZONE_A, Trigger::Unoccupied)); },
         false},
        {"A occupied while disabled", [&] { rules->slotEventZoneViolations(violation(ZONE_A, Trigger::Occupied)); },
         false},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(recording(), step.recordingAfter) << step.name;
    }
}

TEST_F(RulesTest, CounterLineRenamesMoveRulesOrAreRefused) {
    ASSERT_EQ(add(ruleJson("NetworkAction", "line-1", "CounterLine")), "");
    ASSERT_EQ(add(ruleJson("NetworkAction", "line-2", "CounterLine")), "");
    int changes = 0;
    const ytl::ScopedConnection connection = rules->connectRulesChange([&](pellin::RuleTable) { ++changes; });

    rules->slotCounterLineIdUpdated("line-1", "");
    EXPECT_TRUE(rules->findRule(RuleType::NetworkAction, RuleKey("line-1", SourceType::CounterLine)));
    EXPECT_EQ(changes, 0);

    rules->slotCounterLineIdUpdated("line-1", "line-3");
    EXPECT_FALSE(rules->findRule(RuleType::NetworkAction, RuleKey("line-1", SourceType::CounterLine)));
    const auto moved = rules->findRule(RuleType::NetworkAction, RuleKey("line-3", SourceType::CounterLine));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->source_id, "line-3");
    EXPECT_EQ(settings.getChildOptional("Rules")->count("Rule"), 2u) << "saved";

    try {
        rules->slotCounterLineIdUpdated("line-3", "line-2");
        ADD_FAILURE() << "a rename onto a taken name was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't add Rule: Rule with type=NetworkAction and source_id=line-2 existed already");
    }
    EXPECT_TRUE(rules->findRule(RuleType::NetworkAction, RuleKey("line-3", SourceType::CounterLine)))
        << "the refused rule keeps its old name";

    rules->slotCounterLineRemoved("line-2");
    EXPECT_FALSE(rules->findRule(RuleType::NetworkAction, RuleKey("line-2", SourceType::CounterLine)));
    EXPECT_EQ(settings.getChildOptional("Rules")->count("Rule"), 1u);
    EXPECT_EQ(changes, 3);
}

TEST_F(RulesTest, TimingAndStitchingCommandsReplySaveAndNotify) {
    std::vector<pellin::CameraTiming> timings;
    std::vector<pellin::ObjectStitchingGlobalParam> params;
    const ytl::ScopedConnection timing =
        rules->connectCameraTimingChange([&](pellin::CameraTiming t) { timings.push_back(t); });
    const ytl::ScopedConnection stitching =
        rules->connectObjectStitchingGlobalParamChange([&](pellin::ObjectStitchingGlobalParam p) {
            params.push_back(p);
            rules->slotObjectStitchingParamChange(p);
        });
    EXPECT_EQ(command("GetCameraTiming", "{}").reply,
              "{\"reply\":\"OK\",\"result\":{\"PTZTimeSwitching\":\"false\"}\n}\n");
    EXPECT_EQ(command("GetObjectStitchingParam", "{}").reply,
              "{\"reply\":\"OK\",\"result\":{\"stitching_distance_threshold\":\"7\",\"stitching_dead_time_threshold\":"
              "\"300\",\"stitching_add_dead_objects_to_trackable\":\"false\",\"stitching_classification_type_check\":"
              "\"0\"}\n}\n");
    EXPECT_EQ(
        command("EditCameraTiming", R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"9","bufferSize":"3"}})")
            .error,
        R"("interval":"9" must be in the range:[10, 120])");
    EXPECT_TRUE(
        command("EditCameraTiming", R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"30","bufferSize":"3"}})")
            .ok);
    EXPECT_EQ(command("GetCameraTiming", "{}").reply,
              "{\"reply\":\"OK\",\"result\":{\"PTZTimeSwitching\":\"true\",\"timeSwitching\":{\"interval\":\"30\","
              "\"bufferSize\":\"3\"}}\n}\n");
    EXPECT_TRUE(command("EditCameraTiming", R"({"PTZTimeSwitching":"true"})").ok) << "no child: no change";
    EXPECT_EQ(settings.getChildOptional("Rules")->get<std::string>("timeSwitching.interval"), "30") << "saved";
    EXPECT_TRUE(command("EditCameraTiming", R"({"PTZTimeSwitching":"false"})").ok);
    EXPECT_EQ(settings.getChildOptional("Rules")->count("timeSwitching"), 0u);
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0], (pellin::CameraTiming{true, 30, 3}));
    EXPECT_EQ(timings[1], pellin::CameraTiming());

    const std::string same =
        R"({"stitching_distance_threshold":"7","stitching_dead_time_threshold":"300",)"
        R"("stitching_add_dead_objects_to_trackable":"false","stitching_classification_type_check":"0"})";
    EXPECT_TRUE(command("EditObjectStitchingParam", same).ok);
    EXPECT_TRUE(params.empty()) << "unchanged values send no notice";
    EXPECT_EQ(command("EditObjectStitchingParam",
                      R"({"stitching_distance_threshold":"abc","stitching_dead_time_threshold":"300",)"
                      R"("stitching_add_dead_objects_to_trackable":"false","stitching_classification_type_check":"0"})")
                  .error,
              R"("stitching_distance_threshold":"abc" exception:invalid stof argument)");
    EXPECT_TRUE(
        command("EditObjectStitchingParam",
                R"({"stitching_distance_threshold":"2.5","stitching_dead_time_threshold":"864000",)"
                R"("stitching_add_dead_objects_to_trackable":"true","stitching_classification_type_check":"3"})")
            .ok);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(rules->objectStitching()->getMinDistanceThreshold(), 2.5f);
    EXPECT_EQ(rules->objectStitching()->getDeadTimeThreshold(), 864000u);
    EXPECT_TRUE(rules->objectStitching()->getAddZombiesToTrackables());
    EXPECT_EQ(rules->objectStitching()->getClassificationCheck(), 3u);
    EXPECT_EQ(settings.getChildOptional("Rules")->get<std::string>("stitching_dead_time_threshold"), "864000");

    // A reload takes the stored values back without a stitching notice.
    rules->loadSettings();
    EXPECT_EQ(rules->getObjectStitchingGlobalParam().deadTimeThreshold, 864000u);
    EXPECT_EQ(params.size(), 1u);
}

}  // namespace
}  // namespace rules_test
}  // namespace varnello
