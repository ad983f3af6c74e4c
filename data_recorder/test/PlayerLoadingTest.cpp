/*
 * Records small files into temporary folders, loads them and checks which paths and start times
 * the player accepts, how a load is cancelled and what device data comes out of a recording. The
 * loading tests look at return values, log texts and time stamps; the calibration tests go on to a
 * replay, and one of them watches the message board. Start and stop times are set before the load,
 * since it is the load that judges them.
 */
#include <data_recorder/RawDataPlayer.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <message_board/MessageBoard.h>
#include <varnello_client/DeviceInfo.h>

#include "PlayerFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;
namespace fs = std::filesystem;

namespace {

// Also removes the index that belongs to the old name, so none is left without its recording: for
// lidar2.y00 the stem lidar2 and the digits 00 give lidar2.i00. A missing index is no error, but a
// failed rename throws.
void renameTo(const TempFolder& folder, const std::string& from, const std::string& to) {
    fs::rename(folder.path() / from, folder.path() / to);
    fs::remove(folder.path() / (from.substr(0, from.rfind('.')) + ".i" + from.substr(from.rfind('.') + 2)));
}

}  // namespace

TEST(PlayerLoadingTest, FolderGroupsNumberedFilesAndSingleFilesByKey) {
    TempFolder folder;
    const auto packets = packetRun(6, T0, 10 * MS);
    record(folder, L"lidar1", UNCOMPRESSED, packets, {{3, 1}});
    record(folder, L"lidar2", GZIP, packetRun(2, T0 + 5 * MS));
    renameTo(folder, "lidar2.y00", "lidar2.yrec");
    writeBytes(folder.path() / "notes.txt", {'x'});
    RawDataPlayer player;
    PlayerProbe probe(player, {L"lidar1", L"lidar2"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    EXPECT_EQ(player.getSources<std::wstring>(), (std::vector<std::wstring>{L"lidar1", L"lidar2"}));
    EXPECT_EQ(player.getFirstTimestamp(), T0);
    EXPECT_EQ(player.getStartTimestamp(), T0);
    // The sixth packet of lidar1 comes 5 steps of 10 ms after T0, so it sets the end of the whole
    // replay and lidar2 must not reach beyond it.
    EXPECT_EQ(player.getLastTimestamp().count(), static_cast<std::int64_t>(T0 + 50 * MS));
    player.setReplayFactor(8.0);
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, std::chrono::seconds(10)));
    EXPECT_EQ(probe.emitted().size(), 8U);
}

TEST(PlayerLoadingTest, PathsAndExtensions) {
    TempFolder folder;
    record(folder, L"lidar1", UNCOMPRESSED, packetRun(3));
    fs::copy_file(folder.path() / "lidar1.y00", folder.path() / "lidar1.yrec");
    fs::copy_file(folder.path() / "lidar1.y00", folder.path() / "lidar1.y03");
    TempFolder upper;
    fs::copy_file(folder.path() / "lidar1.y00", upper.path() / "lidar1.Y00");

    ScopedLogCapture capture;
    RawDataPlayer player;
    struct Case {
        const char* name;
        fs::path path;
        bool loads;
        const char* message;
    };
    // The failing cases come first, while nothing is loaded. The same capital-letter file gives
    // two messages: through its folder, no recording is found there; given directly, the file
    // itself is refused.
    const Case cases[] = {
        {"capital letter", upper.path(), false, "No Yrec file exists: "},
        {"not a recording", upper.path() / "lidar1.Y00", false, "Not a Yrec file: "},
        {"missing", folder.path() / "nothing", false, "Invalid Yrec path: "},
        {"single numbered file", folder.path() / "lidar1.y03", true, nullptr},
        {"single file", folder.path() / "lidar1.yrec", true, nullptr},
        {"folder: the single file takes the key", folder.path(), true, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(player.loadYrecs(narrow(c.path), false), c.loads) << c.name;
        if (c.message) {
            EXPECT_TRUE(capture.contains(c.message + c.path.string())) << c.name;
        } else {
            // The numbered file 03, the single file and the folder holding both all come down to
            // one key, the file name without its extension.
            EXPECT_EQ(player.getSources<std::string>(), std::vector<std::string>{"lidar1"}) << c.name;
        }
    }
    EXPECT_TRUE(capture.contains("Yrec file(s) already loaded. Resetting user defined start/stop time"));
}

TEST(PlayerLoadingTest, StartTimes) {
    TempFolder folder;
    // Eleven packets one second apart: the recording runs from T0 to T0 + 10 s, and the times
    // below are placed against that.
    record(folder, L"s", UNCOMPRESSED, packetRun(11, T0, SECOND));
    ScopedLogCapture capture;
    {
        RawDataPlayer player;
        // With true the time counts from the start of the recording, with false it is an absolute
        // stamp. So 5 s gives T0 + 5 s as the start stamp, while the simulation time reads just
        // the 5 s.
        player.setStartTime(std::chrono::seconds(5), true);
        ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
        EXPECT_EQ(player.getStartTimestamp(), T0 + 5 * SECOND);
        EXPECT_EQ(player.getSimulationTime(), std::chrono::seconds(5));
        EXPECT_EQ(player.getTimestamp().count(), static_cast<std::int64_t>(T0 + 5 * SECOND));
        // a reload drops the start time
        ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
        EXPECT_EQ(player.getStartTimestamp(), T0);
    }
    {
        RawDataPlayer player;
        player.setStartTime(std::chrono::nanoseconds(T0 - SECOND), false);
        ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
        EXPECT_EQ(player.getStartTimestamp(), T0);
        EXPECT_TRUE(capture.contains("Start time has been set before first timestamp found in yrecs."));
    }
    {
        RawDataPlayer player;
        // This is 50 s past the last packet, so nothing is left to play and the load itself fails.
        player.setStartTime(std::chrono::seconds(60), true);
        EXPECT_FALSE(player.loadYrecs(narrow(folder.path()), false));
        EXPECT_TRUE(capture.contains("No packets after raw data player start time"));
    }
    {
        RawDataPlayer player;
        player.setStartTime(std::chrono::seconds(6), true);
        player.setStopTime(std::chrono::seconds(5), true);
        EXPECT_FALSE(player.loadYrecs(narrow(folder.path()), false));
        EXPECT_TRUE(capture.contains("Start time of raw data player cannot be after stop time"));
    }
}

TEST(PlayerLoadingTest, CancelledLoadKeepsNothingAndTheNextLoadWorks) {
    TempFolder folder;
    auto device = std::make_shared<varnello::client::DeviceInfo>();
    device->publishedProperties() = {{"k", "v"}};
    {
        LogFileWriter writer(folder.path().wstring(), L"s", device, UNCOMPRESSED, -1, UNSPECIFIED_SENSOR, true);
        for (const Packet& packet : packetRun(5)) {
            writer.log(asPair(packet));
        }
    }
    fs::remove(folder.path() / "s.i00");
    RawDataPlayer player;
    // cancelled while the only reader (a single file) reads its header and indexes
    player.setYRecSensorDriverHandler(
        [&](const std::string&, std::map<std::string, std::string>) { player.cancelLoadingYrecs(); });
    EXPECT_FALSE(player.loadYrecs(narrow(folder.path() / "s.y00"), true));
    EXPECT_TRUE(player.getSources<std::wstring>().empty());
    // The index was removed above, so finding one here would mean that the cancelled load had
    // written it.
    EXPECT_FALSE(fs::exists(folder.path() / "s.i00"));
    EXPECT_FALSE(player.replay(false));

    std::vector<std::string> handled;
    player.setYRecSensorDriverHandler([&](const std::string& source, std::map<std::string, std::string> properties) {
        handled.push_back(source + ":" + properties["k"]);
    });
    // The cancellation must not stick: the same player loads the same recording, and this time the
    // index is written.
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    EXPECT_TRUE(fs::exists(folder.path() / "s.i00"));
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.front(), "s:v");
}

namespace {

// A recording of one source whose header carries the given device information.
void recordWithDevice(const TempFolder& folder, const std::wstring& source,
                      const std::shared_ptr<varnello::client::DeviceInfo>& device) {
    // The writer is gone when the function returns, so the test can load the file at once. One
    // packet is enough, as the device data is what counts.
    LogFileWriter writer(folder.path().wstring(), source, device, UNCOMPRESSED, -1, SENSOR_TYPE_1, true);
    writer.log(asPair({T0, "x"}));
}

std::shared_ptr<varnello::client::DeviceInfo> device(const std::string& model) {
    auto info = std::make_shared<varnello::client::DeviceInfo>();
    info->setDeviceProperty("model", model);
    return info;
}

}  // namespace

TEST(PlayerCalibrationTest, LaserAnglesEncoderParamsAndTicksArePublished) {
    TempFolder folder;
    auto ky = device("KY-7 X");
    ky->setCalibration({0.5F, 1.5F, 2.5F});
    ky->setEncoderParams({1.25, -0.5});
    ky->setEncoderTicks(4096);
    recordWithDevice(folder, L"cal_ky", ky);
    auto k5 = device("K5");
    k5->setEncoderParams({2.0, 3.0});
    recordWithDevice(folder, L"cal_k5", k5);

    // The board is shared by the whole process, so the sources have names of their own here, and
    // the subscriptions come before the load and the replay so that no update is missed.
    auto& board = varnello::messaging::MessageBoard::instance();
    std::map<std::string, std::vector<float>> angles;
    std::map<std::string, double> amplitudes;
    for (const std::string name : {"cal_ky", "cal_k5"}) {
        for (const std::string suffix : {"", "_max", "_first", "_last"}) {
            board.subscribeToUpdate<std::vector<float>>(
                "LidarAngles", name + suffix,
                [&, key = name + suffix](std::vector<float> value) { angles[key] = value; });
            board.subscribeToUpdate<varnello::client::DeviceInfo::CalibrationEncoderParams>(
                "LidarEncoderParams", name + suffix,
                [&, key = name + suffix](varnello::client::DeviceInfo::CalibrationEncoderParams value) {
                    amplitudes[key] = value.amplitude;
                });
        }
    }
    RawDataPlayer player;
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
    ASSERT_TRUE(player.replay(false));
    // The callbacks fill the maps without a lock, so they are read only once the replay is over.
    player.waitForReplay();
    // Only cal_ky carries laser angles, and one source with four suffixes gives 4 entries. Both
    // sources carry encoder parameters, which gives 2 * 4 = 8. Each size is checked before the
    // lookups in its map, because operator[] adds a missing key.
    EXPECT_EQ(angles.size(), 4U);
    EXPECT_EQ(angles["cal_ky_last"], (std::vector<float>{0.5F, 1.5F, 2.5F}));
    EXPECT_EQ(amplitudes.size(), 8U);
    EXPECT_DOUBLE_EQ(amplitudes["cal_k5_first"], 2.0);
    EXPECT_DOUBLE_EQ(amplitudes["cal_ky"], 1.25);
    EXPECT_EQ(board.read<std::uint64_t>("LidarEncoderTicks", "cal_ky", 0), 4096U);

    const auto info = player.getDeviceInfo(L"cal_ky");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getDeviceProperty("model"), "KY-7 X");
    std::vector<float> lasers;
    EXPECT_TRUE(info->calibration(lasers));
    EXPECT_EQ(lasers, (std::vector<float>{0.5F, 1.5F, 2.5F}));
    EXPECT_EQ(player.getSensorType(L"cal_ky"), SENSOR_TYPE_1);
}

TEST(PlayerCalibrationTest, MissingCalibrationStopsTheReplayAndQueriesWarn) {
    TempFolder needs;
    recordWithDevice(needs, L"s", device("KY-7"));
    TempFolder other;
    auto plain = device("other");
    plain->publishedProperties() = {{"a", "1"}};
    recordWithDevice(other, L"s", plain);

    ScopedLogCapture capture;
    RawDataPlayer player;
    // The load succeeds without the calibration; only the replay refuses. K5 in the test above and
    // the model below play without laser angles, so the demand depends on the model.
    ASSERT_TRUE(player.loadYrecs(narrow(needs.path()), false));
    EXPECT_FALSE(player.replay(false));
    EXPECT_TRUE(capture.contains("Calibration doesn't exist for s"));
    EXPECT_TRUE(capture.contains("Calibration is not read properly from yrec. Playback halted."));

    // Both folders use the key s, so the property read below also shows that the second load has
    // replaced the first recording.
    ASSERT_TRUE(player.loadYrecs(narrow(other.path()), false));
    EXPECT_TRUE(player.replay(false));
    player.waitForReplay();
    const auto info = player.getDeviceInfo(L"s");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->properties_to_publish().at("a"), "1");
    // An unknown source gives an empty or unspecified result, not an exception.
    EXPECT_FALSE(player.getDeviceInfo(L"nobody"));
    EXPECT_EQ(player.getSensorType(L"nobody"), UNSPECIFIED_SENSOR);
    EXPECT_EQ(player.getSensorHardwareID(L"nobody"), L"");
    EXPECT_TRUE(capture.contains("getSensorType() : No key 'nobody' found in replay files."));
}
