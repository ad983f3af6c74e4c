// The validation map: built-in table, lookups, child paths and the template reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>

#include "TemplateFile.h"

namespace {

using namespace varnello::pellin::modules;

// A template as the algorithm settings ship it: annotated elements with comments before them.
const char MAP_TEMPLATE[] = R"(<?xml version="1.0"?>
<Settings>
    <Tracker>
        <!-- Largest number -->
        <!-- of tracks -->
        <maxTracks><min>1</min><max>500</max><type>int</type>100</maxTracks>
        <mode><option>fast</option><option>exact</option>fast</mode>
        <!-- before a plain leaf -->
        <plain>3</plain>
        <Inner><gain><type>double</type>0.5</gain></Inner>
    </Tracker>
    <Output><rate><type>float</type><max>1</max>0.5</rate></Output>
</Settings>
)";

// Checks how ValidationMap turns annotated XML elements into constraints and answers queries by
// dotted path. Each fixture test builds its own map from the template file, while the remaining
// tests use the built-in table, an unreadable path or templateEntries directly. The bool passed
// with a path says whether the root element is to be put in front: with true, Tracker.mode is
// looked up as Settings.Tracker.mode. Child paths come back with that root included.
class ValidationMapTest : public ::testing::Test {
protected:
    // Takes the list by value, so a returned temporary can be sorted in place; the tests that
    // expect several paths thus do not depend on the map's own order.
    static std::vector<std::string> sorted(std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TemplateFile file_{"validation_map", MAP_TEMPLATE};
};

TEST_F(ValidationMapTest, ReadsConstraintsAndCommentsFromATemplate) {
    ValidationMap map(file_.path());
    const ValidationAttributes tracks = map.get("Tracker.maxTracks", true);
    EXPECT_EQ(tracks.type, "int");
    EXPECT_EQ(tracks.min, "1");
    EXPECT_EQ(tracks.max, "500");
    // Two comments in a row are joined without trimming or a separator: " Largest number " and "
    // of tracks " each bring their own blanks, hence the two spaces in the middle.
    EXPECT_EQ(tracks.text, " Largest number  of tracks ");
    EXPECT_EQ(map.get("Tracker.mode", true).options, (std::vector<std::string>{"fast", "exact"}));
    // The comment before a plain leaf goes to the next element annotated under another parent.
    EXPECT_EQ(map.get("Tracker.Inner.gain", true).text, " before a plain leaf ");
    EXPECT_EQ(map.get("Tracker.Inner.gain", true).type, "double");
    // An element with a value but no min, max, type or option gets no entry, so the optional
    // lookup is empty.
    EXPECT_FALSE(map.get_optional("Tracker.plain", true).has_value());
}

TEST_F(ValidationMapTest, ContainsFollowsEveryComponentButTheLast) {
    ValidationMap map(file_.path());
    // Only Tracker has to exist here. A true result therefore does not promise that get()
    // succeeds, as the exception below shows.
    EXPECT_TRUE(map.contains("Tracker.unknown", true));
    try {
        map.get("Tracker.unknown", true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Settings node could not found from ValidationMap:Tracker.unknown");
    }
    EXPECT_FALSE(map.contains("Nowhere.unknown", true));
    // An empty path has no component before its last one, so nothing can be missing.
    EXPECT_TRUE(map.contains("", false));
    // maxTracks is a defined element but has no children, so a path through it finds nothing.
    EXPECT_FALSE(map.get_optional("Tracker.maxTracks.deeper", true).has_value());
    // An inner element is found too, but with empty attributes; a caller cannot take a present
    // value to mean that constraints exist.
    const auto parentOnly = map.get_optional("Tracker", true);
    ASSERT_TRUE(parentOnly.has_value());
    EXPECT_EQ(parentOnly->type, "");
    EXPECT_TRUE(parentOnly->options.empty());
}

TEST_F(ValidationMapTest, ChildPathsAreTheTopmostDefinedElements) {
    ValidationMap map(file_.path());
    EXPECT_EQ(sorted(map.getChildPaths("Tracker", true)),
              (std::vector<std::string>{"Settings.Tracker.Inner.gain", "Settings.Tracker.maxTracks",
                                        "Settings.Tracker.mode"}));
    // A path that is itself a defined element yields itself, not an empty list.
    EXPECT_EQ(map.getChildPaths("Tracker.maxTracks", true), std::vector<std::string>{"Settings.Tracker.maxTracks"});
    EXPECT_TRUE(map.getChildPaths("Tracker.maxTracks.below", true).empty());
    EXPECT_TRUE(map.getChildPaths("Nowhere", true).empty());
    // From the root the four annotated elements are found: maxTracks, mode and gain under Tracker,
    // and rate under Output. The unannotated plain is left out.
    EXPECT_EQ(sorted(map.getChildPaths("", true)).size(), 4u);
}

TEST(ValidationMapBuiltInTest, IsReachableOnlyWithoutTheRoot) {
    ValidationMap map;
    EXPECT_EQ(map.get("StaticCloudPipeline.BackgroundFilter.numAngularBins", false).max, "10000");
    EXPECT_EQ(map.get("EventZones.enabled", false).options, (std::vector<std::string>{"true", "false"}));
    // With true the lookup starts at Settings, which the built-in table does not have. Even the
    // single component x fails, because Settings is then a component before the last.
    for (const char* path : {"EventZones.enabled", "TCPPublishers", "x"}) {
        EXPECT_FALSE(map.contains(path, true)) << path;
    }
    EXPECT_TRUE(map.getChildPaths("", true).empty());
    EXPECT_EQ(map.getChildPaths("StaticCloudPipeline", false).size(), 2u);
}

TEST(ValidationMapBuiltInTest, AnUnreadableTemplateLeavesAnEmptyMapAndOneError) {
    // The capture is one shared instance, so messages of earlier tests must go before the count
    // below means anything.
    LogCapture::instance().clear();
    // The constructor must not throw for a path that cannot be read; the failure shows in the log
    // and in the empty map.
    ValidationMap map("/nonexistent/template.xml");
    EXPECT_EQ(LogCapture::instance().messagesOf("error", "GrpcServer.ValidationMap").size(), 1u);
    EXPECT_FALSE(map.contains("a.b", true));
    EXPECT_TRUE(map.getChildPaths("", false).empty());
}

TEST(ValidationMapEntriesTest, ACommentTextGoesToTheNextAnnotatedParent) {
    // Traced in order: "one" and "two" collect under S.A and go to S.A.x. "dropped" waits under S
    // until the comment under S.B replaces it with "three", which S.C.y then takes. "left over"
    // has no element after it.
    const auto entries = templateEntries({{"S.A.<xmlcomment>", "one"},
                                          {"S.A.<xmlcomment>", "two"},
                                          {"S.A.x.min", "1"},
                                          {"S.<xmlcomment>", "dropped"},
                                          {"S.B.<xmlcomment>", "three"},
                                          {"S.C.y.type", "int"},
                                          {"S.D.<xmlcomment>", "left over"}});
    EXPECT_EQ(entries.at("S.A.x").text, "onetwo");
    EXPECT_EQ(entries.at("S.A.x").min, "1");
    // A comment alone creates no entry, so only S.A.x and S.C.y make up the size of 2.
    EXPECT_EQ(entries.count("S.B"), 0u);
    EXPECT_EQ(entries.at("S.C.y").text, "three");  // the comment of S.B (under S) had no element
    EXPECT_EQ(entries.size(), 2u);
}

}  // namespace
