// The event-zone-violation, rules and PTZ state calls against python3-grpcio clients, as a table
// of requests in order on a replaying pipeline with one event zone: the identifier checks, the
// commands each call accepts, the refusal of trigger-state and action numbers that name no
// enumerator (before the manager), and the manager's own answers (rule changes and readings
// refused as obsolete, the recording switch refused in replay).

#include <filesystem>
#include <string>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

namespace fs = std::filesystem;

// Sends scripted requests to the server and compares each answer as text of the form
// status|message|reply, where the status is the gRPC code and the reply is JSON, empty on a
// refusal. The small string helpers build the request lines, and expectAnswers from the base
// fixture runs them in order, so a row can rely on the state left by the rows before it. One test
// leaves the pipeline stopped; the other starts a replay first. TearDown stops the manager before
// the base fixture takes down the rest.
class ViolationCallTest : public CallsServer {
protected:
    void TearDown() override {
        manager_->stop(true);
        CallsServer::TearDown();
    }
};

const std::string ZONE = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// Well formed but not added by any row, so it passes the identifier check and fails the lookup of
// the zone.
const std::string OTHER = "9b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string STOPPED = "14|Server side pipeline is not running. Please start a live/playback dataset first.|";
const std::string OBSOLETE = "10|Event handler doesn't exist and its function is obsoleted|";
const std::string BAD_TRIGGER = "3|Invalid trigger state|";
const std::string BAD_ACTION = "3|Invalid violation action|";

// The word after the call's name is the client that sends it. The changes go out as owner, because
// a client without permission, such as a, is refused with 16.
std::string action(const std::string& fields) { return "call ChangeEventZoneViolationAction owner {" + fields + "}"; }
std::string trigger(const std::string& fields) { return "call ChangeEventZoneViolationTrigger owner {" + fields + "}"; }
std::string on(const std::string& id) { return "\"zone_uuid\":\"" + id + "\""; }

// The requests leave out required fields, such as the uuid in GetEventZoneViolationActions, and
// still get 14: the check for a running pipeline comes before the checks of the arguments.
TEST_F(ViolationCallTest, EveryCallAnswersFourteenWhileStopped) {
    expectAnswers({
        {action(on(ZONE)), STOPPED},
        {trigger(on(ZONE)), STOPPED},
        {"call GetEventZoneViolationActions a {}", STOPPED},
        {"call SetEventZoneViolationRecordingEnabled owner {}", STOPPED},
        {"call GetEventZoneViolationRecordingEnabled a {}", STOPPED},
        {"call GetRulesEnabled a {}", STOPPED},
        {"call GetPTZEnabled a {}", STOPPED},
    });
}

TEST_F(ViolationCallTest, ChecksThenTheManagersAnswers) {
    const fs::path recording = root_ / "datasets" / "sample";
    // The replay works on a copy under the test's root folder, so nothing it writes lands in the
    // source tree's sample.
    fs::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), recording,
             fs::copy_options::recursive);
    // Both steps are asserted, since without a running pipeline the rows below would just answer
    // 14.
    ASSERT_TRUE(manager_->initializePlaybackModeWithDefaults((recording / "settings.xml").string(), recording.string(),
                                                             false, true));
    ASSERT_TRUE(manager_->start(true));
    // The fields of a request that passes the zone and trigger-state checks; rows append one more
    // field to reach the check they are about.
    const std::string occupied = on(ZONE) + ",\"trigger_state\":\"OCCUPIED\"";
    // AddZone comes first because the later rows need ZONE to exist. The rows then show the order
    // of the checks: an empty identifier is refused although the command is missing too, and the
    // REMOVE for OTHER reports the missing zone although it names no trigger state. A missing
    // trigger state is refused like 7 or -1. In the replies a false field is left out, so
    // {"result":true} from the recording and PTZ readings means not enabled.
    expectAnswers({
        {"call AddZone owner {\"zone\":{\"uuid\":\"" + ZONE +
             "\",\"z_max\":2,\"polygon_3d\":{\"vertices\":{\"vertices\":[{\"x\":0},{\"x\":4},{\"y\":3}]}}}}",
         "0||{\"result\":true}"},
        {action(on("not-a-uuid")), "3|Invalid zone uuid|"},
        {trigger(on("")), "3|Invalid zone uuid|"},
        {"call GetEventZoneViolationActions a {\"uuid\":\"x\"}", "3|Invalid zone uuid|"},
        {action(on(OTHER) + ",\"trigger_state\":\"OCCUPIED\""), "3|The event zone with given id does not exist|"},
        {trigger(on(OTHER) + ",\"cmd\":\"REMOVE\""), "3|The event zone with given id does not exist|"},
        {trigger(occupied), "3|Not a valid change trigger command, valid commands are Remove/Edit|"},
        {action(occupied + ",\"cmd\":3"), "3|Not a valid change action command, valid commands are Add/Remove/Edit|"},
        {action(on(ZONE)), BAD_TRIGGER},
        {action(on(ZONE) + ",\"trigger_state\":7"), BAD_TRIGGER},
        {action(on(ZONE) + ",\"trigger_state\":-1"), BAD_TRIGGER},
        {action(occupied + ",\"action\":2"), BAD_ACTION},
        {action(occupied + ",\"cmd\":\"EDIT\",\"old_action\":5"), BAD_ACTION},
        {trigger(occupied + ",\"cmd\":\"EDIT\""), BAD_TRIGGER},
        {trigger(on(ZONE) + ",\"cmd\":\"REMOVE\",\"trigger_state\":9"), BAD_TRIGGER},
        // The manager refuses every rule change and reading as obsolete.
        {action(occupied + ",\"action\":\"START_RECORD\""), OBSOLETE},
        {trigger(occupied + ",\"cmd\":\"EDIT\",\"old_trigger_state\":\"UNOCCUPIED\""), OBSOLETE},
        {"call GetEventZoneViolationActions a {\"uuid\":\"" + ZONE + "\"}", OBSOLETE},
        {"call SetEventZoneViolationRecordingEnabled owner {\"enable\":true}",
         "10|Event recording is not available for playback|"},
        {"call GetEventZoneViolationRecordingEnabled a {}", "0||{\"result\":true}"},
        {"call GetRulesEnabled a {}", "0||{\"enable\":true,\"result\":true}"},
        {"call GetPTZEnabled a {}", "0||{\"result\":true}"},
        {"call ChangeEventZoneViolationAction a {" + occupied + "}",
         "16|Client a doesn't have enough permission for ChangeEventZoneViolationActionCall|"},
    });
}

}  // namespace
