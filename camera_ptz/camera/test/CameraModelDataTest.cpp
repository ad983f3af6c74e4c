// Camera-model data: the precedence of the custom text, the full model name and its shorter forms,
// keys that never match, failing values, the defaults without data, and the bounded readers of the
// camera-models file and the custom text. The model table is process-wide and never cleared, so
// every case uses model keys of its own.

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

#include "FakeDriver.h"

namespace {

using ptz_test::FakeDriver;

// One lookup: the model table as JSON, the configured model name, the custom text, and the check
// of what the driver makes of them. An empty file adds nothing to the table.
struct ModelCase {
    const char* name;
    std::string file;
    std::string model;
    std::string custom;
    std::function<void(const FakeDriver&)> check;
    std::string logged;  // a part of a line that must be logged, if any
};

class CameraModelData : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override {
        // Several cases expect debug lines, which a higher level would hold back. Clearing the
        // captured lines lets the counts speak of this case alone.
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
        LogCapture::instance().clear();
    }
};

TEST_P(CameraModelData, TakesEachMemberFromTheBestSource) {
    const ModelCase& c = GetParam();
    if (!c.file.empty()) {
        std::istringstream input(c.file);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(input, tree);
        // The table has to be filled before the driver looks its model up in setCameraModelData.
        FakeDriver::parseCameraModelData(tree);
    }
    ptz_camera::CameraConfig cfg;
    cfg.ip = "10.0.0.9";
    cfg.camera_model = c.model;
    cfg.custom = c.custom;
    FakeDriver driver(cfg);
    driver.setCameraModelData();
    c.check(driver);
    if (!c.logged.empty()) {
        // Exactly once: a line repeated for the same fault fails the case as well.
        EXPECT_EQ(LogCapture::instance().count(c.logged), 1u) << c.logged;
    }
}

// A gain that no source sets is expected as 1, so a 1 in the cases below usually means that
// nothing was found for it.
void gains(const FakeDriver& driver, double pan, double tilt, double zoom) {
    EXPECT_DOUBLE_EQ(driver.panGain(), pan);
    EXPECT_DOUBLE_EQ(driver.tiltGain(), tilt);
    EXPECT_DOUBLE_EQ(driver.zoomGain(), zoom);
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, CameraModelData,
    ::testing::Values(
        ModelCase{"full_name_then_model_then_maker",
                  R"({"VENDOR":{"pan_gain":1.5,"tilt_gain":1.6,"zoom_gain":1.7},"VENDOR CAM-9":{"pan_gain":2.5,)"
                  R"("tilt_gain":2.6},"VENDOR CAM-9 FW1":{"pan_gain":3.5}})",
                  "Vendor Cam-9 FW1", "", [](const FakeDriver& d) { gains(d, 3.5, 2.6, 1.7); }, ""},
        ModelCase{"lower_case_key_never_found", R"({"lcvendor cam-9":{"pan_gain":3}})", "lcvendor cam-9", "",
                  [](const FakeDriver& d) { EXPECT_FALSE(*d.modelData()); }, ""},
        ModelCase{"key_extending_the_name", R"({"XVENDOR CAM-90":{"pan_gain":4}})", "XVENDOR CAM-9", "",
                  [](const FakeDriver& d) { gains(d, 4, 1, 1); }, ""},
        ModelCase{"no_model_entry_then_maker", R"({"YVENDOR CAM-8":{"pan_gain":4},"YVENDOR":{"tilt_gain":5}})",
                  "YVENDOR CAM-9", "", [](const FakeDriver& d) { gains(d, 1, 5, 1); }, ""},
        ModelCase{"two_blanks", R"({"ZZA ":{"tilt_gain":7},"ZZA":{"zoom_gain":8}})", "zza  b", "",
                  [](const FakeDriver& d) { gains(d, 1, 7, 8); }, ""},
        // An empty configured model looks up the device's name, two blanks when it is unknown, which
        // ends as the empty name: the first entry of the table in key order.
        ModelCase{"empty_model_name", "{\"\\u0001FIRST\":{\"profile\":\"first\"}}", "", "",
                  [](const FakeDriver& d) { EXPECT_EQ(d.cameraProfileName(), "first"); }, ""},
        ModelCase{"unknown_members_not_stored", R"({"QQ1":{"foo":1},"QQ2":{"pan_gain":"x"}})", "QQ", "",
                  [](const FakeDriver&) {
                      const auto table = FakeDriver::modelTable();
                      // An entry with nothing but unknown members leaves no key. QQ2 has a known
                      // member whose value fails, so its key exists with the gain unset.
                      EXPECT_EQ(table->count("QQ1"), 0u);
                      ASSERT_EQ(table->count("QQ2"), 1u);
                      EXPECT_FALSE(table->at("QQ2").pan_gain);
                  },
                  "Camera model QQ2 data: skipping the field pan_gain due conversion of data"},
        ModelCase{"later_duplicate_wins", R"({"DUP":{"pan_gain":1.1},"DUP":{"pan_gain":2.2}})", "dup", "",
                  [](const FakeDriver& d) { gains(d, 2.2, 1, 1); }, ""},
        ModelCase{"reported_range_of_three", R"({"RR3":{"reported_pan_range":[1,2,3],"reported_tilt_range":[-5,6]}})",
                  "RR3", "",
                  [](const FakeDriver& d) {
                      // Three numbers make no range, so the pan range stays unset; the valid tilt
                      // range of the same entry is kept.
                      EXPECT_FALSE((*d.modelData())->reported_pan_range);
                      EXPECT_EQ(*(*d.modelData())->reported_tilt_range, std::make_pair(-5.0, 6.0));
                  },
                  "XY node size is not 2"},
        ModelCase{"activation_url_forms", R"({"AU1":{"activation_url":""},"AU2":{"activation_url":["a","b"]}})", "AU2",
                  "",
                  [](const FakeDriver& d) {
                      // From a list the first address is taken. An empty text is stored as an
                      // empty value, which differs from a member that was never set.
                      EXPECT_EQ(*(*d.modelData())->activation_url, "a");
                      EXPECT_EQ(*FakeDriver::modelTable()->at("AU1").activation_url, "");
                  },
                  ""},
        ModelCase{"custom_wins_and_file_fills", R"({"CW":{"pan_gain":3,"tilt_gain":4}})", "CW", R"({"pan_gain":2})",
                  [](const FakeDriver& d) { gains(d, 2, 4, 1); }, ""},
        ModelCase{"custom_failing_value_applies_nothing", R"({"CF":{"tilt_gain":4}})", "CF",
                  R"({"pan_gain":2,"continuous_move":"maybe"})", [](const FakeDriver& d) { gains(d, 1, 4, 1); },
                  "10.0.0.9 CFCamera model data: failed parsing custom user data "},
        ModelCase{"custom_unknown_key_skipped", "", "CU", R"({"pan_gain":2,"speed":1})",
                  [](const FakeDriver& d) { gains(d, 2, 1, 1); }, "Camera model data: skipping the key speed"},
        ModelCase{"custom_not_json", "", "CN", R"({"pan_gain":)", [](const FakeDriver& d) { gains(d, 1, 1, 1); },
                  "failed parsing custom user data <unspecified file>"},
        ModelCase{"custom_above_64_KiB", "", "CB", "{\"profile\":\"" + std::string(64 * 1024, 'p') + "\"}",
                  [](const FakeDriver& d) { EXPECT_EQ(d.cameraProfileName(), ""); }, "custom text above 64 KiB"},
        ModelCase{"custom_nested_too_deeply", "", "CD", std::string(300, '[') + std::string(300, ']'),
                  [](const FakeDriver& d) { EXPECT_FALSE(*d.modelData()); }, "failed parsing custom user data"},
        ModelCase{"video_stream_url_says_nothing", R"({"VS":{"video_stream_url":"rtsp://x"}})", "VS", "",
                  [](const FakeDriver& d) { EXPECT_TRUE(*d.modelData()); }, ""},
        ModelCase{"defaults_without_data", "", "NO SUCH MODEL", "",
                  [](const FakeDriver& d) {
                      // The values that callers get when neither the file nor the custom text says
                      // anything about the model.
                      gains(d, 1, 1, 1);
                      EXPECT_TRUE(d.counterClockWise());
                      EXPECT_EQ(d.requestIntervalMs(), 100u);
                      EXPECT_TRUE(d.isIdleHomePositionEnabled());
                      EXPECT_FALSE(d.ignoreIdleState());
                      EXPECT_EQ(d.cameraProfileName(), "");
                  },
                  ""},
        ModelCase{"counter_clockwise_false_and_zero",
                  R"({"CC0":{"counter_clockwise":0},"CC1":{"counter_clockwise":false}})", "CC1", "",
                  [](const FakeDriver& d) {
                      EXPECT_FALSE(d.counterClockWise());
                      // The member holds a number, so the JSON values false and 0 both have to end
                      // as 0.0 and not as unset.
                      EXPECT_EQ(*FakeDriver::modelTable()->at("CC0").counter_clockwise, 0.0);
                  },
                  ""},
        // Intervals that overflow or wrap are refused with their warning; at most 60000 ms is kept.
        ModelCase{"request_interval_bounds",
                  R"({"RI1":{"request_interval":"-1"},"RI2":{"request_interval":60001},)"
                  R"("RI3":{"request_interval":"18446744073709551617"},"RI4":{"request_interval":60000}})",
                  "RI4", "",
                  [](const FakeDriver& d) {
                      // The limit itself is still accepted; 60001 is the first value refused.
                      EXPECT_EQ(d.requestIntervalMs(), 60000u);
                      // The refused values are negative, just above the limit, and 2^64 + 1, which
                      // would pass as 1 if it wrapped in 64 bits.
                      for (const char* key : {"RI1", "RI2", "RI3"}) {
                          EXPECT_FALSE(FakeDriver::modelTable()->at(key).request_interval) << key;
                      }
                      // One warning for each refused value; the accepted 60000 adds none.
                      EXPECT_EQ(LogCapture::instance().count("skipping the field request_interval due"), 3u);
                  },
                  ""}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Both members are left unused, but they differ in the log: video_stream_url is passed over in
// silence, even as a list, while an unknown field such as colour gets a debug line.
TEST(CameraModelData, VideoStreamUrlLogsNothingAndUnknownFieldsAreDebugLines) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    LogCapture::instance().clear();
    std::istringstream input(R"({"VSX":{"video_stream_url":["a"],"colour":"red"}})");
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(input, tree);
    FakeDriver::parseCameraModelData(tree);
    EXPECT_EQ(LogCapture::instance().count("video_stream_url"), 0u);
    EXPECT_TRUE(LogCapture::instance().contains("debug", "ptz_camera::ONVIF",
                                                "Camera model VSX data: skipping the field colour"));
}

TEST(CameraModelsFile, IsReadBoundedInSizeAndDepth) {
    const std::string path = ::testing::TempDir() + "ptz_camera_models_test.json";
    // The stream is a temporary, so it is closed at the end of the statement and the text is on
    // disk before the next line reads it.
    std::ofstream(path) << R"({"M":{"pan_gain":2}})";
    const ptz_camera::CameraModelsFile models = ptz_camera::readCameraModelsFile(path);
    // The text is kept beside the parsed tree, character for character.
    EXPECT_EQ(models.text, R"({"M":{"pan_gain":2}})");
    EXPECT_EQ(models.tree.get<double>("M.pan_gain"), 2.0);
    // The text is valid, shallow JSON of 1 MiB plus 8 characters of wrapping, so its size is what
    // gets it refused.
    std::ofstream(path) << "{\"M\":\"" << std::string(1024 * 1024, 'x') << "\"}";
    EXPECT_THROW(ptz_camera::readCameraModelsFile(path), boost::property_tree::json_parser_error);
    // With 2000 characters the size is no reason to refuse; the 1000 nested lists are.
    std::ofstream(path) << std::string(1000, '[') << std::string(1000, ']');
    EXPECT_THROW(ptz_camera::readCameraModelsFile(path), boost::property_tree::json_parser_error);
    std::remove(path.c_str());
    // A file that does not exist ends in the same exception type, so a caller needs one handler
    // for the three failures tested here.
    EXPECT_THROW(ptz_camera::readCameraModelsFile(path), boost::property_tree::json_parser_error);
}

}  // namespace
