/*
 * Exercises the violation handler through its public calls: the refusals of its table edits, its
 * settings, and its effect on a recorder. Refused edits are one parameterised test in which each
 * case names an edit and the exact text expected. The single tests after it cover clean-up, moves
 * onto an occupied zone and loading of bad values. The last suite runs the shared span check from
 * RecordingSpanCheck.h twice, with tasks run inline and on the thread pool.
 */
#include <gtest/gtest.h>

#include "RecordingSpanCheck.h"

#include <zone_detector_3d/EventZoneViolationHandler.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace varnello {
namespace violation_handler_test {
namespace {

// Catches std::runtime_error and nothing broader, so an exception of another kind, such as the
// bad_lexical_cast of an unreadable id, escapes and fails the test.
std::string refusal(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The message is compared in full.
struct TableCase {
    const char* name;
    std::function<void(Handler&)> change;
    std::string message;
};

class ViolationHandlerTableTest : public ::testing::TestWithParam<TableCase> {};

// Every case starts from zone 1 with start on Occupied and stop on Unoccupied.
TEST_P(ViolationHandlerTableTest, RefusesWithItsTextAndChangesNothing) {
    Handler handler;
    handler.addAction(zoneId(1), Trigger::Occupied, Handler::start_record);
    handler.addAction(zoneId(1), Trigger::Unoccupied, Handler::stop_record);
    // A copy, so the edit below cannot alter it along with the handler's table.
    const auto before = handler.getZoneActionMap(zoneId(1));
    EXPECT_EQ(refusal([&] { GetParam().change(handler); }), GetParam().message);
    EXPECT_EQ(handler.getZoneActionMap(zoneId(1)), before);
}

// Compared character by character with the text in checkPair, so the two must change together.
const std::string PAIR_RULE = "Start/Stop record trigger can only be Occupied/Unoccupied correpondingly";

// Each case must pass the checks that come before the one it aims at. RemoveMissingAction, for
// example, names a known zone and trigger, but asks for the stop that Unoccupied holds.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ViolationHandlerTableTest,
    ::testing::Values(
        TableCase{"AddOutsideThePairRule",
                  [](Handler& h) { h.addAction(zoneId(1), Trigger::Entered, Handler::start_record); }, PAIR_RULE},
        TableCase{"RemoveActionOfUnknownZone",
                  [](Handler& h) { h.removeAction(zoneId(2), Trigger::Occupied, Handler::start_record); },
                  "Attempted to remove action from event zone without any triggers"},
        TableCase{"RemoveActionOfUnknownTrigger",
                  [](Handler& h) { h.removeAction(zoneId(1), Trigger::Exited, Handler::start_record); },
                  "Attempted to remove action from event zone without trigger that performs that action"},
        TableCase{"RemoveMissingAction",
                  [](Handler& h) { h.removeAction(zoneId(1), Trigger::Occupied, Handler::stop_record); },
                  "Action to be removed does not exist"},
        TableCase{"RemoveTriggerOfUnknownZone", [](Handler& h) { h.removeTrigger(zoneId(2), Trigger::Occupied); },
                  "Attempted to remove trigger in an event zone that has no triggers"},
        TableCase{"RemoveMissingTrigger", [](Handler& h) { h.removeTrigger(zoneId(1), Trigger::Entered); },
                  "Trigger to be removed does not exist"},
        TableCase{"RemoveMissingZone", [](Handler& h) { h.removeZone(zoneId(2)); },
                  "Zone to be removed does not exist"},
        TableCase{"UpdateToTheSameAction",
                  [](Handler& h) {
                      // The action exists, so the handler gets as far as comparing old with new,
                      // which it does before the pair rule.
                      h.updateAction(zoneId(1), Trigger::Occupied, Handler::start_record, Handler::start_record);
                  },
                  "Updated action in event zone with same action"},
        TableCase{"UpdateActionOutsideThePairRule",
                  [](Handler& h) {
                      // The old action exists and the new one differs, which leaves the pair rule
                      // as the check that refuses.
                      h.updateAction(zoneId(1), Trigger::Occupied, Handler::start_record, Handler::stop_record);
                  },
                  PAIR_RULE},
        TableCase{"UpdateTriggerOutsideThePairRule",
                  [](Handler& h) { h.updateTrigger(zoneId(1), Trigger::Occupied, Trigger::Entered); }, PAIR_RULE},
        TableCase{"UpdateToTheSameTrigger",
                  [](Handler& h) { h.updateTrigger(zoneId(1), Trigger::Occupied, Trigger::Occupied); },
                  "Updated trigger in event zone with same trigger"},
        TableCase{"UpdateUnknownZone", [](Handler& h) { h.updateZone(zoneId(3), zoneId(4)); },
                  "Attempted to update event zone that does not exist"},
        TableCase{"UpdateToTheSameZone", [](Handler& h) { h.updateZone(zoneId(1), zoneId(1)); },
                  "Updated event zone with the same event zone"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViolationHandlerTest, RemovingTheLastActionRemovesTheZone) {
    Handler handler;
    handler.addAction(zoneId(1), Trigger::Occupied, Handler::start_record);
    handler.removeAction(zoneId(1), Trigger::Occupied, Handler::start_record);
    EXPECT_TRUE(handler.getZoneActionMap(zoneId(1)).empty());
    // Shows that the zone entry itself is gone. A zone kept with an empty table would look the
    // same to getZoneActionMap, but would be refused with the text for a missing trigger.
    EXPECT_EQ(refusal([&] { handler.removeTrigger(zoneId(1), Trigger::Occupied); }),
              "Attempted to remove trigger in an event zone that has no triggers");
}

TEST(ViolationHandlerTest, UpdatesMoveTablesWithoutOverwriting) {
    Handler handler;
    handler.addAction(zoneId(1), Trigger::Occupied, Handler::start_record);
    handler.addAction(zoneId(2), Trigger::Unoccupied, Handler::stop_record);
    // Zone 2 already has a table, so the start of zone 1 is dropped rather than merged.
    handler.updateZone(zoneId(1), zoneId(2));
    EXPECT_TRUE(handler.getZoneActionMap(zoneId(1)).empty());
    // A merge would give two triggers. An overwrite would also give one, which is why the next
    // check asks for Unoccupied.
    EXPECT_EQ(handler.getZoneActionMap(zoneId(2)).size(), 1u) << "the new zone keeps its own table";
    EXPECT_EQ(handler.getZoneActionMap(zoneId(2)).count(Trigger::Unoccupied), 1u);
}

TEST(ViolationHandlerTest, SettingsRoundTrip) {
    Handler handler;
    // Added before Occupied on purpose: the order found in the settings then comes from the table
    // and not from the calls.
    handler.addAction(zoneId(1), Trigger::Unoccupied, Handler::stop_record);
    handler.addAction(zoneId(1), Trigger::Occupied, Handler::start_record);
    SettingsManager settings;
    handler.saveSettings(settings);
    ASSERT_EQ(settings.getChildCount("Handler"), 2);
    EXPECT_EQ(settings.get<std::string>("Handler.state"), "Occupied") << "triggers in ascending order";
    EXPECT_EQ(settings.get<std::string>("Handler.id"), "00000000-0000-0000-0000-000000000001");

    // Rewrites the state of the first saved entry in capitals, so the load below also shows that
    // the case of a state does not matter.
    settings.pathPush("Handler", 0);
    settings.set<std::string>("state", "OCCUPIED");
    settings.pathPop();
    Handler back;
    back.loadSettings(settings);
    EXPECT_EQ(back.getZoneActionMap(zoneId(1)), handler.getZoneActionMap(zoneId(1)));
}

TEST(ViolationHandlerTest, SettingsRefuseBadValues) {
    SettingsManager settings;
    // Two faults that loading survives: a negative duration falls back to the default, and an
    // unknown state skips its entry. The action is valid, so the state alone keeps the table
    // empty.
    settings.set<int>("recordingBufferDuration", -5);
    settings.pathPush("Handler", 0);
    settings.set<std::string>("id", "00000000-0000-0000-0000-000000000001");
    settings.set<std::string>("state", "sideways");
    settings.set<std::string>("action", "start_record");
    settings.pathPop();
    // The capture is one shared instance, so lines left by earlier tests must go first.
    LogCapture::instance().clear();
    Handler handler;
    handler.loadSettings(settings);
    EXPECT_TRUE(handler.getZoneActionMap(zoneId(1)).empty());
    const auto warnings = LogCapture::instance().messages();
    // Looks for the text inside each captured line, so neither the order of the warnings nor other
    // lines matter.
    const auto said = [&](const std::string& text) {
        return std::any_of(warnings.begin(), warnings.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(said("sideways is not a valid state."));
    EXPECT_TRUE(said("recordingBufferDuration -5 is negative; using 60 s"));

    // The state is repaired as well, because an entry with a bad state is skipped before its
    // action is read and the load would not throw.
    settings.pathPush("Handler", 0);
    settings.set<std::string>("state", "Occupied");
    settings.set<std::string>("action", "record");
    settings.pathPop();
    EXPECT_EQ(refusal([&] { handler.loadSettings(settings); }), "Event handler has invalid action record");
}

// The parameter selects the runner: false runs tasks inline, true queues them on the thread pool.
class RecordingSpanTest : public ::testing::TestWithParam<bool> {};

TEST_P(RecordingSpanTest, TheRecordingSpansEveryZone) {
    // Runs the task inside the slot call, so the recorder has already reacted when the call
    // returns.
    const Handler::TaskRunner runInline = [](std::function<void()> task) { task(); };
    // The check waits for each task before it sends the next event, so the same expectations hold
    // for both runners.
    checkRecordingSpan(GetParam() ? Handler::queueOnThreadPool() : runInline);
}

INSTANTIATE_TEST_SUITE_P(Runners, RecordingSpanTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ThreadPool" : "Inline"); });

}  // namespace
}  // namespace violation_handler_test
}  // namespace varnello
