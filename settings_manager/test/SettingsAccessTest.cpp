/*
 * Pins down how SettingsManager converts, logs, inserts and merges values. Values are kept as text
 * in a property tree under a root called Settings unless changed, and keys are dotted paths taken
 * from a cursor that pathPush moves. Many tests build a store with set or from JSON, act on it and
 * then compare the entire store as JSON, which also checks order and repeated names. Log lines
 * come from a capture shared between tests; it is emptied before each test and again wherever
 * preparation could add lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include <settings_manager/SettingsManager.h>

#include "SettingsLog.h"

namespace pt = boost::property_tree;

namespace varnello {
namespace {

class SettingsAccessTest : public ::testing::Test {
protected:
    void SetUp() override { test::settingsLog().clear(); }

    static std::vector<std::string> lines(const std::string& level) {
        return test::settingsLog().messagesOf(level, "SettingsManager");
    }

    // Writes from the root wherever the cursor stands: a store positioned at Settings.A still
    // yields {"Settings":...}. The output ends with a newline, which the expected strings have to
    // include.
    static std::string json(const SettingsManager& store) {
        std::ostringstream out;
        store.saveStream(out, SettingsManager::JSON);
        return out.str();
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed load
    // the reason is reported and the test carries on with whatever the store holds.
    static SettingsManager fromJson(const std::string& text) {
        SettingsManager store;
        std::istringstream in(text);
        EXPECT_TRUE(store.loadStream(in, SettingsManager::JSON)) << store.getLastError();
        return store;
    }
};

TEST_F(SettingsAccessTest, GetWithDefaultLogsKeyDefaultAndValue) {
    SettingsManager store;
    store.set<std::string>("A.b", "12");
    test::settingsLog().clear();
    EXPECT_EQ(store.get<int>("missing", 5), 5);
    EXPECT_EQ(store.get<int>("A.b", 5), 12);
    // Log lines print values through their type, not as stored text, so true shows as 1, and 0.1f
    // as 0.1.
    EXPECT_EQ(store.get<bool>("missing", true), true);
    EXPECT_EQ(store.get<float>("missing", 0.1f), 0.1f);
    EXPECT_EQ(lines("trace"), (std::vector<std::string>{
                                  "got Settings.missing, default: 5, value  : 5",
                                  "got Settings.A.b, default: 5, value  : 12",
                                  "got Settings.missing, default: 1, value  : 1",
                                  "got Settings.missing, default: 0.1, value  : 0.1",
                              }));
}

TEST_F(SettingsAccessTest, GetWithDefaultReadsTheWholeTextOrFallsBack) {
    struct Case {
        std::string text;
        int expected;
    };
    // Spaces around the number are skipped, but other leftovers are not: " 7 " gives 7 while "7x"
    // gives the default 5. 99999999999 does not fit an int and also falls back instead of being
    // clamped.
    const Case cases[] = {{"abc", 5}, {" 7 ", 7}, {"7", 7}, {"7x", 5}, {"", 5}, {"-3", -3}, {"99999999999", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        SettingsManager store;
        store.set<std::string>("n", c.text);
        EXPECT_EQ(store.get<int>("n", 5), c.expected);
    }
    SettingsManager store;
    store.set<std::string>("small", "200");
    store.set<std::string>("large", "300");
    store.set<std::string>("big", "18446744073709551615");
    // unsigned char is read as a number, not as one character: "200" gives 200, while "300"
    // exceeds 255 and yields the default 1. The same "300" fits an unsigned short below.
    EXPECT_EQ(store.get<unsigned char>("small", 1), 200);
    EXPECT_EQ(store.get<unsigned char>("large", 1), 1);
    EXPECT_EQ(store.get<std::uint64_t>("big", 0), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(store.get<unsigned short>("large", 0), 300);
}

TEST_F(SettingsAccessTest, GetWithoutDefaultThrowsAndLogsNothing) {
    SettingsManager store;
    store.set<std::string>("text", "abc");
    test::settingsLog().clear();
    // A missing key and an unreadable text throw different types, both derived from ptree_error.
    // The exception leaves before the trace line is written, so a failed get leaves no trace line.
    EXPECT_THROW(store.get<float>("missing"), pt::ptree_bad_path);
    EXPECT_THROW(store.get<int>("text"), pt::ptree_bad_data);
    EXPECT_TRUE(lines("trace").empty());
    EXPECT_EQ(store.get<std::string>("text"), "abc");
    EXPECT_EQ(lines("trace"), std::vector<std::string>{"got Settings.text, value: abc"});
}

TEST_F(SettingsAccessTest, BoolsAreWrittenAsWordsAndReadFromWordsOrDigits) {
    SettingsManager store;
    store.set<bool>("enabled", true);
    store.set<bool>("disabled", false);
    store.set<std::string>("one", "1");
    store.set<std::string>("zero", "0");
    store.set<std::string>("other", "yes");
    EXPECT_EQ(store.get<std::string>("enabled"), "true");
    EXPECT_EQ(store.get<std::string>("disabled"), "false");
    // Each default is the opposite of the stored value, so a silent fallback would fail these four
    // checks. For "yes" below, the default itself is expected, because that word cannot be read as
    // a bool.
    EXPECT_TRUE(store.get<bool>("enabled", false));
    EXPECT_FALSE(store.get<bool>("disabled", true));
    EXPECT_TRUE(store.get<bool>("one", false));
    EXPECT_FALSE(store.get<bool>("zero", true));
    EXPECT_TRUE(store.get<bool>("other", true));
    EXPECT_TRUE(lines("debug").size() >= 2);
    // The log shows 1 although the text stored in the tree is "true".
    EXPECT_EQ(lines("debug")[0], "set Settings.enabled to: 1");
}

TEST_F(SettingsAccessTest, FloatsHaveNineAndDoublesSeventeenDigits) {
    struct FloatCase {
        float value;
        std::string text;
    };
    // Nine significant digits are enough to tell any two floats apart. 123456789.f is already
    // rounded to 123456792 when the literal becomes a float, so that is the correct text; trailing
    // zeros are dropped, so 1.0f gives "1".
    const FloatCase floats[] = {{0.1f, "0.100000001"},    {1.0f / 3.0f, "0.333333343"}, {1.0f, "1"},
                                {-2.5f, "-2.5"},          {1e-10f, "1.00000001e-10"},   {123456789.f, "123456792"},
                                {57.29578f, "57.2957802"}};
    for (const FloatCase& c : floats) {
        SCOPED_TRACE(c.text);
        SettingsManager store;
        store.set<float>("f", c.value);
        EXPECT_EQ(store.get<std::string>("f"), c.text);
        EXPECT_EQ(store.get<float>("f"), c.value);  // nine digits always read back exactly
    }
    struct DoubleCase {
        double value;
        std::string text;
    };
    // 57.295780181884766 is the float 57.29578f widened to double. With 17 digits it keeps the
    // float's rounding error, where the float itself is written as 57.2957802.
    const DoubleCase doubles[] = {{0.1, "0.10000000000000001"},
                                  {1.0 / 3.0, "0.33333333333333331"},
                                  {57.295780181884766, "57.295780181884766"},
                                  {0.0, "0"},
                                  {1e300, "1.0000000000000001e+300"}};
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.text);
        SettingsManager store;
        store.set<double>("d", c.value);
        EXPECT_EQ(store.get<std::string>("d"), c.text);
        EXPECT_EQ(store.get<double>("d"), c.value);
    }
    for (float value : {std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
                        std::numeric_limits<float>::denorm_min(), -0.0f, 3.14159274f}) {
        SettingsManager store;
        store.set<float>("f", value);
        // -0.0f == 0.0f is true, so the value comparison alone would miss a lost sign.
        EXPECT_EQ(std::signbit(store.get<float>("f")), std::signbit(value));
        EXPECT_EQ(store.get<float>("f"), value) << store.get<std::string>("f");
    }
    SettingsManager store;
    store.set<double>("d", 0.1);
    EXPECT_EQ(lines("debug").back(), "set Settings.d to: 0.1");  // the log shows six digits
}

TEST_F(SettingsAccessTest, SetCreatesMissingNodesAndKeepsChildren) {
    SettingsManager store;
    store.set<std::string>("A.B.c", "text");
    EXPECT_EQ(json(store), "{\"Settings\":{\"A\":{\"B\":{\"c\":\"text\"}}}}\n");
    // From here c has both text and a child, which JSON cannot express, so the remaining checks
    // read single values instead of comparing json().
    store.set<int>("A.B.c.d", 4);
    store.pathPush("A");
    // With the cursor at Settings.A the key B means Settings.A.B, and the log line gives that full
    // path.
    store.set<int>("B", 3);  // a node with children gets a value too; its children stay
    EXPECT_EQ(store.get<int>("B"), 3);
    EXPECT_EQ(store.get<int>("B.c.d"), 4);
    EXPECT_EQ(lines("debug").back(), "set Settings.A.B to: 3");
}

TEST_F(SettingsAccessTest, AddAppendsAndSetChangesTheFirst) {
    SettingsManager store;
    store.add<std::string>("tag", "a");
    store.add<std::string>("tag", "a");
    // Of the two equal nodes only the first becomes "b"; add made a second node even though name
    // and value were the same.
    store.set<std::string>("tag", "b");
    EXPECT_EQ(store.getChildCount("tag"), 2);
    EXPECT_EQ(store.getAtIndex<std::string>("tag", 0), "b");
    EXPECT_EQ(store.getAtIndex<std::string>("tag", 1), "a");
    EXPECT_EQ(lines("debug")[0], "add Settings.tag to: a");
    // Two nodes exist, so index 2 is just past the end. A negative index gets the same error and
    // does not count from the back.
    for (int index : {2, -1}) {
        try {
            store.getAtIndex<std::string>("tag", index);
            FAIL() << "index " << index << " accepted";
        } catch (const pt::ptree_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot access " + std::to_string(index) + " with node named tag");
        }
    }
}

TEST_F(SettingsAccessTest, SecretValuesAreMaskedInLogLines) {
    struct Case {
        std::string key;
        bool secret;
    };
    // A secret word must stand alone within the key, whatever its case; capitals, underscores,
    // hyphens and dots separate words. So apiKey and ssh-key-2 are masked, while keyboard, monkey
    // and tokens are not.
    const Case cases[] = {
        {"password", true},     {"adminPassword", true},      {"Login.PASSWORD", true},  {"user_pwd", true},
        {"clientSecret", true}, {"accessToken", true},        {"apiKey", true},          {"APIKey", true},
        {"key", true},          {"ssh-key-2", true},          {"keyboard", false},       {"monkey", false},
        {"tokens", false},      {"passwordless.mode", false}, {"keyboardLayout", false}, {"name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        SettingsManager store;
        test::settingsLog().clear();
        store.set<std::string>(c.key, "hunter2");
        store.add<std::string>(c.key, "hunter2");
        // Masking touches the log only: get still returns the real text. The default is masked as
        // well, since it could be a secret too.
        EXPECT_EQ(store.get<std::string>(c.key, "fallback"), "hunter2");
        EXPECT_EQ(store.get<std::string>(c.key), "hunter2");
        const std::string shown = c.secret ? "*****" : "hunter2";
        const std::string full = "Settings." + c.key;
        EXPECT_EQ(lines("debug"),
                  (std::vector<std::string>{"set " + full + " to: " + shown, "add " + full + " to: " + shown}));
        EXPECT_EQ(lines("trace"),
                  (std::vector<std::string>{"got " + full + ", default: " + (c.secret ? "*****" : "fallback") +
                                                ", value  : " + shown,
                                            "got " + full + ", value: " + shown}));
    }
}

TEST_F(SettingsAccessTest, MergeAppendsLeavesAndWarnsAboutDuplicates) {
    SettingsManager store = fromJson(R"({"Settings":{"A":{"b":"1"}}})");
    const SettingsManager other = fromJson(R"({"Settings":{"A":{"b":"2"}}})");
    test::settingsLog().clear();
    // Section A exists on both sides and is merged, but its leaf b is appended next to the old
    // one, so the store then holds b twice, with one warning.
    store.add(other);
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_EQ(json(store), "{\"Settings\":{\"A\":{\"b\":\"1\",\"b\":\"2\"}}}\n");
    EXPECT_EQ(lines("warn"),
              std::vector<std::string>{"Duplicate settings \"Settings.A.b\".  Duplicate undesired copies may be made"});
}

TEST_F(SettingsAccessTest, MergeAppendsRepeatedSubtreesWhole) {
    SettingsManager store = fromJson(R"({"Settings":{"L":{"item":{"n":"old"}}}})");
    // The merged store has item twice, so each is appended as a complete subtree instead of being
    // merged into the existing item; n keeps "old" there, and no duplicate warning is logged.
    store.add(fromJson(R"({"Settings":{"L":{"item":{"n":"new1"},"item":{"n":"new2"}}}})"));
    EXPECT_EQ(json(store), "{\"Settings\":{\"L\":{\"item\":{\"n\":\"old\"},\"item\":{\"n\":\"new1\"},"
                           "\"item\":{\"n\":\"new2\"}}}}\n");
    EXPECT_TRUE(lines("warn").empty());
}

TEST_F(SettingsAccessTest, MergeIntoANewStorePutsLeavesBeforeSections) {
    SettingsManager store;
    store.add(fromJson(R"({"Settings":{"A":{"x":"1","S":{"y":"2"},"z":"3"},"c":"4"}})"));
    // At each level the leaves are added before the sections: c moves ahead of A, and z ahead of
    // S. The order of the source is kept only within each group.
    EXPECT_EQ(json(store), "{\"Settings\":{\"c\":\"4\",\"A\":{\"x\":\"1\",\"z\":\"3\",\"S\":{\"y\":\"2\"}}}}\n");
    EXPECT_TRUE(lines("warn").empty());
}

TEST_F(SettingsAccessTest, MergeLeavesTheMergedStoreUnchanged) {
    SettingsManager store;
    store.set<std::string>("A.b", "1");
    store.pathPush("A");
    SettingsManager other = fromJson(R"({"Settings":{"A":{"c":"2"}}})");
    // Both cursors are away from the root. The merge still works from root to root; it puts the
    // receiving store's cursor back to the root and leaves the other's where it was.
    other.pathPush("A");
    store.add(other);
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_EQ(other.path(), "Settings.A");
    EXPECT_EQ(json(other), "{\"Settings\":{\"A\":{\"c\":\"2\"}}}\n");
    EXPECT_EQ(json(store), "{\"Settings\":{\"A\":{\"b\":\"1\",\"c\":\"2\"}}}\n");
}

TEST_F(SettingsAccessTest, OverwriteReplacesValuesInTheFirstNodes) {
    SettingsManager store = fromJson(R"({"Settings":{"A":{"b":"1","keep":"k"},"L":{"item":{"name":"mine"}}}})");
    store.pathPush("A");
    // Both items of the other store are written to the first item here, one after the other, so
    // "first" is replaced by "second" and no new item appears. Entries missing on one side, keep
    // and N, are retained or created.
    EXPECT_TRUE(store.overwrite(fromJson(
        R"({"Settings":{"A":{"b":"2"},"L":{"item":{"name":"first"},"item":{"name":"second"}},"N":{"v":"new"}}})")));
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_EQ(json(store), "{\"Settings\":{\"A\":{\"b\":\"2\",\"keep\":\"k\"},\"L\":{\"item\":{\"name\":\"second\"}},"
                           "\"N\":{\"v\":\"new\"}}}\n");
    EXPECT_TRUE(lines("warn").empty());
}

TEST_F(SettingsAccessTest, MergesTakeJsonArrayElementsAsChildrenWithEmptyNames) {
    struct Case {
        bool overwrite;
        std::string store, other, expected;
    };
    // Elements share the empty name, so they behave like any repeated name. Merging appends: a,
    // then b. Overwriting writes each element to the first one: x then y leaves only y, and c
    // replaces a while b stays.
    const Case cases[] = {
        {false, R"({"Settings":""})", R"({"Settings":{"v":["x","y"]}})", R"({"Settings":{"v":["x","y"]}})"},
        {false, R"({"Settings":{"v":["a"]}})", R"({"Settings":{"v":["b"]}})", R"({"Settings":{"v":["a","b"]}})"},
        {false, R"({"Settings":""})", R"({"Settings":{"L":[{"n":"1"},{"n":"2"}]}})",
         R"({"Settings":{"L":[{"n":"1"},{"n":"2"}]}})"},
        {true, R"({"Settings":""})", R"({"Settings":{"v":["x","y"]}})", R"({"Settings":{"v":["y"]}})"},
        {true, R"({"Settings":{"v":["a","b"]}})", R"({"Settings":{"v":["c"]}})", R"({"Settings":{"v":["c","b"]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store + (c.overwrite ? " overwritten by " : " merged with ") + c.other);
        SettingsManager store = fromJson(c.store);
        const SettingsManager other = fromJson(c.other);
        if (c.overwrite) {
            EXPECT_TRUE(store.overwrite(other));
        } else {
            store.add(other);
        }
        EXPECT_EQ(json(store), c.expected + "\n");
    }
}

TEST_F(SettingsAccessTest, OverwriteWithAnotherRootFailsAndKeepsTheReason) {
    SettingsManager store;
    store.set<std::string>("A.b", "1");
    store.pathPush("A");
    SettingsManager other;
    other.pathSetRoot("group");
    other.set<std::string>("A.b", "2");
    EXPECT_FALSE(store.overwrite(other));
    // The refused overwrite still moves the cursor from A to the root; only the values stay as
    // they were.
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_EQ(store.get<std::string>("A.b"), "1");
    EXPECT_EQ(store.getLastError(), "Can't overwrite settings manager, root paths don't match");
    EXPECT_EQ(lines("error"), std::vector<std::string>{"Can't overwrite settings manager, root paths don't match"});
}

TEST_F(SettingsAccessTest, SubtreeInsertionAtTheRootAndAtTheCursor) {
    pt::ptree subtree;
    subtree.put("v", "1");
    pt::ptree replacement;
    replacement.put("w", "2");

    SettingsManager store;
    // Moving to a missing path creates it, which is why an empty Deep appears in the JSON below.
    store.pathPush("Deep");
    store.addChild("X", subtree);
    EXPECT_EQ(store.path(), "Settings");
    store.addChild("X", subtree);
    // Replaces the whole content of the first X, so v is gone and only w remains, and leaves the
    // second X alone. The returned reference is the node inside the store.
    pt::ptree& replaced = store.putChild("X", replacement);
    EXPECT_EQ(replaced.get<std::string>("w"), "2");
    store.addChild("P.Q", subtree);
    EXPECT_EQ(json(store),
              "{\"Settings\":{\"Deep\":\"\",\"X\":{\"w\":\"2\"},\"X\":{\"v\":\"1\"},\"P\":{\"Q\":{\"v\":\"1\"}}}}\n");

    store.pathPush("Deep");
    // Unlike addChild and putChild, which work from the root and reset the cursor, add_child and
    // put_child insert below the cursor and leave it in place.
    store.add_child("Y", subtree);
    store.add_child("Y", subtree);
    store.put_child("Y", replacement);
    EXPECT_EQ(store.path(), "Settings.Deep");
    EXPECT_EQ(store.getChildCount("Y"), 2);
    // The first Y now holds only the child w and has no text of its own, so reading it as a string
    // gives "".
    EXPECT_EQ(store.getAtIndex<std::string>("Y", 0), "");
    EXPECT_EQ(store.get<std::string>("Y.w"), "2");
}

}  // namespace
}  // namespace varnello
