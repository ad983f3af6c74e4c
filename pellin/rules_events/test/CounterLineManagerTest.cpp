/*
 * Tests CounterLineManager from the outside: JSON commands go through the message board, and the
 * tests compare the reply text, the rename and removal notices, and the settings file left on
 * disk. A fixture owns the manager and records its notices in order. One test feeds object
 * positions straight into the manager to see when crossings are counted. A second fixture uses a
 * path that cannot be written, to check what still happens when saving fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <core/State.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <settings_manager/SettingsManager.h>
#include <ytl/ScopedConnection.h>

using varnello::SettingsManager;
using varnello::json::CommandOutcome;
using varnello::json::CommandSender;
using varnello::pellin::modules::CounterLineManager;

namespace {

// Makes a line from (0,0) to (5,0), so a move between negative and positive y with x from 0 to 5
// crosses it. The extra text goes in before the closing brace and must begin with its own comma,
// as in ,"newName":"L3".
std::string lineJson(const std::string& name, const std::string& extra = "") {
    return R"({"name":")" + name +
           R"(","Points":[{"x":0,"y":0},{"x":5,"y":0}],"UserDirection":{"Point0":{"x":1,"y":-1},)"
           R"("Point1":{"x":1,"y":1},"segmentIndex":0,"direction":"FORWARD"},"enabled":true)" +
           extra + "}";
}

// Empty params leave the "params" member out altogether, which is a different case from passing
// {}: the first must fail, the second is accepted by the commands that need no input.
std::string envelope(const std::string& command, const std::string& params) {
    return R"({"group":"COUNTERLINE","command":{"id":")" + command + "\"" +
           (params.empty() ? std::string() : ",\"params\":" + params) + "}}";
}

std::string fail(const std::string& error) { return "{\"reply\": \"FAIL\", \"error\": \"" + error + "\"}"; }

const std::string OK = "{\"reply\": \"OK\"}";
// The replies that carry a result are expected without a space after the colon and with a newline
// at the end, unlike the plain OK text, so the two forms cannot be swapped in a comparison.
const std::string NO_LINES = "{\"reply\":\"OK\",\"result\":[]}\n";

class CounterLineManagerTest : public ::testing::Test {
protected:
    // The path is a parameter so that a derived fixture can choose one that fails. Both slots
    // write into the same list, which keeps the order between renames and removals visible.
    explicit CounterLineManagerTest(const std::string& path = ::testing::TempDir() + "counter_lines.xml")
        : path_(path), manager_(settings_, path_) {
        renamed_ = manager_.connectCounterLineIdUpdated(
            [this](std::string from, std::string to) { notices_.push_back("renamed " + from + " " + to); });
        removed_ =
            manager_.connectCounterLineRemoved([this](std::string name) { notices_.push_back("removed " + name); });
    }
    // The file is removed so that the next test does not start with this one's lines. The result
    // is ignored, since the file may never have been written.
    ~CounterLineManagerTest() override { std::remove(path_.c_str()); }

    std::string send(const std::string& command, const std::string& params) {
        const CommandOutcome outcome =
            sender_.send(envelope(command, params), [](const std::string&, const std::string&) { return true; });
        return outcome.reply;
    }
    // A file that cannot be opened gives an empty string, so a check that some text is absent
    // proves little without another that finds text.
    std::string savedFile() const {
        std::ifstream file(path_);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // Declared before manager_, which is constructed from it and from settings_; members are
    // initialised in the order of declaration.
    std::string path_;
    SettingsManager settings_;
    CounterLineManager manager_;
    std::vector<std::string> notices_;
    // The connections come after manager_ and notices_, so they are destroyed before the list that
    // their slots write to.
    varnello::ytl::ScopedConnection renamed_;
    varnello::ytl::ScopedConnection removed_;
    CommandSender sender_{varnello::messaging::MessageBoard::instance()};
};

}  // namespace

// The steps run on one manager and build on each other, so their order is part of the test. For
// example, "add again" needs the L1 of the step before it, and removing L1 fails because it was
// renamed to L3.
TEST_F(CounterLineManagerTest, CommandsAnswerWithTheirTexts) {
    struct Step {
        const char* name;
        std::string command;
        std::string params;
        std::string reply;
        std::vector<std::string> notices;
    };
    const std::vector<Step> steps = {
        {"no lines yet", "GetCounterLines", "{}", NO_LINES, {}},
        {"without parameters", "GetCounterLines", "", fail("<unspecified file>: parameters node empty"), {}},
        {"add", "AddCounterLine", lineJson("L1"), OK, {}},
        {"add again",
         "AddCounterLine",
         lineJson("L1"),
         fail("Can't add CounterLine: CounterLine with name=L1 already added"),
         {}},
        {"add without a name",
         "AddCounterLine",
         lineJson(""),
         fail("Can't add CounterLine: CounterLine name cannot be empty"),
         {}},
        {"add with a missing member", "AddCounterLine", R"({"name":"X"})", fail("No such node (Points)"), {}},
        {"the one line",
         "GetCounterLines",
         "{}",
         R"({"reply":"OK","result":[{"name":"L1","Points":[{"x":"0","y":"0"},{"x":"5","y":"0"}],)"
         R"("UserDirection":{"Point0":{"x":"1","y":"-1"},"Point1":{"x":"1","y":"1"},"segmentIndex":"0",)"
         R"("direction":"FORWARD"},"enabled":"true"}]})"
         "\n",
         {}},
        {"edit to the same name",
         "EditCounterLine",
         lineJson("L1", R"(,"newName":"L1")"),
         fail("Can't edit CounterLine: CounterLine new name='L1' cannot be empty or the same as the current name"),
         {}},
        {"edit a missing line",
         "EditCounterLine",
         lineJson("Q"),
         fail("Can't edit CounterLine: CounterLine with name=Q doesn't exist"),
         {}},
        {"add a second", "AddCounterLine", lineJson("L2"), OK, {}},
        // Renaming onto another line's name used to replace that line silently.
        {"rename onto the other line",
         "EditCounterLine",
         lineJson("L1", R"(,"newName":"L2")"),
         fail("Can't edit CounterLine: CounterLine with name=L2 already added"),
         {}},
        {"rename", "EditCounterLine", lineJson("L1", R"(,"newName":"L3")"), OK, {"renamed L1 L3"}},
        {"remove a missing line",
         "RemoveCounterLine",
         R"({"name":"L1"})",
         fail("Can't remove CounterLine: CounterLine with name=L1 doesn't exist"),
         {}},
        {"remove", "RemoveCounterLine", R"({"name":"L2"})", OK, {"removed L2"}},
        {"enabled by default",
         "GetCounterLinesEnabled",
         "{}",
         "{\"reply\":\"OK\",\"counterLinesEnabled\":\"true\"}\n",
         {}},
        {"disable", "SetCounterLinesEnabled", R"({"enabled":false})", OK, {}},
        {"disabled", "GetCounterLinesEnabled", "{}", "{\"reply\":\"OK\",\"counterLinesEnabled\":\"false\"}\n", {}},
        {"not a boolean",
         "SetCounterLinesEnabled",
         R"({"enabled":"maybe"})",
         fail("conversion of data to type \\\"b\\\" failed (enabled)"),
         {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared before each command, so a step's list holds its own notices only and an empty
        // list proves that nothing was announced.
        notices_.clear();
        const std::string reply = send(step.command, step.params);
        // Boost puts the compiler's own name for the type into this message, "b" for bool with
        // some compilers, so only the text up to that name is compared.
        if (step.reply.find("conversion of data") != std::string::npos) {
            EXPECT_EQ(reply.rfind("{\"reply\": \"FAIL\", \"error\": \"conversion of data to type", 0), 0u) << reply;
        } else {
            EXPECT_EQ(reply, step.reply);
        }
        EXPECT_EQ(notices_, step.notices);
    }
    // What is left was saved: the renamed line, not the removed or the old name.
    const std::string saved = savedFile();
    EXPECT_NE(saved.find("<name>L3</name>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("<name>L2</name>"), std::string::npos);
    EXPECT_EQ(saved.find("<name>L1</name>"), std::string::npos);
    // L3 itself was added with enabled set to true, so a false in the file comes from
    // SetCounterLinesEnabled. It also shows that the rejected "maybe" did not change the setting.
    EXPECT_NE(saved.find("<enabled>false</enabled>"), std::string::npos);
}

TEST_F(CounterLineManagerTest, DisabledLinesCountNothing) {
    ASSERT_EQ(send("AddCounterLine", lineJson("L1")), OK);
    CounterLineManager::TrackableStates states;
    // Puts one object, with the same id every time, at x=2 and the given y, within the span of L1.
    // The shared map is cleared first and returned by value, so each frame holds just this
    // position.
    auto frame = [&](float y) {
        states.clear();
        varnello::core::State state;
        state.position = varnello::Gaussian<float, 3>{Eigen::Vector3f(2, y, 0), Eigen::Matrix3f::Zero()};
        state.heading = varnello::Gaussian<float, 1>{0.0f, 0.0f};
        state.dimensions = varnello::core::Dimensions<float, varnello::frames::Trackable>(1.0f, 1.0f, 1.0f);
        states.emplace(varnello::pellin::TrackableID(1), std::make_pair(state, varnello::pellin::Classification()));
        return states;
    };
    // The first frame has no earlier position to compare with, so it cannot yield a crossing. The
    // next one moves from y=-3 to y=3 and passes over y=0 once.
    EXPECT_TRUE(manager_.populate(frame(-3), 1).empty());
    EXPECT_EQ(manager_.populate(frame(3), 2).size(), 1u);  // a jump over L1
    // The value is a string here and a JSON boolean in the other test; both are accepted.
    ASSERT_EQ(send("SetCounterLinesEnabled", R"({"enabled":"false"})"), OK);
    // The object goes from 3 to -3 and back to 3, crossing the line twice, and neither move may be
    // reported while the lines are disabled.
    EXPECT_TRUE(manager_.populate(frame(-3), 3).empty());
    EXPECT_TRUE(manager_.populate(frame(3), 4).empty());
    manager_.clear();
    EXPECT_TRUE(manager_.populate(frame(-3), 5).empty());
    EXPECT_THROW(manager_.connectCounterLineCrossing([](varnello::pellin::CounterLineCrossing) {}), std::runtime_error);
}

namespace {

// The folder does not exist, so every save in these tests fails while the rest of the manager
// works as usual.
class UnsavableCounterLines : public CounterLineManagerTest {
protected:
    UnsavableCounterLines() : CounterLineManagerTest("/nonexistent-folder/counter_lines.xml") {}
};

}  // namespace

// A rename or removal whose save failed used to keep the change but tell nobody, so the rules
// kept the old name.
TEST_F(UnsavableCounterLines, ChangesWhoseSaveFailedAreStillAnnounced) {
    const std::string failed = fail("Saving settings file failed");
    // The reply reports the failed save, yet the line stays in memory. The rename and removal
    // below depend on that, since they would otherwise fail with "doesn't exist".
    EXPECT_EQ(send("AddCounterLine", lineJson("L1")), failed);
    EXPECT_EQ(send("AddCounterLine", lineJson("L2")), failed);
    EXPECT_EQ(send("EditCounterLine", lineJson("L1", R"(,"newName":"L3")")), failed);
    EXPECT_EQ(send("RemoveCounterLine", R"({"name":"L2"})"), failed);
    // One notice per change and none for the two adds, in the order of the commands.
    EXPECT_EQ(notices_, (std::vector<std::string>{"renamed L1 L3", "removed L2"}));
    // The quotes are part of the search text, so it matches the whole name as it stands in the
    // JSON. The list must show the rename even though it was not saved.
    EXPECT_EQ(manager_.getCounterLinesStr().find("\"L1\""), std::string::npos);
    EXPECT_NE(manager_.getCounterLinesStr().find("\"L3\""), std::string::npos);
}
