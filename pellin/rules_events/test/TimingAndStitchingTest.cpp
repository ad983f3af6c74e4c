/*
 * Checks how camera timing and object stitching parameters are read from and written to property
 * trees, and how the text readers report bad numbers. The json helper turns a text into a tree,
 * and thrown turns an exception into its message so that tables can list it beside the expected
 * values. Each reading row checks three things: the error, whether deserialize reported a change,
 * and the values held afterwards. Those must be the old ones after a failure.
 */
#include <pellin/rules_events/CameraTiming.h>
#include <pellin/rules_events/ObjectStitchingGlobalParam.h>
#include <pellin/rules_events/ParameterText.h>

#include <functional>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

namespace varnello {
namespace {

using pellin::CameraTiming;
using pellin::ObjectStitchingGlobalParam;
namespace pt = boost::property_tree;

// The tree keeps scalars as text, so the code under test does the conversion to numbers and bools
// itself.
pt::ptree json(const std::string& text) {
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
}

// The text of what the call throws; empty when it throws nothing.
std::string thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(CameraTimingTest, ReadingChecksRangesAndKeepsTheValueOnFailure) {
    const CameraTiming on{true, 30, 3};
    struct Case {
        const char* name;
        CameraTiming before;
        const char* input;
        const char* error;  // empty: no failure
        bool changed;
        CameraTiming after;
    };
    // Both ends of a range count as valid, so 9 and 121 fail for [10, 120]. The rows starting from
    // "on" show what is kept: a refused interval, an unreadable switch or an absent one leaves the
    // old value, while "false" goes back to the default state. Switching on without a
    // timeSwitching child changes nothing and raises no error.
    const Case cases[] = {
        {"interval 9",
         {},
         R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"9","bufferSize":"3"}})",
         R"("interval":"9" must be in the range:[10, 120])",
         false,
         {}},
        {"interval 121", on, R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"121","bufferSize":"3"}})",
         R"("interval":"121" must be in the range:[10, 120])", false, on},
        {"bufferSize 0",
         {},
         R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"30","bufferSize":"0"}})",
         R"("buffer_size":"0" must be in the range:[1, 10])",
         false,
         {}},
        {"bufferSize -1",
         {},
         R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"30","bufferSize":"-1"}})",
         R"("bufferSize" must be positive, or zero, int value intead of:"-1")",
         false,
         {}},
        {"interval abc",
         {},
         R"({"PTZTimeSwitching":"1","timeSwitching":{"interval":"abc","bufferSize":"3"}})",
         "invalid stoi argument",
         false,
         {}},
        {"interval missing",
         {},
         R"({"PTZTimeSwitching":"true","timeSwitching":{"bufferSize":"3"}})",
         "No such node (interval)",
         false,
         {}},
        {"valid",
         {},
         R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"30","bufferSize":"3"}})",
         "",
         true,
         on},
        {"same again", on, R"({"PTZTimeSwitching":"true","timeSwitching":{"interval":"30","bufferSize":"3"}})", "",
         false, on},
        {"on without timeSwitching", {}, R"({"PTZTimeSwitching":"true"})", "", false, {}},
        {"switching unreadable", on, R"({"PTZTimeSwitching":"yes"})", "", false, on},
        {"switching absent", on, R"({})", "", false, on},
        {"off after on", on, R"({"PTZTimeSwitching":"false"})", "", true, {}},
        {"off while off", {}, R"({"PTZTimeSwitching":"0"})", "", false, {}},
    };
    for (const Case& c : cases) {
        CameraTiming timing = c.before;
        // Stays false when deserialize throws, because the assignment is then never reached;
        // failing rows therefore expect false.
        bool changed = false;
        // The JSON is parsed inside the call as well, so a malformed input text shows up as a
        // wrong error for its row and does not end the test.
        EXPECT_EQ(thrown([&] { changed = timing.deserialize(json(c.input)); }), c.error) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(timing, c.after) << c.name;
    }
}

TEST(CameraTimingTest, WritesTheChildOnlyWhenOn) {
    pt::ptree off;
    CameraTiming().serialize(off);
    std::ostringstream offText;
    // With the pretty flag off, write_json puts everything on one line and ends it with a newline,
    // which the expected texts include.
    pt::write_json(offText, off, false);
    EXPECT_EQ(offText.str(), "{\"PTZTimeSwitching\":\"false\"}\n");

    pt::ptree on;
    CameraTiming{true, 30, 3}.serialize(on);
    std::ostringstream onText;
    pt::write_json(onText, on, false);
    EXPECT_EQ(onText.str(),
              "{\"PTZTimeSwitching\":\"true\",\"timeSwitching\":{\"interval\":\"30\",\"bufferSize\":\"3\"}}\n");

    EXPECT_EQ(thrown([] { CameraTiming{true, 5, 3}.validate(); }), R"("interval":"5" must be in the range:[10, 120])");
    // Ranges apply only while switching is on: 5 and 30 both lie outside their ranges, yet nothing
    // is thrown.
    EXPECT_EQ(thrown([] { CameraTiming{false, 5, 30}.validate(); }), "");
}

// Also serves as the expected output of serialize below, so the order of the keys here must be the
// order in which they are written.
std::string stitchingInput(const std::string& distance, const std::string& deadTime, const std::string& add,
                           const std::string& check) {
    return R"({"stitching_distance_threshold":")" + distance + R"(","stitching_dead_time_threshold":")" + deadTime +
           R"(","stitching_add_dead_objects_to_trackable":")" + add + R"(","stitching_classification_type_check":")" +
           check + "\"}";
}

TEST(ObjectStitchingGlobalParamTest, ReadingChecksEveryKeyAndKeepsTheValuesOnFailure) {
    const ObjectStitchingGlobalParam initial;
    struct Case {
        const char* name;
        std::string input;
        const char* error;
        bool changed;
        ObjectStitchingGlobalParam after;
    };
    // 2147483648 is one more than the largest int, so conversion fails before the range check. NaN
    // is not less than zero and so gets past the sign check, but the range check must still refuse
    // it, while -0.5 stops at the sign check. "7.0" and "0" differ in spelling from the defaults
    // but not in value, so that row reports no change. In the last row the distance is valid and
    // the failure comes from the next key.
    const Case cases[] = {
        {"864000 accepted", stitchingInput("7", "864000", "false", "0"), "", true, {7.0f, 864000, false, 0}},
        {"864001 refused", stitchingInput("7", "864001", "false", "0"),
         R"("stitching_dead_time_threshold_tree":"864001" must be in the range:[0, 864000])", false, initial},
        {"abc distance", stitchingInput("abc", "300", "false", "0"),
         R"("stitching_distance_threshold":"abc" exception:invalid stof argument)", false, initial},
        {"negative distance", stitchingInput("-0.5", "300", "false", "0"),
         R"("stitching_distance_threshold" must be positive, or zero, int value intead of:"-0.5")", false, initial},
        {"NaN distance", stitchingInput("nan", "300", "false", "0"),
         R"("stitching_distance_threshold_tree":"nan" must be in the range:[0, 1000])", false, initial},
        {"infinite distance", stitchingInput("inf", "300", "false", "0"),
         R"("stitching_distance_threshold_tree":"inf" must be in the range:[0, 1000])", false, initial},
        {"distance 1000.5", stitchingInput("1000.5", "300", "false", "0"),
         R"("stitching_distance_threshold_tree":"1000.5" must be in the range:[0, 1000])", false, initial},
        {"dead time beyond int", stitchingInput("7", "2147483648", "false", "0"), "stoi argument out of range", false,
         initial},
        {"bool not a bool", stitchingInput("7", "300", "maybe", "0"), R"(conversion of data to type "bool" failed)",
         false, initial},
        {"class check -1", stitchingInput("7", "300", "1", "-1"), "", true, {7.0f, 300, true, 4294967295u}},
        {"class check beyond 32 bits", stitchingInput("7", "300", "false", "4294967296"),
         R"("stitching_classification_type_check":"4294967296" exception:stoul argument out of range)", false, initial},
        {"unchanged", stitchingInput("7.0", "300", "0", "0"), "", false, initial},
        {"key missing", R"({"stitching_distance_threshold":"7"})", "No such node (stitching_dead_time_threshold)",
         false, initial},
    };
    for (const Case& c : cases) {
        // Each row starts from the defaults, which is why failing rows expect initial.
        ObjectStitchingGlobalParam param;
        bool changed = false;
        EXPECT_EQ(thrown([&] { changed = param.deserialize(json(c.input)); }), c.error) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        // Exact comparison is fine for the distance: 7 has an exact float form. Comparing field by
        // field names the one that differs.
        EXPECT_EQ(param.distanceThreshold, c.after.distanceThreshold) << c.name;
        EXPECT_EQ(param.deadTimeThreshold, c.after.deadTimeThreshold) << c.name;
        EXPECT_EQ(param.addDeadObjectsToTrackable, c.after.addDeadObjectsToTrackable) << c.name;
        EXPECT_EQ(param.classificationTypeCheck, c.after.classificationTypeCheck) << c.name;
    }
}

TEST(ObjectStitchingGlobalParamTest, WritesFourKeysThatReadBackUnchanged) {
    ObjectStitchingGlobalParam param;
    pt::ptree tree;
    param.serialize(tree);
    std::ostringstream text;
    pt::write_json(text, tree, false);
    EXPECT_EQ(text.str(), stitchingInput("7", "300", "false", "0") + "\n");
    EXPECT_TRUE(ObjectStitchingGlobalParam::present(tree));
    // The distance key alone is not enough for the parameters to count as present.
    EXPECT_FALSE(ObjectStitchingGlobalParam::present(json(R"({"stitching_distance_threshold":"7"})")));

    // 0.1 has no exact float form, so the written text must lead back to the same nearest float.
    // All four values differ from the defaults.
    ObjectStitchingGlobalParam odd{0.1f, 12, true, 5};
    pt::ptree written;
    odd.serialize(written);
    // The copy already holds the written values, so deserialize returns false only if each of them
    // reads back equal; a distance that lost precision would be reported as a change.
    ObjectStitchingGlobalParam copy = odd;
    EXPECT_FALSE(copy.deserialize(written)) << "a written distance reads back to the same float";
}

TEST(ParameterTextTest, ReadersWrapOrPassConversionErrors) {
    // A minus sign is accepted for unsigned values and wraps around: -1 becomes 2^32 - 1 =
    // 4294967295. The "class check -1" row above relies on the same result.
    EXPECT_EQ(pellin::readUnsigned("k", "-1"), 4294967295u);
    EXPECT_EQ(pellin::readNonNegativeInt("k", "0"), 0);
    EXPECT_FLOAT_EQ(pellin::readNonNegativeFloat("k", "2.5"), 2.5f);
    // The int reader passes the conversion error on as it is, without the key, while the float and
    // unsigned readers put the key and the text in front. Callers that need to know which int was
    // bad do not learn it from this message.
    EXPECT_EQ(thrown([] { pellin::readNonNegativeInt("k", ""); }), "invalid stoi argument");
    // 1e40 is a well-formed number but exceeds the largest float, about 3.4e38.
    EXPECT_EQ(thrown([] { pellin::readNonNegativeFloat("k", "1e40"); }),
              R"("k":"1e40" exception:stof argument out of range)");
    EXPECT_EQ(thrown([] { pellin::readUnsigned("k", "x"); }), R"("k":"x" exception:invalid stoul argument)");
}

}  // namespace
}  // namespace varnello
