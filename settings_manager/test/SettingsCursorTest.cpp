/*
 * Exercises the cursor of a settings store: dotted and indexed pushes, pops, resets, root changes,
 * deletes, copies and the scoped path helper. A typical test builds a small tree, moves the
 * cursor, and checks path() together with a read or a child count, so a cursor that reports one
 * node but reads another is noticed. Pushes and pops nest like a stack, so relative keys are
 * resolved from the deepest push still open. The log capture is shared by the whole process, which
 * is why the fixture clears it before each test.
 */
#include <gtest/gtest.h>

#include <settings_manager/SettingsManager.h>

#include "SettingsLog.h"

namespace pt = boost::property_tree;

namespace varnello {
namespace {

class SettingsCursorTest : public ::testing::Test {
protected:
    // Without this, a destructor line left by an earlier test could satisfy DestructorLogsAtDebug.
    void SetUp() override { test::settingsLog().clear(); }

    // Settings.Sensors with two children Sensor named a and b.
    static SettingsManager withTwoSensors() {
        SettingsManager store;
        store.pathPush("Sensors");
        store.add<std::string>("Sensor.name", "a");
        // add appends a second Sensor beside the first instead of changing the existing one, which
        // is why index 1 exists for the next push.
        store.add<std::string>("Sensor", "");
        store.pathPush("Sensor", 1, nullptr);
        store.set<std::string>("name", "b");
        // The two pops undo both pushes, so callers get a store whose cursor is at Settings and
        // must push Sensors themselves.
        store.pathPop();
        store.pathPop();
        return store;
    }
};

TEST_F(SettingsCursorTest, NewStoreHasOnlyAnEmptyRoot) {
    SettingsManager store;
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_TRUE(store.getLastError().empty());
    std::ostringstream out;
    ASSERT_TRUE(store.saveStream(out, SettingsManager::JSON));
    // The root has no text and no children, and JSON writes such a node as an empty string, not as
    // an empty object.
    EXPECT_EQ(out.str(), "{\"Settings\":\"\"}\n");
}

TEST_F(SettingsCursorTest, DottedPushCreatesNodesAndOnePopReturns) {
    struct Case {
        std::string pushed;
        std::string path;
    };
    // A push drops empty pieces wherever they stand, so A..B and .A.B. reach the same node as A.B,
    // and an empty push stays at the root.
    const Case cases[] = {
        {"A.B.C", "Settings.A.B.C"}, {"A..B", "Settings.A.B"}, {".A.B.", "Settings.A.B"}, {"", "Settings"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pushed);
        SettingsManager store;
        EXPECT_EQ(store.pathPush(c.pushed), c.path);
        // One push leaves one mark however many nodes it walks: from Settings.A.B.C the pop goes
        // straight to Settings, not to Settings.A.B.
        EXPECT_EQ(store.pathPop(), "Settings");
        EXPECT_EQ(store.pathPop(), "Settings");  // without marks the cursor stays
    }
    SettingsManager store;
    store.pathPush("A.B.C");
    store.pathPop();
    EXPECT_TRUE(store.exists("A.B.C"));
    // The pop moved only the cursor, and the nodes made by the push remain with empty text.
    // Getting that text instead of the default x proves that the node is there.
    EXPECT_EQ(store.get<std::string>("A.B", "x"), "");
}

TEST_F(SettingsCursorTest, LookupsKeepEmptyPieces) {
    SettingsManager store;
    store.pathPush("A..B");
    store.pathPop();
    EXPECT_TRUE(store.exists("A.B"));
    // Unlike a push, a lookup takes the empty piece as a child with an empty name, which A does
    // not have. A wholly empty path means the cursor's own node, so it exists.
    EXPECT_FALSE(store.exists("A..B"));
    EXPECT_TRUE(store.exists(""));
    // getChildCount compares the whole argument with the names of the cursor's direct children and
    // does not split at dots. No child is called "A.B", so the count is 0 although the path
    // exists.
    EXPECT_EQ(store.getChildCount("A.B"), 0);
    EXPECT_EQ(store.getChildCount("A"), 1);
}

TEST_F(SettingsCursorTest, IndexedPushSelectsAppendsOrThrows) {
    SettingsManager store = withTwoSensors();
    store.pathPush("Sensors");
    EXPECT_EQ(store.pathPush("Sensor", 1, nullptr), "Settings.Sensors.Sensor");
    EXPECT_EQ(store.get<std::string>("name"), "b");
    store.pathPop();
    EXPECT_EQ(store.path(), "Settings.Sensors");

    // Index 2 is one past the last of the two sensors, so the push appends an empty node and
    // enters it, and the count rises to 3.
    store.pathPush("Sensor", 2, nullptr);
    EXPECT_FALSE(store.exists("name"));
    store.pathPop();
    EXPECT_EQ(store.getChildCount("Sensor"), 3);

    // With three sensors the valid indexes are 0 to 3, where 3 would append. A refused push must
    // add no node and leave no mark, or the single pop after the loop would not get back to
    // Settings.
    for (int index : {4, -1}) {
        try {
            store.pathPush("Sensor", index, nullptr);
            FAIL() << "index " << index << " accepted";
        } catch (const pt::ptree_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot access " + std::to_string(index) + " with node named Sensor");
        }
    }
    EXPECT_EQ(store.getChildCount("Sensor"), 3);
    EXPECT_EQ(store.path(), "Settings.Sensors");
    store.pathPop();
    EXPECT_EQ(store.path(), "Settings");
}

TEST_F(SettingsCursorTest, IndexedPushCopiesTheSelectedSubtree) {
    SettingsManager store = withTwoSensors();
    store.pathPush("Sensors");
    pt::ptree copy;
    store.pathPush("Sensor", 0, &copy);
    EXPECT_EQ(copy.get<std::string>("name"), "a");
    // The pointer receives a copy, so editing it must not reach the store.
    copy.put("name", "changed");
    EXPECT_EQ(store.get<std::string>("name"), "a");
}

TEST_F(SettingsCursorTest, EmptyNamedEntryShowsAsTwoSeparators) {
    SettingsManager store;
    // No child has the empty name yet, so index 0 is the append position and the push enters a new
    // unnamed node. It becomes visible in the path only when a deeper entry follows it.
    store.pathPush("", 0, nullptr);
    EXPECT_EQ(store.path(), "Settings");  // a trailing empty entry vanishes
    store.pathPush("a");
    EXPECT_EQ(store.path(), "Settings..a");
}

TEST_F(SettingsCursorTest, PopReturnsToTheMarkOfThePush) {
    SettingsManager store;
    store.pathPush("A");
    store.pathPush("B.C.D");
    EXPECT_EQ(store.pathPop(), "Settings.A");
    EXPECT_EQ(store.pathPop(), "Settings");
    store.pathPush("X");
    store.pathPush("Y");
    // The reset has to drop the marks as well. The mark left by pushing Y points at Settings.X,
    // and a pop that still used it would move down from the root.
    store.pathResetToRoot();
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_EQ(store.pathPop(), "Settings");  // a pop after a reset never descends again
    EXPECT_EQ(store.pathPop(), "Settings");
    store.pathPush("A.B");
    EXPECT_EQ(store.pathPop(), "Settings");
}

TEST_F(SettingsCursorTest, SetRootKeepsTheOldRootAndRefusesEmpty) {
    SettingsManager store;
    EXPECT_EQ(store.pathSetRoot("group"), "group");
    std::ostringstream out;
    store.saveStream(out, SettingsManager::JSON);
    // The new root is added beside the old one, so both are saved at the top level, the older
    // first.
    EXPECT_EQ(out.str(), "{\"Settings\":\"\",\"group\":\"\"}\n");
    try {
        store.pathSetRoot("");
        FAIL() << "empty root accepted";
    } catch (const pt::ptree_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot set root with empty path");
    }
    EXPECT_EQ(store.path(), "group");
}

TEST_F(SettingsCursorTest, ChildOptionalIsRootRelative) {
    SettingsManager store;
    store.set<std::string>("A.v", "1");
    store.set<std::string>("B", "2");
    store.pathPush("A");
    // The cursor is at A, but the path is taken from the root: A and its sibling B are found,
    // while v, a child of the cursor, is not.
    ASSERT_TRUE(store.getChildOptional("A"));
    EXPECT_EQ(store.getChildOptional("A")->get<std::string>("v"), "1");
    ASSERT_TRUE(store.getChildOptional("B"));
    EXPECT_EQ(store.getChildOptional("B")->data(), "2");
    EXPECT_FALSE(store.getChildOptional("v"));
}

TEST_F(SettingsCursorTest, DeleteChildAndDeletePath) {
    SettingsManager store;
    for (int i = 0; i < 3; ++i) {
        store.add<std::string>("A.b", std::to_string(i));
    }
    store.pathPush("A");
    // deletePath also counts from the root, so A.b is right although the cursor is at A. A failed
    // delete leaves the cursor alone, while a successful one removes all three b nodes and puts
    // the cursor back at the root.
    EXPECT_FALSE(store.deletePath("A.x"));
    EXPECT_EQ(store.path(), "Settings.A");
    EXPECT_TRUE(store.deletePath("A.b"));
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_FALSE(store.exists("A.b"));
    EXPECT_TRUE(store.exists("A"));

    store.pathPush("A");
    for (int i = 0; i < 3; ++i) {
        store.add<std::string>("b", std::to_string(i));
    }
    // deleteChild works below the cursor, returns how many nodes it removed and keeps the cursor,
    // so the pop below still matches the push of A.
    EXPECT_EQ(store.deleteChild("b"), 3);
    EXPECT_EQ(store.deleteChild("b"), 0);
    EXPECT_EQ(store.path(), "Settings.A");
    store.pathPop();
    EXPECT_TRUE(store.deletePath("A"));
    EXPECT_FALSE(store.exists("A"));
}

TEST_F(SettingsCursorTest, CopyIsDeepAndKeepsTheCursorPosition) {
    // The source is on the heap so that it can be destroyed before the copy, which shows that the
    // copy's cursor and marks do not refer to the source's nodes.
    auto source = std::make_unique<SettingsManager>(withTwoSensors());
    source->pathPush("Sensors");
    source->pathPush("Sensor", 1, nullptr);
    SettingsManager copy(*source);
    EXPECT_EQ(copy.path(), "Settings.Sensors.Sensor");
    EXPECT_EQ(copy.get<std::string>("name"), "b");
    copy.pathPush("X");
    copy.pathPop();
    copy.set<std::string>("name", "c");
    EXPECT_FALSE(source->exists("X"));
    EXPECT_EQ(source->get<std::string>("name"), "b");
    source.reset();
    EXPECT_EQ(copy.get<std::string>("name"), "c");
    EXPECT_EQ(copy.pathPop(), "Settings.Sensors");
    EXPECT_EQ(copy.pathPop(), "Settings");
}

TEST_F(SettingsCursorTest, AssigningASnapshotRestoresTreeAndCursor) {
    SettingsManager store = withTwoSensors();
    store.pathPush("Sensors");
    store.pathPush("Sensor", 0, nullptr);
    const SettingsManager snapshot(store);
    store.set<std::string>("name", "changed");
    store.pathResetToRoot();
    // This removes the very node the cursor stood on before the reset, so the assignment has to
    // bring back both the tree and the position in it.
    store.deletePath("Sensors");

    store = snapshot;
    EXPECT_EQ(store.path(), "Settings.Sensors.Sensor");
    EXPECT_EQ(store.get<std::string>("name"), "a");
    store.set<std::string>("name", "mine");  // the cursor refers to the store's own nodes
    EXPECT_EQ(snapshot.get<std::string>("name"), "a");
    SettingsManager& same = store;  // self-assignment, through a name the compiler does not flag
    store = same;
    EXPECT_EQ(store.get<std::string>("name"), "mine");
}

TEST_F(SettingsCursorTest, PathManagerPushesAndPopsOnEveryWayOut) {
    SettingsManager store = withTwoSensors();
    {
        // An index of -1 asks the helper for a plain dotted push, as pathPush itself throws on -1.
        // Zero and above select among children of the same name.
        utils::SettingsPathManager sensors(store, "Sensors", -1);
        EXPECT_EQ(store.path(), "Settings.Sensors");
        {
            utils::SettingsPathManager second(store, "Sensor", 1);
            EXPECT_EQ(store.get<std::string>("name"), "b");
        }
        EXPECT_EQ(store.path(), "Settings.Sensors");
        try {
            // Unwinding destroys deep before the handler runs, and its destructor undoes the
            // two-level push with one pop.
            utils::SettingsPathManager deep(store, "X.Y", -1);
            throw std::runtime_error("leave");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(store.path(), "Settings.Sensors");
    }
    EXPECT_EQ(store.path(), "Settings");
}

TEST_F(SettingsCursorTest, DestructorLogsAtDebug) {
    { SettingsManager store; }
    // The store's inner block has ended by now, so its destructor has already logged.
    EXPECT_TRUE(test::settingsLog().contains("debug", "SettingsManager", "~SettingsManager()"));
}

}  // namespace
}  // namespace varnello
