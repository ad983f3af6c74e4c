#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <data_recorder/LogFileReader.h>
#include <pellin/fusion_publishing/TrackableDimensionsUpdater.h>
#include <settings_manager/SettingsManager.h>
#include <testing/TreePath.h>
#include <varnello/io/raw_data_packet.pb.h>
#include <varnello_client/WireFormat.h>

namespace {

namespace fs = std::filesystem;
namespace wire = varnello::client::wire;

constexpr std::uint64_t START_NS = 1'767'225'600'000'000'000ULL;

int runProgram(const std::string& arguments) {
    return std::system(
        (varnello::test_support::treePath(VARNELLO_SAMPLE_RECORDING_PROGRAM) + " " + arguments + " > /dev/null")
            .c_str());
}

class SampleRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("sample-recording-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(SampleRecordingTest, EachLidarsFramesAreRecordedInOurEncodingAtItsRateOutOfStep) {
    ASSERT_EQ(runProgram("--output " + folder_.string() + " --seconds 1"), 0);
    struct Expected {
        const char* file;
        std::uint64_t offset;
    };
    for (const Expected& lidar : {Expected{"LidarA.y00", 0}, Expected{"LidarB.y00", 50'000'000}}) {
        SCOPED_TRACE(lidar.file);
        varnello::data_recorder::LogFileReader reader((folder_ / "recording" / lidar.file).string(), 4);
        reader.init(true);
        EXPECT_EQ(reader.getSensorType(), varnello::data_recorder::SENSOR_TYPE_1);
        std::size_t frames = 0;
        while (reader.isThereMore()) {
            EXPECT_EQ(reader.peekNextTime(), START_NS + lidar.offset + frames * 100'000'000ULL);
            const auto packet = reader.pop();
            ASSERT_NE(packet, nullptr);
            wire::Kind kind{};
            const auto cloud = wire::decodeCloudFrame(reinterpret_cast<const std::uint8_t*>(packet->data().data()),
                                                      packet->data().size(), kind);
            EXPECT_EQ(kind, wire::Kind::K7Cloud);
            EXPECT_EQ(cloud.points.size(), 16U * 900U);
            EXPECT_EQ(cloud.sequence, frames);
            ++frames;
        }
        EXPECT_EQ(frames, 10U);
    }
    EXPECT_TRUE(fs::exists(folder_ / "recording" / "settings.xml"));
}

TEST_F(SampleRecordingTest, TheSettingsNameTheLidarsTheirTransformsTheFusionAndThePublishers) {
    ASSERT_EQ(runProgram("--output " + folder_.string() + " --seconds 0.5 --lidars 3"), 0);
    varnello::SettingsManager settings;
    ASSERT_TRUE(settings.loadXML((folder_ / "settings.xml").string()));
    settings.pathPush("Sensors");
    EXPECT_EQ(settings.getChildCount("Lidar"), 3);
    settings.pathPop();
    settings.pathPush("Transforms");
    EXPECT_EQ(settings.getChildCount("Transform"), 4);  // each LiDAR and the fused trackables
    settings.pathPop();
    EXPECT_EQ(settings.get<std::string>("MultiLidarPipeline.name"), "multi");
    settings.pathPush("MultiLidarPipeline");
    EXPECT_EQ(settings.getChildCount("Lidar"), 3);
    settings.pathPop();
    EXPECT_FALSE(settings.get<bool>("MultiCloudPipeline.enabled", true));
    settings.pathPush("TCPPublishers");
    ASSERT_EQ(settings.getChildCount("Publisher"), 3);
    settings.pathPush("Publisher", 0, nullptr);
    EXPECT_EQ(settings.get<std::string>("Name"), "DOVRIN_OBJECT_LIST");
    EXPECT_EQ(settings.get<std::string>("Format"), "ndjson");
    EXPECT_EQ(settings.get<int>("Port"), 17161);
    settings.pathPop();
    settings.pathPush("Publisher", 2, nullptr);
    EXPECT_EQ(settings.get<std::string>("Name"), "MONITOR_CLIENT_DATA");
    EXPECT_EQ(settings.get<int>("Port"), 17176);
}

// Sixteen LiDARs, each at a place and on a host of its own, all in the fused group.
TEST_F(SampleRecordingTest, SixteenLidarsStandApartOnHostsOfTheirOwn) {
    ASSERT_EQ(runProgram("--output " + folder_.string() + " --seconds 0.1 --lidars 16"), 0);
    varnello::SettingsManager settings;
    ASSERT_TRUE(settings.loadXML((folder_ / "settings.xml").string()));
    settings.pathPush("Sensors");
    ASSERT_EQ(settings.getChildCount("Lidar"), 16);
    std::set<std::string> hosts;
    for (int i = 0; i < 16; ++i) {
        settings.pathPush("Lidar", i, nullptr);
        hosts.insert(settings.get<std::string>("host"));
        settings.pathPop();
    }
    settings.pathPop();
    EXPECT_EQ(hosts.size(), 16U);
    settings.pathPush("Transforms");
    ASSERT_EQ(settings.getChildCount("Transform"), 17);
    std::set<std::pair<double, double>> places;
    for (int i = 0; i < 16; ++i) {
        settings.pathPush("Transform", i, nullptr);
        places.emplace(settings.get<double>("Position.x"), settings.get<double>("Position.y"));
        settings.pathPop();
    }
    settings.pathPop();
    EXPECT_EQ(places.size(), 16U);
    settings.pathPush("MultiLidarPipeline");
    EXPECT_EQ(settings.getChildCount("Lidar"), 16);
    settings.pathPop();
    EXPECT_TRUE(fs::exists(folder_ / "recording" / "LidarP.y00"));
}

// The scene's objects walk across a 60 m yard seen from its corners: a background model that
// ends short of them calls every return of theirs background, and background bins shared by two
// of the scanner's 900 columns never learn the walls. Either way no trackable comes out.
TEST_F(SampleRecordingTest, TheBackgroundModelReachesAcrossTheYardWithABinPerColumn) {
    ASSERT_EQ(runProgram("--output " + folder_.string() + " --seconds 0.2"), 0);
    varnello::SettingsManager settings;
    ASSERT_TRUE(settings.loadXML((folder_ / "settings.xml").string()));
    const double farthest = std::hypot(30.0 + 26.0, 30.0 + 26.0);  // a corner LiDAR to the far corner
    EXPECT_GT(settings.get<double>("StaticCloudPipeline.BackgroundFilter.maxBinDistance", 10.0), farthest);
    EXPECT_GT(settings.get<int>("StaticCloudPipeline.BackgroundFilter.numAngularBins", 0), 900);
    // A trackable no longer seen is dropped once its position grows uncertain (the filter's
    // defaults keep it for ever); one gap of a few frames it survives.
    EXPECT_EQ(settings.get<int>("TrackerPipeline.TrackableFilter.maxMissedMeasCount", -1), 1);
    EXPECT_GT(settings.get<double>("TrackerPipeline.TrackableFilter.maxPositionStdDev", 0.0), 0.17);
    EXPECT_LT(settings.get<double>("TrackerPipeline.TrackableFilter.maxPositionStdDev", 1e9), 1.0);
}

// The vehicle box the trackers keep, by the settings written for a set-up. A LiDAR alone that sees
// a 4.5 m vehicle from behind measures its rear face only, about nothing deep along the vehicle: a
// box that shrank towards that view lost the vehicle's front, whose returns then started
// trackables of their own. A fused group measures the vehicle whole, and a box that grew by a
// neighbour taken into one measurement must shrink back to it.
TEST_F(SampleRecordingTest, AVehicleBoxShrinksOnlyWhereSeveralLidarsMeasureItWhole) {
    using varnello::pellin::modules::BoxDimensions;
    using Anchor = varnello::ytl::Cart<float, varnello::frames::Trackable>;
    struct Case {
        const char* name;
        int lidars;
        BoxDimensions box, measured;
        float minLength, maxLength;
    };
    const BoxDimensions vehicle(4.5F, 1.8F, 1.5F, Anchor(0, 0, 0));
    const std::vector<Case> cases = {
        {"a LiDAR alone seeing the rear face keeps the length", 1, vehicle, BoxDimensions(0.0F, 1.7F, 1.5F, Anchor()),
         4.5F, 4.5F},
        {"a LiDAR alone still grows the box to a longer view", 1, BoxDimensions(3.0F, 1.8F, 1.5F, Anchor()), vehicle,
         4.4F, 4.5F},
        {"a fused group's box grown by a neighbour shrinks back", 2, BoxDimensions(7.2F, 1.8F, 1.5F, Anchor()), vehicle,
         4.5F, 4.6F},
        {"four LiDARs' box grown by a neighbour shrinks back", 4, BoxDimensions(7.2F, 1.8F, 1.5F, Anchor()), vehicle,
         4.5F, 4.6F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = folder_ / std::to_string(c.lidars);
        ASSERT_EQ(runProgram("--output " + output.string() + " --seconds 0.1 --lidars " + std::to_string(c.lidars)), 0);
        varnello::SettingsManager settings;
        ASSERT_TRUE(settings.loadXML((output / "settings.xml").string()));
        settings.pathPush("TrackerPipeline");
        settings.pathPush("TrackableDimensionsUpdater");
        const auto read = varnello::pellin::modules::readDimensionsUpdaterSettings(settings, {});
        BoxDimensions box = c.box;
        for (int frame = 0; frame < 20; ++frame) {  // two seconds of the same view
            box = varnello::pellin::modules::updatedDimensions(box, c.measured,
                                                               varnello::pellin::Classification::vehicle, read);
        }
        EXPECT_GE(box.length, c.minLength);
        EXPECT_LE(box.length, c.maxLength);
    }
}

// A scripted scene by name: its objects are the truth, one line each per frame time.
TEST_F(SampleRecordingTest, AScriptedSceneIsRecordedWithItsTruth) {
    ASSERT_EQ(runProgram("--output " + folder_.string() + " --seconds 0.3 --lidars 1 --scene vehicle-turning"), 0);
    std::ifstream truth(folder_ / "truth.csv");
    std::string line;
    ASSERT_TRUE(std::getline(truth, line));
    EXPECT_EQ(line, "time_ns,object,kind,x,y,yaw");
    std::vector<std::string> rows;
    while (std::getline(truth, line)) {
        rows.push_back(line);
    }
    // The vehicle starts at (-20, -10) heading east at 5 m/s.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], std::to_string(START_NS) + ",0,vehicle,-20,-10,0");
    EXPECT_EQ(rows[2], std::to_string(START_NS + 200'000'000ULL) + ",0,vehicle,-19,-10,0");
    EXPECT_TRUE(fs::exists(folder_ / "recording" / "LidarA.y00"));
}

// A larger scanner: its frames have its beams and columns, and the background model still gives
// every column a bin of its own.
TEST_F(SampleRecordingTest, TheScannerTakesItsBeamsAndColumns) {
    ASSERT_EQ(runProgram("--output " + folder_.string() + " --seconds 0.2 --lidars 1 --beams 32 --columns 2048"), 0);
    varnello::data_recorder::LogFileReader reader((folder_ / "recording" / "LidarA.y00").string(), 4);
    reader.init(true);
    ASSERT_TRUE(reader.isThereMore());
    const auto packet = reader.pop();
    ASSERT_NE(packet, nullptr);
    wire::Kind kind{};
    const auto cloud = wire::decodeCloudFrame(reinterpret_cast<const std::uint8_t*>(packet->data().data()),
                                              packet->data().size(), kind);
    EXPECT_EQ(cloud.points.size(), 32U * 2048U);
    varnello::SettingsManager settings;
    ASSERT_TRUE(settings.loadXML((folder_ / "settings.xml").string()));
    EXPECT_GT(settings.get<int>("StaticCloudPipeline.BackgroundFilter.numAngularBins", 0), 2048);
}

TEST_F(SampleRecordingTest, RefusesSettingsOutsideItsRanges) {
    EXPECT_EQ(WEXITSTATUS(runProgram("--output " + folder_.string() + " --scene nope")), 2);
    for (const char* arguments : {"--lidars 0", "--lidars 17", "--seconds 0", "--rate -1", "--beams 0", "--beams 129",
                                  "--columns 15", "--columns 4097", ""}) {
        SCOPED_TRACE(arguments);
        EXPECT_NE(runProgram(std::string(arguments) + (std::string(arguments).empty() ? "" : " --output ") +
                             (std::string(arguments).empty() ? "" : folder_.string())),
                  0);
    }
}

}  // namespace
