/*
 * Checks the collection of counting lines, which is keyed by line name, and its exchange with the
 * settings tree. Helpers build a line, turn it into a tree and wrap such trees in a settings
 * document, so a test can damage one part before loading. The load tests tell apart a bad line, a
 * bad node and an absent node, each with its own effect on the stored lines. The log capture is
 * shared by the tests and is cleared just before the call under test.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/CounterLineFormat.h>
#include <zone_detector/CounterLines.h>

#include <settings_manager/SettingsManager.h>

#include <boost/property_tree/ptree.hpp>

#include <filesystem>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::CounterLine;
using filter::detection::CounterLines;

// The length is the x of the second point, which lets a test tell two lines of the same name
// apart.
CounterLine lineNamed(const std::string& name, double length = 10.0) {
    CounterLine::UserDirection d;
    d.point0 = {1, -1};
    d.point1 = {1, 1};
    return CounterLine(name, {{0, 0}, {length, 0}}, d, true);
}

boost::property_tree::ptree treeOf(const CounterLine& line) {
    boost::property_tree::ptree tree;
    line.serialize(tree, false);
    return tree;
}

// A settings document whose "CounterLines" node holds the given line trees.
SettingsManager settingsWith(const std::vector<boost::property_tree::ptree>& lines, bool withEnabled = true) {
    boost::property_tree::ptree node;
    if (withEnabled) {
        node.add("enabled", false);
    }
    for (const auto& line : lines) {
        // add_child appends even when the key is already there; put_child would replace the
        // earlier line and leave one.
        node.add_child("CounterLine", line);
    }
    SettingsManager settings;
    settings.putChild("CounterLines", node);
    return settings;
}

// The return value tells whether the name was new, not whether the line was stored: the second
// insert returns false, yet the length becomes 20.
TEST(CounterLinesTest, InsertReplacesALineOfTheSameName) {
    CounterLines lines;
    EXPECT_TRUE(lines.insert(lineNamed("A", 10)));
    EXPECT_FALSE(lines.insert(lineNamed("A", 20)));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.clone().at("A").getPoints()[1].x(), 20.0);
    EXPECT_TRUE(lines.find("A"));
    EXPECT_TRUE(lines.erase("A"));
    EXPECT_FALSE(lines.erase("A"));
    EXPECT_FALSE(lines.find("A"));
}

TEST(CounterLinesTest, LoadKeepsTheLastOfTwoLinesWithOneName) {
    SettingsManager settings = settingsWith({treeOf(lineNamed("A", 10)), treeOf(lineNamed("A", 20))});
    CounterLines lines;
    LogCapture::instance().clear();
    lines.load(settings);
    EXPECT_FALSE(lines.enabled());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.clone().at("A").getPoints()[1].x(), 20.0);
    EXPECT_TRUE(logged("warn", "Duplicate CounterLine:{\"name\":\"A\""));
}

TEST(CounterLinesTest, ABadLineIsSkippedAndTheRestLoaded) {
    auto bad = treeOf(lineNamed("B"));
    // Removes one of the two points, so the line's own check refuses it while the tree remains
    // well formed.
    bad.get_child("Points").pop_back();
    SettingsManager settings = settingsWith({treeOf(lineNamed("A")), bad, treeOf(lineNamed("C"))});
    CounterLines lines;
    LogCapture::instance().clear();
    lines.load(settings);
    EXPECT_TRUE(logged("error", "Unable to load settings: Invalid number of points given:1"));
    EXPECT_TRUE(lines.find("A"));
    EXPECT_FALSE(lines.find("B"));
    EXPECT_TRUE(lines.find("C")) << "a line after the bad one is still loaded";
}

// The line "old" is gone afterwards, so a load that fails on the node itself does not bring back
// the earlier lines.
TEST(CounterLinesTest, NodeWithoutEnabledLogsAndLoadsNothing) {
    SettingsManager settings = settingsWith({treeOf(lineNamed("A"))}, false);
    CounterLines lines;
    lines.insert(lineNamed("old"));
    LogCapture::instance().clear();
    lines.load(settings);
    EXPECT_TRUE(logged("error", "Unable to load settings: No such node"));
    EXPECT_EQ(lines.size(), 0u);
}

// Unlike a node that lacks "enabled", an absent node keeps the present lines and logs nothing.
TEST(CounterLinesTest, NoNodeChangesNothing) {
    SettingsManager settings;
    CounterLines lines;
    lines.insert(lineNamed("A"));
    LogCapture::instance().clear();
    lines.load(settings);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(LogCapture::instance().captured().empty());
}

TEST(CounterLinesTest, SaveThenLoadGivesTheSameLines) {
    CounterLines lines;
    lines.insert(lineNamed("B", 4));
    lines.insert(lineNamed("A", 6));
    lines.setEnabled(false);
    SettingsManager settings;
    lines.save(settings, "");
    CounterLines back;
    back.load(settings);
    EXPECT_FALSE(back.enabled());
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.clone().at("A").getPoints()[1].x(), 6.0);
}

// The parent folder must not exist, which makes the write fail. The node is put into the tree
// before the file is written and is not rolled back, so after the exception the settings in memory
// are ahead of the file.
TEST(CounterLinesTest, FailedFileWriteIsLoggedAndThrown) {
    CounterLines lines;
    lines.insert(lineNamed("A"));
    SettingsManager settings;
    const std::string file =
        (std::filesystem::temp_directory_path() / "no-such-folder-for-counter-lines" / "s.xml").string();
    LogCapture::instance().clear();
    EXPECT_THROW(lines.save(settings, file), std::runtime_error);
    EXPECT_TRUE(logged("error", "Unable to save settings: Saving settings file failed"));
    EXPECT_TRUE(settings.getChildOptional("CounterLines")) << "the tree keeps the new node";
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
