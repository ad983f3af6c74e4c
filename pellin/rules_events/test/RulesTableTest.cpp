/*
 * Drives Rules through RULES commands sent as JSON over the message board, and compares the
 * replies, the stored rules, the settings and the log. Most tests add rules with ruleJson and then
 * look at one rule of behaviour: which commands are refused and with what text, what is frozen
 * during a recording, how GetRules formats its answer, and what is saved and loaded again. The
 * last one checks that a zone notice may call back into Rules. Error texts and replies are
 * compared whole, so a reworded message fails here.
 */
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <ytl/ScopedConnection.h>

#include "RecordingSpanCheck.h"
#include "RulesFixture.h"

namespace varnello {
namespace rules_test {
namespace {

using pellin::RuleKey;
using pellin::RuleType;
using pellin::SourceType;

// The rows run in order against the same rules, starting from the two added first. "remove a type
// never added" therefore has to come before the row that adds a Stitching rule: once the type has
// a rule, a failed removal is reported by source id instead.
TEST_F(RulesTest, CommandChecksAndTheirTexts) {
    ASSERT_EQ(add(ruleJson("Recording", ZONE_A)), "");
    ASSERT_EQ(add(ruleJson("NetworkAction", "line-1", "CounterLine")), "");
    struct Case {
        const char* name;
        const char* id;
        std::string params;
        std::string error;  // empty: accepted
    };
    // Boost's file_parser_error puts "<unspecified file>" in front when it has no file name. Texts
    // such as "No such node (name)" come from reading the property tree itself and have no such
    // prefix.
    const Case cases[] = {
        {"remove a type never added", "RemoveRule", ruleJson("Stitching", ZONE_A),
         "Can't remove Rule: Rule not found by type=Stitching name='r'"},
        {"same type and source", "AddRule", ruleJson("Recording", ZONE_A),
         "Can't add Rule: Rule with type=Recording and source_id=" + ZONE_A + " existed already"},
        {"same source, other type", "AddRule", ruleJson("PtzCamera", ZONE_A), ""},
        {"PtzCamera on a counter line", "AddRule", ruleJson("PtzCamera", "line-1", "CounterLine"),
         "Can't add Rule with type=PtzCamera when source_type=CounterLine; expecting type=NetworkAction"},
        {"Recording on a counter line", "AddRule", ruleJson("Recording", "line-1", "CounterLine"),
         "Can't add Rule with type=Recording when source_type=CounterLine; expecting type=NetworkAction"},
        {"Stitching on a counter line", "AddRule", ruleJson("Stitching", "line-1", "CounterLine"),
         "Can't add Rule with type=Stitching when source_type=CounterLine; expecting type=NetworkAction"},
        {"Stitching is a rule type", "AddRule", ruleJson("Stitching", ZONE_B, "Zone", "3"), ""},
        {"track type 1 on Recording", "AddRule", ruleJson("Recording", ZONE_B, "Zone", "1"),
         "Can't add Rule: Rule with type=Recording and track type=1 is not allowed"},
        {"track type 1 on a Recording edit", "EditRule", ruleJson("Recording", ZONE_A, "Zone", "1"),
         "Can't edit Rule: Rule with type=Recording and track type=1 is not allowed"},
        {"edit to another source", "EditRule", ruleJson("Recording", ZONE_B),
         "Can't edit Rule: Rule with type=Recording and source_id=" + ZONE_B +
             " doesn't exist, unable to edit. To change Source ID and/or Type, use RemoveRule and AddRule"},
        {"remove a missing source", "RemoveRule", R"({"type":"Recording","name":"x","zone_id":")" + ZONE_B + "\"}",
         "Can't remove Rule: Rule not found by source_id=" + ZONE_B + " name='x'"},
        {"remove without name", "RemoveRule", R"({"type":"Recording","zone_id":")" + ZONE_A + "\"}",
         "No such node (name)"},
        {"not a rule type", "AddRule", ruleJson("Alarm", ZONE_B),
         "<unspecified file>: 'Alarm' is not a valid rule type, expecting Recording, PtzCamera, or NetworkAction"},
        {"no source at all", "AddRule", R"({"type":"Recording","name":"r","track_type":"0","enabled":"true"})",
         "<unspecified file>: zone_id is missing"},
        {"empty source id", "AddRule", ruleJson("Recording", ""), "<unspecified file>: source_id is empty"},
        {"zone id in braces", "AddRule", ruleJson("Recording", "{" + ZONE_B + "}"),
         "<unspecified file>: zone_id invalid"},
        {"zone id without dashes", "AddRule", ruleJson("Recording", "0a1b2c3d00004000800000000000000b"),
         "<unspecified file>: zone_id invalid"},
        {"not a source type", "AddRule", ruleJson("Recording", ZONE_B, "Area"),
         "<unspecified file>: 'Area' is not a valid source type, expecting Zone or CounterLine"},
        {"no name", "AddRule", R"({"type":"Recording","zone_id":")" + ZONE_B + R"(","track_type":"0","enabled":"1"})",
         "No such node (name)"},
        {"enabled not a bool", "AddRule",
         R"({"type":"PtzCamera","name":"r","zone_id":")" + ZONE_B + R"(","track_type":"0","enabled":"maybe"})",
         "conversion of data to type \"bool\" failed"},
        {"no parameters", "GetRules", "", "<unspecified file>: parameters node empty"},
        {"GetRules with {}", "GetRules", "{}", ""},
    };
    for (const Case& c : cases) {
        const Reply reply = command(c.id, c.params);
        EXPECT_EQ(reply.error, c.error) << c.name;
        // Checked apart from the text because command also leaves error empty when a failed reply
        // is empty or has no "error" member; the text alone would let such a failure pass as
        // accepted.
        EXPECT_EQ(reply.ok, c.error.empty()) << c.name;
    }
    EXPECT_TRUE(log.contains("[error] Rules: GetRules call must have parameters"));
    EXPECT_TRUE(log.contains("[error] Rules: Parsing JSON parameters for \"AddRule\" failed: 'Can't add Rule"));
    // No accepted row has added a PtzCamera rule for ZONE_B, so this is not a duplicate. The plain
    // reply has a space after the colon and no newline, unlike the GetRules answer.
    EXPECT_EQ(command("AddRule", ruleJson("PtzCamera", ZONE_B)).reply, "{\"reply\": \"OK\"}");
    // A wrong name still removes the rule of that type and source.
    EXPECT_TRUE(command("RemoveRule", R"({"type":"PtzCamera","name":"other","zone_id":")" + ZONE_B + "\"}").ok);
    EXPECT_FALSE(rules->findRule(RuleType::PtzCamera, RuleKey(ZONE_B, SourceType::Zone)));
}

TEST_F(RulesTest, RecordingRulesAreFrozenWhileTheRecorderRecords) {
    violation_handler_test::TemporaryRecorder temporary;
    rules.reset();  // its destructor takes the whole group off the board
    // The reset has to come first. Assigning straight over the old object would construct the new
    // one and only then destroy the old, whose destructor would take the new object's commands off
    // the board too.
    rules = std::make_unique<pellin::Rules>(settings, "", temporary.recorder);
    ASSERT_EQ(add(ruleJson("Recording", ZONE_A)), "");
    temporary.recorder->startLogging();
    temporary.recorder->log(std::string("lidar"), std::vector<char>(16, 'x'),
                            data_recorder::RawDataRecorder::getTimestamp());
    // Stops here if nothing is being recorded, since the refusals below would then have no cause.
    ASSERT_TRUE(temporary.recorder->isLogging());
    // ZONE_B has no rule yet and ZONE_A has one, so without the recording this add and the edit
    // and removal below would be valid; the recording is the only ground for refusing them.
    EXPECT_EQ(add(ruleJson("Recording", ZONE_B)),
              "Can't add Rule: Rule with type=Recording when recording is in progress");
    EXPECT_EQ(command("EditRule", ruleJson("Recording", ZONE_A)).error,
              "Can't edit Rule: Rule with type=Recording when recording is in progress");
    EXPECT_EQ(command("RemoveRule", ruleJson("Recording", ZONE_A)).error,
              "Can't remove Rule: Rule with type=Recording when recording is in progress");
    // The freeze covers Recording rules only; another type on the same zone is still accepted.
    EXPECT_EQ(add(ruleJson("NetworkAction", ZONE_A)), "");
    temporary.recorder->stopLogging(false);
}

TEST_F(RulesTest, GetRulesAnswersAnEmptyArrayWheneverNoRuleExists) {
    // Boost's write_json prints an empty child as "" and not as [], so the whole text is compared
    // to pin the array form.
    const std::string empty = "{\"reply\":\"OK\",\"result\":[]}\n";
    EXPECT_EQ(command("GetRules", "{}").reply, empty);
    const std::string upper = "0A1B2C3D-0000-4000-8000-0000000000AB";
    ASSERT_EQ(add(ruleJson("PtzCamera", upper, "Zone", "3",
                           R"(,"order":"4","Polymorphic":{"entry_urls":["http://h/a?x=1"]})")),
              "");
    // The id comes back in lower case under both source_id and zone_id, order moves up behind type
    // although it was sent near the end, slashes are escaped, and a timeConstraint that was never
    // sent appears as disabled.
    EXPECT_EQ(command("GetRules", "{}").reply,
              R"({"reply":"OK","result":[{"type":"PtzCamera","order":"4","name":"r","source_type":"Zone",)"
              R"("source_id":"0a1b2c3d-0000-4000-8000-0000000000ab","zone_id":"0a1b2c3d-0000-4000-8000-0000000000ab",)"
              R"("track_type":"3","track_start":"Enter","track_stop":"Exit","enabled":"true",)"
              R"("Polymorphic":{"entry_urls":["http:\/\/h\/a?x=1"]},"timeConstraint":{"enabled":"false"}}]})"
              "\n");
    ASSERT_TRUE(command("RemoveRule", R"({"type":"PtzCamera","name":"r","zone_id":")" + upper + "\"}").ok)
        << "an upper-case zone id is found in its lower-case form";
    EXPECT_EQ(command("GetRules", "{}").reply, empty) << "the emptied type still answers an array";
}

TEST_F(RulesTest, SavingWritesTheSectionAndTheFileOnlyWithAPath) {
    // The process id in the name keeps test processes running at the same time from sharing the
    // file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("rules_" + std::to_string(getpid()) + ".xml");
    // A file left by an earlier run with the same process id would break the check that none is
    // written.
    std::filesystem::remove(file);
    ASSERT_EQ(add(ruleJson("NetworkAction", "line-1", "CounterLine")), "");
    EXPECT_TRUE(settings.exists("Rules.Rule")) << "saved in memory";
    EXPECT_FALSE(std::filesystem::exists(file));

    rules.reset();  // its destructor takes the whole group off the board
    rules = std::make_unique<pellin::Rules>(settings, file.string(), nullptr);
    // The settings store outlives the first Rules object and the file does not exist yet, so the
    // counter line rule found below can only come from the section saved in memory.
    rules->loadSettings();
    EXPECT_TRUE(rules->findRule(RuleType::NetworkAction, RuleKey("line-1", SourceType::CounterLine)));
    EXPECT_TRUE(rules->counterLineRuleExists());
    ASSERT_EQ(add(ruleJson("Recording", ZONE_A)), "");
    // A fresh store sees nothing but the file. It must hold two rules: the counter line one that
    // was loaded and the Recording one whose add triggered the save.
    SettingsManager reread;
    ASSERT_TRUE(reread.loadXML(file.string()));
    reread.pathPush("Rules");
    EXPECT_EQ(reread.getChildCount("Rule"), 2);
    std::filesystem::remove(file);
}

// The bad rule stands between two good ones, so finding the NetworkAction rule shows that loading
// went on after the failure and did not stop there.
TEST_F(RulesTest, AnUnreadableRuleIsSkippedLoggedAndKeptForTheNextSave) {
    boost::property_tree::ptree section;
    section.push_back({"Rule", parseJson(ruleJson("PtzCamera", ZONE_A))});
    section.push_back({"Rule", parseJson(ruleJson("Recording", "not-a-uuid"))});
    section.push_back({"Rule", parseJson(ruleJson("NetworkAction", ZONE_B))});
    settings.putChild("Rules", section);
    rules->loadSettings();
    EXPECT_TRUE(rules->findRule(RuleType::PtzCamera, RuleKey(ZONE_A, SourceType::Zone)));
    EXPECT_TRUE(rules->findRule(RuleType::NetworkAction, RuleKey(ZONE_B, SourceType::Zone))) << "read past the bad one";
    EXPECT_TRUE(log.contains("[error] Rules: Unable to load settings: <unspecified file>: zone_id invalid"));
    rules->saveSettings();
    const auto saved = settings.getChildOptional("Rules");
    ASSERT_TRUE(saved);
    int count = 0;
    bool kept = false;
    for (const auto& [name, node] : *saved) {
        count += name == "Rule" ? 1 : 0;
        // The section may hold children that are not rules, so source_id is read with an empty
        // default; a plain get would throw on them.
        kept = kept || node.get<std::string>("source_id", "") == "not-a-uuid";
    }
    // Two rules that were loaded plus the unreadable one.
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(kept) << "the unread rule is written back";
}

// A slot of the zone notice that looks rules up (as the pipeline manager's occupied-zone handling
// does) while a zone rule is added.
TEST_F(RulesTest, AZoneNoticeSlotMayLookRulesUp) {
    int calls = 0;
    // The slot calls back into Rules while the add that raised the notice is still running. If the
    // notice were sent under a lock that the lookup also takes, the add would never return.
    const ytl::ScopedConnection connection = rules->connectZone([&](boost::uuids::uuid zone) {
        ++calls;
        rules->slotEventZoneViolations(pellin::EventZoneViolation(zone, 1, pellin::EventZoneViolation::Occupied, 1,
                                                                  boost::none, pellin::Classification()));
    });
    // The add runs on another thread so that this one can limit the wait; called directly, a
    // deadlock would hang with no message.
    auto done = std::async(std::launch::async, [&] { return add(ruleJson("PtzCamera", ZONE_A)); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "adding a zone rule deadlocked";
    EXPECT_EQ(done.get(), "");
    // One added zone rule gives one notice. The plain int can be read here because the finished
    // future orders the slot's write before this read.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace rules_test
}  // namespace varnello
