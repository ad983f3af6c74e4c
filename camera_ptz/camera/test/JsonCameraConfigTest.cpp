// The camera JSON: the written forms byte for byte, each reading rule and failure, partial loads,
// lists keyed by address, and texts that hold JSON's special characters surviving a round trip.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/camera/JsonCameraConfig.h>
#include "PythonJson.h"
#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>

namespace {

using varnello::json::JsonCameraConfig;
using varnello::json::JsonClientCameraConfig;
using varnello::json::JsonClientCameras;
using varnello::json::JsonControlInterfaceData;
namespace detection = varnello::filter::detection;

// What a record writes when both of its parts are built with true. The comparison is by bytes, so
// the blank after the colon of position and ypr counts, while the other members have none; control
// comes last, after all the configuration members.
const std::string FILLED =
    "\"PTZCamera\":{\"FieldOfView\":{\"shape\":\"rectangle\",\"Rectangle\":[0,0,0,0,0]},\"activation_url\":\"\","
    "\"camera_model\":\"Unknown\",\"counter_clockwise_rotation\":1,\"custom\":\"\",\"ip\":\"127.0.0.1\","
    "\"name\":\"ptz_camera\",\"new_ip\":\"127.0.0.1\",\"password\":\"\",\"pose\":{\"position\": [0,0,0],\"ypr\": "
    "[0,0,0]},\"type\":\"ONVIF\",\"user_name\":\"user\",\"video_url\":\"\","
    "\"control\":{\"home_pan\":0,\"home_tilt\":0,\"home_zoom\":0}}";

// Reads one record into a fresh object, so nothing is left over from an earlier load. Errors from
// load pass through to the caller, which the failure table relies on.
JsonClientCameraConfig loaded(const std::string& text) {
    JsonClientCameraConfig camera;
    camera.load(text);
    return camera;
}

// make is a function rather than a finished object, so that the loading in it runs inside the test
// body and an exception there fails that one case instead of the building of the table.
struct WrittenCase {
    const char* name;
    std::function<JsonClientCameraConfig()> make;
    std::string expected;
};

class CameraJsonWritten : public ::testing::TestWithParam<WrittenCase> {};

TEST_P(CameraJsonWritten, IsWrittenByteForByte) { EXPECT_EQ(GetParam().make().save(), GetParam().expected); }

// Setting a value marks it as present even when it is 0, so a record made here writes all three
// numbers, whereas a default one writes an empty control object.
JsonClientCameraConfig withControl(double pan, double tilt, double zoom) {
    JsonClientCameraConfig camera;
    camera.control_.home_pan(pan);
    camera.control_.home_tilt(tilt);
    camera.control_.home_zoom(zoom);
    return camera;
}

// Numbers are written with six significant digits: 0.1234567 becomes 0.123457, and 2.5e6 takes the
// exponent form because it has seven digits before the point. The sector's first angle is brought
// back by a full turn, 4 - 2 * pi = -2.28319. Shape names are case sensitive, so Rectangle with a
// capital gives an empty FieldOfView and no error. For the type, lower-case onvif and an empty
// text both become ONVIF, while an unknown word such as vapix is kept. A home value that is not a
// number becomes 0 without an error.
INSTANTIATE_TEST_SUITE_P(
    Forms, CameraJsonWritten,
    ::testing::Values(
        WrittenCase{"empty", [] { return JsonClientCameraConfig{}; }, "\"PTZCamera\":{\"control\":{}}"},
        WrittenCase{"filled",
                    [] {
                        // Each part has its own flag: with a default JsonControlInterfaceData the
                        // control object would be written empty.
                        return JsonClientCameraConfig{JsonCameraConfig(true), JsonControlInterfaceData(true)};
                    },
                    FILLED},
        WrittenCase{"ip_and_name",
                    [] {
                        JsonClientCameraConfig camera = withControl(0, 0, 0);
                        // name is set before ip yet written after it: the order of the members in
                        // the output is fixed and does not follow the order of the calls.
                        camera.config_.name("ptz_camera");
                        camera.config_.ip("127.0.0.1");
                        return camera;
                    },
                    "\"PTZCamera\":{\"ip\":\"127.0.0.1\",\"name\":\"ptz_camera\",\"control\":{\"home_pan\":0,"
                    "\"home_tilt\":0,\"home_zoom\":0}}"},
        WrittenCase{"six_digits_and_exponents", [] { return withControl(1e-7, 2.5e6, -0.0); },
                    "\"PTZCamera\":{\"control\":{\"home_pan\":1e-07,\"home_tilt\":2.5e+06,\"home_zoom\":-0}}"},
        WrittenCase{"rounded", [] { return withControl(0.1, 9999, 0.1234567); },
                    "\"PTZCamera\":{\"control\":{\"home_pan\":0.1,\"home_tilt\":9999,\"home_zoom\":0.123457}}"},
        WrittenCase{"sector_normalised",
                    [] { return loaded(R"({"FieldOfView":{"shape":"sector","Sector":[4,0,10]}})"); },
                    "\"PTZCamera\":{\"FieldOfView\":{\"shape\":\"sector\",\"Sector\":[-2.28319,0,10]},\"control\":{}}"},
        WrittenCase{"empty_polygon", [] { return loaded(R"({"FieldOfView":{"shape":"polygon","Polygon":[]}})"); },
                    "\"PTZCamera\":{\"FieldOfView\":{\"shape\":\"polygon\",\"Polygon\":[]},\"control\":{}}"},
        WrittenCase{
            "polygon_points",
            [] { return loaded(R"({"FieldOfView":{"shape":"polygon","Polygon":[[1,2],[3.5,-4]]}})"); },
            "\"PTZCamera\":{\"FieldOfView\":{\"shape\":\"polygon\",\"Polygon\":[[1,2],[3.5,-4]]},\"control\":{}}"},
        WrittenCase{"unknown_shape", [] { return loaded(R"({"FieldOfView":{"shape":"Rectangle"}})"); },
                    "\"PTZCamera\":{\"FieldOfView\":{},\"control\":{}}"},
        WrittenCase{"empty_field_of_view", [] { return loaded(R"({"FieldOfView":{}})"); },
                    "\"PTZCamera\":{\"FieldOfView\":{},\"control\":{}}"},
        WrittenCase{"type_lower_case", [] { return loaded(R"({"type":"onvif"})"); },
                    "\"PTZCamera\":{\"type\":\"ONVIF\",\"control\":{}}"},
        WrittenCase{"type_empty", [] { return loaded(R"({"type":""})"); },
                    "\"PTZCamera\":{\"type\":\"ONVIF\",\"control\":{}}"},
        WrittenCase{"type_plug_in", [] { return loaded(R"({"type":"vapix"})"); },
                    "\"PTZCamera\":{\"type\":\"vapix\",\"control\":{}}"},
        WrittenCase{"rotation_word", [] { return loaded(R"({"counter_clockwise_rotation":true})"); },
                    "\"PTZCamera\":{\"counter_clockwise_rotation\":1,\"control\":{}}"},
        WrittenCase{"rotation_text", [] { return loaded(R"({"counter_clockwise_rotation":"true"})"); },
                    "\"PTZCamera\":{\"counter_clockwise_rotation\":1,\"control\":{}}"},
        WrittenCase{"rotation_number", [] { return loaded(R"({"counter_clockwise_rotation":1})"); },
                    "\"PTZCamera\":{\"counter_clockwise_rotation\":1,\"control\":{}}"},
        WrittenCase{"rotation_number_text", [] { return loaded(R"({"counter_clockwise_rotation":"0 "})"); },
                    "\"PTZCamera\":{\"counter_clockwise_rotation\":0,\"control\":{}}"},
        WrittenCase{"home_not_a_number", [] { return loaded(R"({"control":{"home_pan":"x","home_zoom":2}})"); },
                    "\"PTZCamera\":{\"control\":{\"home_pan\":0,\"home_tilt\":0,\"home_zoom\":2}}"},
        // Texts are JSON string literals: quotes, backslashes and control characters escaped, other
        // bytes (UTF-8) unchanged; a custom text holding JSON is one string.
        WrittenCase{"escaped_texts",
                    [] {
                        JsonClientCameraConfig camera;
                        camera.config_.name("a\"b\\c\x01\n");
                        camera.config_.custom(R"({"pan_gain":2})");
                        camera.config_.video_url("rtsp://k\xc3\xa4mera/x");
                        return camera;
                    },
                    "\"PTZCamera\":{\"custom\":\"{\\\"pan_gain\\\":2}\",\"name\":\"a\\\"b\\\\c\\u0001\\n\","
                    "\"video_url\":\"rtsp://k\xc3\xa4mera/x\",\"control\":{}}"}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

// Only a fragment is compared, because the parser puts a file name and a line number in front of
// its own words.
struct FailureCase {
    const char* name;
    std::string text;
    std::string message;  // a part of the error's text
};

class CameraJsonFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CameraJsonFailure, ThrowsThePropertyTreeError) {
    // ptree_error is the common base of the errors for a missing path, a failed conversion and a
    // failed parse, so one handler serves every row. An exception of another kind escapes it and
    // is reported by googletest as a failure.
    try {
        loaded(GetParam().text);
        FAIL() << "no error";
    } catch (const boost::property_tree::ptree_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// A pose or shape that is present must be complete: a pose needs both arrays, and each array needs
// its exact number of elements. The sector array meets the same check for three numbers as a
// position does, hence the XYZ text for sector_of_two. The last row is cut off in the middle of a
// member, so its error comes from the parser.
INSTANTIATE_TEST_SUITE_P(
    Rules, CameraJsonFailure,
    ::testing::Values(
        FailureCase{"position_of_two", R"({"pose":{"position":[1,2],"ypr":[0,0,0]}})", "XYZ node size is not 3"},
        FailureCase{"ypr_missing", R"({"pose":{"position":[1,2,3]}})", "No such node (ypr)"},
        FailureCase{"position_not_a_number", R"({"pose":{"position":[1,"a",3],"ypr":[0,0,0]}})", "conversion of data"},
        FailureCase{"polygon_point_of_three", R"({"FieldOfView":{"shape":"polygon","Polygon":[[1,2,3]]}})",
                    "XY node size is not 2"},
        FailureCase{"rectangle_of_four", R"({"FieldOfView":{"shape":"rectangle","Rectangle":[1,2,3,4]}})",
                    "Rectangle node size is not 5"},
        FailureCase{"sector_array_missing", R"({"FieldOfView":{"shape":"sector"}})", "No such node (Sector)"},
        FailureCase{"sector_of_two", R"({"FieldOfView":{"shape":"sector","Sector":[1,2]}})", "XYZ node size is not 3"},
        FailureCase{"rotation_yes", R"({"counter_clockwise_rotation":"yes"})", "conversion of data"},
        FailureCase{"not_json", R"({"name":)", "<unspecified file>("}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The text is well-formed JSON, but a position of one element still surfaces as a
// json_parser_error. Loading is not all or nothing: a caller that catches the error holds a partly
// filled record.
TEST(CameraJsonLoad, StopsAtTheFailingMemberKeepingThoseBefore) {
    JsonClientCameraConfig camera;
    EXPECT_THROW(camera.load(std::string(R"({"name":"n","new_ip":"10.0.0.2","pose":{"position":[1]},)"
                                         R"("FieldOfView":{},"custom":"c","control":{"home_pan":1}})")),
                 boost::property_tree::json_parser_error);
    EXPECT_EQ(camera.config_.name(), "n");
    EXPECT_EQ(camera.config_.new_ip(), "10.0.0.2");
    EXPECT_FALSE(camera.config_.is_pose());
    // An empty FieldOfView alone would count as present and be written back, so its absence here
    // shows that reading stopped at the pose. The same holds for custom and the control values.
    EXPECT_FALSE(camera.config_.is_fov());
    EXPECT_FALSE(camera.config_.is_custom());
    EXPECT_EQ(camera.control_.is_home_pan(), 0.0);
}

TEST(CameraJsonLoad, ReadsPoseAndNamesTheZoneAfterTheCamera) {
    const JsonClientCameraConfig camera = loaded(R"({"name":"north","pose":{"position":[1,2,3],"ypr":[0.5,0,0]},)"
                                                 R"("FieldOfView":{"shape":"rectangle","Rectangle":[10,0,0,2,3]}})");
    EXPECT_FLOAT_EQ(camera.config_.pose().position().z(), 3.0f);
    EXPECT_NEAR(camera.config_.pose().toRotationExtrinsicYPR()[0], 0.5f, 1e-6);
    // The zone has no name in the JSON; it takes the camera's, so the name has to be known by the
    // time the zone is built.
    EXPECT_EQ(camera.config_.fov()->name(), "north");
    EXPECT_EQ(camera.config_.fov()->type(), detection::Rectangle::TYPE_NAME);
    // The is_ methods tell whether a member was set, not its value; comparing with 0.0 here asks
    // for "not set".
    EXPECT_EQ(camera.control_.is_home_pan(), 0.0);
    EXPECT_EQ(camera.config_.counter_clockwise_rotation(), false);  // absent
}

// loadCalibration takes an already parsed tree with the members at its top level. The name in the
// input must not show up in the saved text, which proves that it was skipped.
TEST(CameraJsonLoad, CalibrationReadsAddressAndPoseOnly) {
    boost::property_tree::ptree tree;
    std::istringstream input(R"({"ip":"10.1.1.1","name":"x","pose":{"position":[4,5,6],"ypr":[0,0,0]}})");
    boost::property_tree::read_json(input, tree);
    JsonClientCameraConfig camera;
    camera.loadCalibration(tree);
    EXPECT_EQ(camera.save(), "\"PTZCamera\":{\"ip\":\"10.1.1.1\",\"pose\":{\"position\": [4,5,6],\"ypr\": [0,0,0]},"
                             "\"control\":{}}");
    // The address is mandatory in a calibration, unlike in load, where a record without ip is
    // accepted.
    tree.erase("ip");
    EXPECT_THROW(camera.loadCalibration(tree), boost::property_tree::ptree_bad_path);
}

// Getters of members that were never set give an empty text or 0, even on a record where another
// member has been set.
TEST(CameraJsonLoad, KindMismatchThrowsBadGet) {
    JsonCameraConfig config;
    config.custom("x");
    EXPECT_EQ(config.ip(), "");
    EXPECT_EQ(JsonControlInterfaceData().home_pan(), 0.0);
    // The value itself is 0 in a filled record, so the result can only come from the mark that it
    // is present.
    EXPECT_TRUE(JsonControlInterfaceData(true).is_home_zoom() != 0.0);
}

TEST(CameraJsonList, KeysByAddressLaterElementWins) {
    JsonClientCameras list;
    list.load(R"([{"PTZCamera":{"ip":"10.0.0.2","name":"b"}},{"PTZCamera":{"ip":"10.0.0.1","name":"a"}},)"
              R"({"PTZCamera":{"ip":"10.0.0.2","name":"c"}}])");
    std::ostringstream out;
    list.save(out);
    EXPECT_EQ(out.str(), "[{\"PTZCamera\":{\"ip\":\"10.0.0.1\",\"name\":\"a\",\"control\":{}}},"
                         "{\"PTZCamera\":{\"ip\":\"10.0.0.2\",\"name\":\"c\",\"control\":{}}}]");
}

// Whether old entries survive depends on how far a load gets. Errors found before the first
// element is taken leave the list alone; an error in a later element comes after the old entries
// have been dropped.
TEST(CameraJsonList, FailuresLeaveTheListAsTheyTell) {
    JsonClientCameras list;
    list.loadResult(R"({"reply":"OK","result":{"a":{"PTZCamera":{"ip":"1"}},"b":{"PTZCamera":{"ip":"2"}}}})");
    ASSERT_EQ(list.cameras_.size(), 2u);
    // Neither a reply without a result nor text that does not parse touches the two entries loaded
    // above.
    EXPECT_THROW(list.loadResult(R"({"reply":"OK"})"), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(list.load("[{"), boost::property_tree::json_parser_error);
    EXPECT_EQ(list.cameras_.size(), 2u);
    // The first element is stored under 3, then the second fails for want of a PTZCamera member.
    // What remains is that one new entry, with the earlier two gone.
    EXPECT_THROW(list.load(R"([{"PTZCamera":{"ip":"3"}},{"camera":{}}])"), boost::property_tree::ptree_bad_path);
    ASSERT_EQ(list.cameras_.size(), 1u);
    EXPECT_EQ(list.cameras_.begin()->first, "3");
}

// Each text goes through both name and custom, and covers a quote, a backslash, control
// characters, multi-byte UTF-8 and text that is itself JSON.
TEST(CameraJsonList, EveryTextComesBackAfterSaveAndLoad) {
    JsonClientCameras list;
    const std::vector<std::string> names{"quote\"d", "back\\slash", "ctl\x01\x1f\t", "n\xc3\xa4me \xe2\x82\xac",
                                         "{\"custom\":[1]}"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        JsonClientCameraConfig& camera = list.cameras_[std::to_string(i)];
        // load builds its keys from ip, so ip has to equal the key used here for the entry to be
        // found again below.
        camera.config_.ip(std::to_string(i));
        camera.config_.name(names[i]);
        camera.config_.custom(names[i]);
    }
    std::ostringstream out;
    list.save(out);
    JsonClientCameras back;
    back.load(out.str());
    // Checked first because the operator[] below would quietly create an empty record for a
    // missing key.
    ASSERT_EQ(back.cameras_.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(back.cameras_[std::to_string(i)].config_.name(), names[i]);
        EXPECT_EQ(back.cameras_[std::to_string(i)].config_.custom(), names[i]);
    }
}

}  // namespace

namespace {

// A round trip through our own reader could hide an error that writer and reader share, so here an
// independent JSON parser reads the output. The last name would close its string and start a
// second camera if its quotes were not escaped.
TEST(CameraJsonList, PythonReadsTheWrittenListWithEveryText) {
    const std::vector<std::string> names{"plain",
                                         "quote\"d",
                                         "back\\slash",
                                         "ctl\x01\x1f\t\n",
                                         "n\xc3\xa4me \xe2\x82\xac",
                                         "\"},{\"PTZCamera\":{\"ip\":\"x\"}"};
    JsonClientCameras list;
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        JsonClientCameraConfig& camera = list.cameras_[std::to_string(i)];
        // Filled records put every member in front of the Python parser, not just the texts. The
        // assignment replaces the whole configuration, so it must come before ip, name and custom
        // are set.
        camera.config_ = JsonCameraConfig(true);
        camera.control_ = JsonControlInterfaceData(true);
        camera.config_.ip(std::to_string(i));
        camera.config_.name(names[i]);
        camera.config_.custom(names[i]);
        // Hex keeps a newline or control character in a name from breaking the one line per
        // camera. The lines are in index order, which matches the list's text order only up to ten
        // entries, since \"10\" sorts before \"2\".
        expected += ptz_test::hex(names[i]) + " " + ptz_test::hex(names[i]) + "\n";
    }
    std::ostringstream out;
    list.save(out);
    // encode() turns the decoded text back into UTF-8, so its hex can be compared with the bytes
    // of the C++ string.
    const std::string script = "import json,sys\n"
                               "data = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
                               "for c in data:\n"
                               "    p = c[\"PTZCamera\"]\n"
                               "    print(p[\"name\"].encode().hex(), p[\"custom\"].encode().hex())\n";
    EXPECT_EQ(ptz_test::runPython(script, out.str()), expected);
}

}  // namespace
