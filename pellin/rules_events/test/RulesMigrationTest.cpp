/*
 * Checks how Rules turns the EventZoneViolationHandlers section into Recording rules.
 * legacySection builds such a section, the tests store it in the fixture's settings, and
 * loadSettingsfromEventHandler migrates it. A zone gets a rule only when it has both an occupied
 * handler with start_record and an unoccupied one with stop_record. Results are read back through
 * findRule, the settings store and the captured log.
 */
#include <string>
#include <vector>

#include "RulesFixture.h"

namespace varnello {
namespace rules_test {
namespace {

using pellin::RuleKey;
using pellin::RuleType;
using pellin::SourceType;

struct Handler {
    std::string id;
    std::string state;
    std::string action;
};

// The recording values go in first and the handlers after them, so section.back() is the last
// handler. Handlers share the key "Handler", which needs push_back: put would write to the
// existing child instead of adding another.
boost::property_tree::ptree legacySection(const std::vector<Handler>& handlers) {
    boost::property_tree::ptree section;
    section.put("recordingEnabled", "true");
    section.put("recordingBufferDuration", "30");
    for (const Handler& h : handlers) {
        boost::property_tree::ptree node;
        node.put("id", h.id);
        node.put("state", h.state);
        node.put("action", h.action);
        section.push_back({"Handler", node});
    }
    return section;
}

// Two spellings of one id: the handlers carry the upper-case one and the rule must be found under
// the lower-case one.
const std::string UPPER_C = "0A1B2C3D-0000-4000-8000-00000000000C";
const std::string ZONE_C = "0a1b2c3d-0000-4000-8000-00000000000c";

TEST_F(RulesTest, LegacyHandlersBecomeRecordingRules) {
    struct Case {
        const char* name;
        std::vector<Handler> handlers;
        std::vector<std::string> existing;  // zones with a Recording rule before
        std::vector<std::string> migrated;  // zones with a Recording rule after
        // True in the rows where each zone named by a handler ends with a rule; in the others the
        // section stays.
        bool sectionGone;
    };
    // States match in any letter case ("UnOccupied" in the first row), but actions do not:
    // "Start_Record" starts nothing.
    const Case cases[] = {
        {"start and stop",
         {{ZONE_A, "occupied", "start_record"}, {ZONE_A, "UnOccupied", "stop_record"}},
         {},
         {ZONE_A},
         true},
        {"start only", {{ZONE_A, "occupied", "start_record"}}, {}, {}, false},
        {"unknown state ignored",
         {{ZONE_A, "occupied", "start_record"}, {ZONE_A, "gone", "stop_record"}},
         {},
         {},
         false},
        {"action case matters",
         {{ZONE_A, "occupied", "Start_Record"}, {ZONE_A, "unoccupied", "stop_record"}},
         {},
         {},
         false},
        {"upper-case id lower-cased",
         {{UPPER_C, "Occupied", "start_record"}, {UPPER_C, "Unoccupied", "stop_record"}},
         {},
         {ZONE_C},
         true},
        {"a zone with its rule already counts as migrated",
         {{ZONE_A, "occupied", "start_record"},
          {ZONE_A, "unoccupied", "stop_record"},
          {ZONE_B, "occupied", "start_record"},
          {ZONE_B, "unoccupied", "stop_record"}},
         {ZONE_A},
         {ZONE_A, ZONE_B},
         true},
        {"missing action ends it", {{ZONE_A, "occupied", "start_record"}, {ZONE_B, "occupied", ""}}, {}, {}, false},
    };
    for (const Case& c : cases) {
        // The rows share one Rules object. A Recording rule left from the row before would make
        // the add below fail as a duplicate or pass for a migrated one.
        rules->removeRules(uuidOf(ZONE_A));
        rules->removeRules(uuidOf(ZONE_B));
        rules->removeRules(uuidOf(ZONE_C));
        for (const std::string& zone : c.existing) {
            ASSERT_EQ(add(ruleJson("Recording", zone)), "") << c.name;
        }
        boost::property_tree::ptree section = legacySection(c.handlers);
        // An empty action is still a node that can be read, so the key itself is erased to make
        // the read throw.
        if (std::string(c.name) == "missing action ends it") {
            section.back().second.erase("action");
        }
        settings.putChild("EventZoneViolationHandlers", section);
        rules->loadSettingsfromEventHandler();
        for (const std::string& zone : {ZONE_A, ZONE_B, ZONE_C}) {
            const bool expected = std::find(c.migrated.begin(), c.migrated.end(), zone) != c.migrated.end();
            EXPECT_EQ(static_cast<bool>(rules->findRule(RuleType::Recording, RuleKey(zone, SourceType::Zone))),
                      expected)
                << c.name << " " << zone;
        }
        EXPECT_EQ(!settings.exists("EventZoneViolationHandlers"), c.sectionGone) << c.name;
        settings.deletePath("EventZoneViolationHandlers");
    }
    EXPECT_TRUE(log.contains("[error] Rules: Unable to load settings: No such node (action)"));
}

TEST_F(RulesTest, AMigratedRuleHasTheLegacyForm) {
    settings.putChild("EventZoneViolationHandlers",
                      legacySection({{ZONE_B, "occupied", "start_record"}, {ZONE_B, "unoccupied", "stop_record"}}));
    rules->loadSettingsfromEventHandler();
    const auto rule = rules->findRule(RuleType::Recording, RuleKey(ZONE_B, SourceType::Zone));
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->name, "Rule_Recording_0");
    EXPECT_EQ(rule->order, -1);
    // Handlers hold no tracking data, so class, start and stop are none here, unlike the Enter and
    // Exit that ruleJson sends.
    EXPECT_EQ(rule->track_type, pellin::Classification::none);
    EXPECT_EQ(rule->track_start, pellin::TrackStart::None);
    EXPECT_EQ(rule->track_stop, pellin::TrackStop::None);
    EXPECT_TRUE(rule->enabled);
    EXPECT_TRUE(rules->getRecordEnabled()) << "the section's recording settings are taken over";
    const auto saved = settings.getChildOptional("Rules");
    ASSERT_TRUE(saved) << "saved after the migration";
    // 30 comes from legacySection, and ZONE_B's two handlers together make one Rule node.
    EXPECT_EQ(saved->get<std::string>("recordingBufferDuration"), "30");
    EXPECT_EQ(saved->count("Rule"), 1u);
}

}  // namespace
}  // namespace rules_test
}  // namespace varnello
