// The settings messages: the leaves of a subtree, the response's writers and the decoration of a
// leaf with its constraints.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>

namespace {

using namespace varnello::pellin::modules;
namespace pt = boost::property_tree;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Checks the settings messages as plain property trees, built from short XML texts by this helper.
// Most tests change or query a message and then list its leaves through getSettingPaths, which
// shows structure, order and repeats in one comparison. Whitespace is trimmed on reading so that
// layout between elements does not become data. Paths given to decorateSetting start below the
// Settings root, while getValue and the writers take the full path.
pt::ptree xml(const std::string& text) {
    std::istringstream input(text);
    pt::ptree tree;
    pt::read_xml(input, tree, pt::xml_parser::trim_whitespace);
    return tree;
}

// A appears twice, and the first one has both text and children, to show that repeats are kept and
// that the text x is not listed.
const char DOCUMENT[] = "<Settings><A>x<b>1</b><c>2</c></A><A><b>3</b></A><d>4</d></Settings>";

TEST(SettingsMessageTest, ListsTheLeavesBelowANodeInDocumentOrder) {
    const SettingsMessage message(xml(DOCUMENT));
    struct Case {
        const char* name;
        const char* path;
        Pairs expected;
    };
    const Case cases[] = {
        {"whole section, a node with data speaks through its children, repeated paths kept",
         "Settings",
         {{"A.b", "1"}, {"A.c", "2"}, {"A.b", "3"}, {"d", "4"}}},
        {"a leaf gives one pair with an empty path", "Settings.d", {{"", "4"}}},
        {"a missing path gives nothing", "Settings.missing", {}},
        {"from the document root",
         "",
         {{"Settings.A.b", "1"}, {"Settings.A.c", "2"}, {"Settings.A.b", "3"}, {"Settings.d", "4"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message.getSettingPaths(c.path), c.expected) << c.name;
    }
    // A message built from a tree alone starts with command 0.
    EXPECT_EQ(message.command, 0);
}

TEST(SettingsMessageTest, RequestValueIsEmptyForAMissingPath) {
    const RequestMessage request(xml(DOCUMENT));
    EXPECT_EQ(request.getValue("Settings.d"), "4");
    EXPECT_EQ(request.getValue("Settings.nothing"), "");
}

TEST(SettingsMessageTest, ResponseWritersAddSetAndAppendChildren) {
    // Braces are needed: with parentheses this line would declare a function.
    ResponseMessage response{pt::ptree()};
    response.addValue("Settings.a.b", "1");
    response.addValue("Settings.a.b", "2");
    response.setValue("Settings.a.c", "3");
    response.setValue("Settings.a.c", "4");
    pt::ptree child;
    child.put("x", "5");
    response.addChild("Settings.a", child);
    response.addChild("Settings.new.leaf", child);
    // addValue keeps both b entries, while the second setValue replaces 3 with 4. addChild on the
    // existing a appends a child with an empty name, hence the double dot in a..x; on the missing
    // new.leaf it creates the path and puts the child there.
    EXPECT_EQ(response.getSettingPaths("Settings"),
              (Pairs{{"a.b", "1"}, {"a.b", "2"}, {"a.c", "4"}, {"a..x", "5"}, {"new.leaf.x", "5"}}));
}

TEST(SettingsMessageTest, InfersTheTypeOfAValue) {
    // An int must fit 32 bits: -2147483648 still does, 2147483648 does not and becomes a double.
    // The whole text has to parse, so 5x and 1e are strings, and only lower-case false counts as a
    // bool here, not True.
    const std::pair<const char*, const char*> cases[] = {
        {"12", "int"},          {"-3", "int"},    {"1.5", "double"}, {"1e5", "double"},  {"1e", "string"},
        {"abc", "string"},      {"", "string"},   {"false", "bool"}, {"True", "string"}, {"2147483648", "double"},
        {"-2147483648", "int"}, {"5x", "string"}, {"inf", "double"},
    };
    for (const auto& [value, type] : cases) {
        EXPECT_EQ(inferSettingType(value), type) << value;
    }
}

TEST(SettingsMessageTest, DecoratesEveryLeafOfThePathAndValueOnce) {
    ResponseMessage response(xml("<Settings><Sec><n>12</n><n>12</n><n>7</n><m>1</m></Sec></Settings>"));
    // The type is left empty, so it is inferred from the value 12 as int. Both leaves holding 12
    // are decorated, while the one holding 7 stays a plain leaf.
    ResponseMessage::SettingAttributes attributes{"Sec.n", "12", "1", "20", "", {}, "a number"};
    response.decorateSetting("Sec.n", attributes);
    response.decorateSetting("Sec.n", attributes);  // decorated leaves have children: unchanged
    EXPECT_EQ(response.getSettingPaths("Settings"), (Pairs{{"Sec.n.value", "12"},
                                                           {"Sec.n.min", "1"},
                                                           {"Sec.n.max", "20"},
                                                           {"Sec.n.type", "int"},
                                                           {"Sec.n.text", "a number"},
                                                           {"Sec.n.value", "12"},
                                                           {"Sec.n.min", "1"},
                                                           {"Sec.n.max", "20"},
                                                           {"Sec.n.type", "int"},
                                                           {"Sec.n.text", "a number"},
                                                           {"Sec.n", "7"},
                                                           {"Sec.m", "1"}}));
}

TEST(SettingsMessageTest, OptionsReplaceBoundsAndType) {
    ResponseMessage response(xml("<Settings><on>true</on></Settings>"));
    // The type bool is passed but does not appear in the result, since options take its place.
    // Each option is a child with an empty name, hence the trailing dot in on.option., and Boost's
    // JSON writer turns such children into an array.
    response.decorateSetting("on", {"on", "true", "", "", "bool", {"true", "false"}, "switch"});
    EXPECT_EQ(response.getSettingPaths("Settings"),
              (Pairs{{"on.value", "true"}, {"on.option.", "true"}, {"on.option.", "false"}, {"on.text", "switch"}}));
}

TEST(SettingsMessageTest, DecorationChangesNothingForANodeWithChildrenOrAnotherValue) {
    const pt::ptree tree = xml("<Settings><Sec><n>12</n></Sec></Settings>");
    ResponseMessage response(tree);
    // The empty value equals the section's own empty text, so only its children keep Sec from
    // being decorated; for Sec.n the value 13 does not match 12.
    response.decorateSetting("Sec", {"Sec", "", "", "", "", {}, ""});
    response.decorateSetting("Sec.n", {"Sec.n", "13", "", "", "", {}, ""});
    EXPECT_EQ(response.tree(), tree);
}

TEST(SettingsMessageTest, DecorationWithoutSettingsThrowsTheBadPathError) {
    ResponseMessage response(xml("<Other><n>1</n></Other>"));
    // A missing Settings root is an error, unlike a value that does not match, which is passed
    // over in silence.
    EXPECT_THROW(response.decorateSetting("n", {"n", "1", "", "", "", {}, ""}), pt::ptree_bad_path);
}

}  // namespace
