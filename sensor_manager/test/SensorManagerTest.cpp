/*
 * Exercises SensorManager and InsManager through their public calls, with settings given as short
 * XML snippets that a helper turns into a loaded SettingsManager. Recorders work in a temporary
 * folder, and an INS client with a simulated device takes its messages from the test. The tests go
 * from refused sensor names through recording set-up and connecting by name to INS descriptions
 * and the restart of a client. Where several failures all return false, the captured log tells
 * them apart.
 */
#include <sensor_manager/InsClientBase.h>
#include <sensor_manager/InsManager.h>
#include <sensor_manager/SensorManager.h>
#include <logging_manager/LoggingManager.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <data_recorder/RawDataRecorder.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

using namespace std::chrono_literals;
using varnello::InsManager;
using varnello::SensorManager;
using varnello::SettingsManager;
using varnello::data_recorder::RawDataRecorder;

namespace {

std::shared_ptr<SettingsManager> sensorSettings(const std::string& sensors) {
    // The process id keeps tests running in parallel processes off each other's file. Calls within
    // one process share the name, so they must not overlap; each one loads and removes the file
    // before it returns.
    const std::string path = ::testing::TempDir() + "sensor_settings_" + std::to_string(::getpid()) + ".xml";
    // The stream is a temporary that closes at the end of this statement, so the whole text is
    // written before loadXML opens the file.
    std::ofstream(path) << "<Settings><Sensors>" << sensors << "</Sensors></Settings>";
    auto settings = std::make_shared<SettingsManager>();
    EXPECT_TRUE(settings->loadXML(path));
    std::remove(path.c_str());
    return settings;
}

class RecorderFolder {
public:
    RecorderFolder()
        : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("sensor-rec-%%%%-%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    ~RecorderFolder() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    // Each call makes a new recorder on the same folder, which has to outlive them all.
    std::shared_ptr<RawDataRecorder> recorder() const {
        return std::make_shared<RawDataRecorder>(varnello::data_recorder::UNCOMPRESSED, -1, path_.wstring(), false,
                                                 RawDataRecorder::RecordingMode(1));
    }

private:
    boost::filesystem::path path_;
};

// An INS device stand-in: its messages are pushed by the test.
class TestInsClient : public varnello::sensor_manager::InsClientBase {
public:
    // Queues a message of one byte, as if the device had just sent it.
    void push(std::uint8_t byte) { queue().push(std::make_shared<const std::vector<std::uint8_t>>(1, byte)); }

protected:
    void startDevice() override { on_ = true; }
    void stopDevice() override { on_ = false; }
    bool deviceRunning() const override { return on_; }

private:
    // Atomic, so that deviceRunning may be asked from a thread other than the one starting or
    // stopping the device.
    std::atomic<bool> on_{false};
};

}  // namespace

TEST(SensorManagerTest, NameProblemsGoToStandardOutputAndLeaveTheManagersUnloaded) {
    struct Case {
        const char* name;
        std::string sensors;
        std::string error;  // "" when the names pass
    };
    const std::string legacy =
        "Specifying 'Count' and naming sensors 'Sensor0', 'Sensor1', etc. is no longer supported.";
    // The first case breaks two rules and expects the legacy message alone, which fixes the order
    // of the checks: legacy settings come before duplicate names. Names must differ across kinds
    // of sensor too, such as a camera and the CAN, but the comparison is case-sensitive, so "a"
    // and "A" load as two LiDARs.
    const std::vector<Case> cases = {
        {"legacy Count, names duplicated too",
         "<Count>2</Count><Lidar><name>A</name><host>h</host></Lidar><Lidar><name>A</name><host>h</host></Lidar>",
         legacy},
        {"legacy Sensor0", "<Sensor0/>", legacy},
        {"two LiDARs of one name",
         "<Lidar><name>A</name><host>h</host></Lidar><Lidar><name>A</name><host>i</host></Lidar>",
         "Names in sensor settings must be unique."},
        {"a LiDAR and an INS", "<Lidar><name>A</name><host>h</host></Lidar><Ins><name>A</name><type>ysim</type></Ins>",
         "Names in sensor settings must be unique."},
        {"a camera and the CAN", "<Camera><name>C</name></Camera><CAN><name>C</name></CAN>",
         "Names in sensor settings must be unique."},
        {"a LiDAR without name", "<Lidar><host>h</host></Lidar>", "name"},
        {"names differing in case",
         "<Lidar><name>a</name><host>h</host></Lidar><Lidar><name>A</name><host>i</host></Lidar>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The console sink writes on a thread of its own, so a line of the previous case could land
        // between this case's lines on standard output: it is drained and removed first.
        LoggingManager::getInstance().clearSinks();
        ScopedLogCapture capture;
        SensorManager manager;
        // Built before standard output is captured, so that nothing printed while the file loads
        // can count as an error line.
        const auto settings = sensorSettings(c.sensors);
        ::testing::internal::CaptureStdout();
        manager.loadSettings(settings);
        // The facade's own lines, not the console log lines that may share standard output.
        std::vector<std::string> errors;
        std::istringstream lines(::testing::internal::GetCapturedStdout());
        for (std::string line; std::getline(lines, line);) {
            // With position 0, rfind matches only at the start of the line, so the same text
            // further along is not counted.
            if (line.rfind("Error: ", 0) == 0) {
                errors.push_back(line);
            }
        }
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(manager.lidarManager().getInfoVector().size(), 2U);
            continue;
        }
        // Exactly one line, even where two rules are broken. A mismatch ends the whole test,
        // because errors[0] below needs an entry.
        ASSERT_EQ(errors.size(), 1U);
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
        EXPECT_TRUE(capture.contains("Error: "));
        EXPECT_FALSE(manager.start());
        // Lidar elements sit inside Sensors, so one would be found here if loadSettings had left
        // the cursor there. Only the cases with a Lidar element can show this.
        EXPECT_FALSE(settings->exists("Lidar"));  // the cursor is back at the root
    }
}

TEST(SensorManagerTest, RecordingSwitchesOnlyWhenSetUp) {
    ScopedLogCapture capture;
    // Declared before the managers, so it is destroyed after them and the folder is still there
    // while they hold a recorder.
    RecorderFolder folder;
    SensorManager manager;
    EXPECT_FALSE(manager.startLogging());
    EXPECT_TRUE(capture.contains("Call logRawData(...) before calling startRecording()"));
    // A missing recorder and missing settings both give false; the two log lines show that each is
    // refused for its own reason.
    EXPECT_FALSE(manager.logRawData(nullptr, false));
    EXPECT_TRUE(capture.contains("Cannot log raw data, raw data recorder not initialized"));
    EXPECT_FALSE(manager.logRawData(folder.recorder(), false));  // not loaded yet
    EXPECT_TRUE(capture.contains("Cannot start recording, setup failed"));

    manager.loadSettings(sensorSettings("<Lidar><name>L</name><host>127.0.0.1</host></Lidar>"
                                        "<Ins><name>I</name><type>YSim</type></Ins>"));
    SensorManager loaded;
    loaded.loadSettings(sensorSettings("<Lidar><name>L</name><host>127.0.0.1</host></Lidar>"));
    const auto recorder = folder.recorder();
    ASSERT_TRUE(loaded.logRawData(recorder, false));
    EXPECT_TRUE(loaded.isRecordingSetup());
    // The refusal also undoes the set-up made with the first recorder: isRecordingSetup turns from
    // true to false, and stopLogging then fails as well.
    EXPECT_FALSE(loaded.logRawData(folder.recorder(), false));  // a second recorder is refused
    EXPECT_FALSE(loaded.isRecordingSetup());
    EXPECT_FALSE(loaded.stopLogging());

    // After a set-up, an empty recorder is refused on both switches, never used.
    SensorManager emptied;
    emptied.loadSettings(sensorSettings("<Lidar><name>L</name><host>127.0.0.1</host></Lidar>"));
    ASSERT_TRUE(emptied.logRawData(folder.recorder(), false));
    // The result is not checked here; what counts is that both switches refuse afterwards,
    // although the set-up before had succeeded.
    emptied.logRawData(nullptr, false);
    EXPECT_FALSE(emptied.stopLogging());
    EXPECT_FALSE(emptied.startLogging());

    // reset drops the managers' recorder: recording is no longer set up.
    SensorManager again;
    again.loadSettings(sensorSettings("<Lidar><name>L</name><host>127.0.0.1</host></Lidar>"));
    ASSERT_TRUE(again.logRawData(folder.recorder(), false));
    again.reset();
    EXPECT_FALSE(again.isRecordingSetup());
    EXPECT_FALSE(again.startLogging());
    EXPECT_FALSE(again.start());  // not loaded after reset
}

TEST(SensorManagerTest, ConnectGoesToTheManagerThatKnowsTheName) {
    ScopedLogCapture capture;
    SensorManager manager;
    manager.loadSettings(sensorSettings("<Lidar><name>L</name><host>127.0.0.1</host></Lidar>"
                                        "<Ins><name>I</name><type>ysim</type></Ins>"));
    EXPECT_TRUE(manager.connect(L"L", [](const varnello::client::Packet&) {}));
    // A name found among the LiDARs is not tried as an INS. The capture keeps the lines of the
    // whole test, so this check has to come before the connects below, which may log that text.
    EXPECT_FALSE(capture.contains("as an INS client"));
    EXPECT_FALSE(manager.connect(L"I", [](const varnello::client::Packet&) {}));  // no INS client exists
    EXPECT_FALSE(manager.connect(L"X", [](const varnello::client::Packet&) {}));
    EXPECT_TRUE(capture.contains("X is not an available client. Cannot connect."));
}

TEST(InsManagerTest, DescriptionsFromTheSettings) {
    struct Case {
        const char* name;
        std::string sensors;
        std::string error;
    };
    // The type is compared in lower case: "YSIM" is accepted and "GPS" comes back as "gps" in the
    // error. A missing type is reported as "unspecified".
    for (const Case& c : {Case{"upper-case type", "<Ins><type>YSIM</type></Ins>", ""},
                          Case{"no type", "<Ins><name>I</name></Ins>", "Unsupported ins type: unspecified"},
                          Case{"other type", "<Ins><type>GPS</type></Ins>", "Unsupported ins type: gps"}}) {
        SCOPED_TRACE(c.name);
        InsManager manager;
        if (c.error.empty()) {
            manager.loadSettings(sensorSettings(c.sensors));
            ASSERT_EQ(manager.getInfoVector().size(), 1U);
            const auto& info = manager.getInfoVector()[0];
            // The snippet gives only a type, so the name, address and rates checked here are the
            // defaults. The settings path counts INS entries from 0.
            EXPECT_EQ(info.name, L"INS");
            EXPECT_EQ(info.address, "//dev//ttyUSB0");
            EXPECT_EQ(info.baudRate, 115200);
            EXPECT_EQ(info.dataRate, 50);
            EXPECT_EQ(info.settingsPath, "Sensors.Ins0");
            EXPECT_FALSE(manager.start());  // no client in the table
        } else {
            try {
                manager.loadSettings(sensorSettings(c.sensors));
                // Reached only if loadSettings returns normally, so settings that are wrongly
                // accepted fail the test.
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
    }
}

TEST(InsManagerTest, AStoppedClientStartsAgainWithAFreshQueue) {
    TestInsClient client;
    std::atomic<int> received{0};
    // Connected once, before the first start, so the second round also shows that the subscription
    // outlasts a stop. The callback holds received by reference, and client is destroyed after it,
    // so the client must be stopped before the test ends.
    const auto connection = client.connectRawData([&](const varnello::client::Packet&) { ++received; });
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        client.start();
        EXPECT_TRUE(client.running());
        client.push(7);
        // Waits up to 1000 times 10 ms, about 10 seconds, for the message to arrive. The counter
        // is not reset between rounds, so round 2 waits for a total of 2; a queue left unusable by
        // stop would keep it at 1 and fail the check below.
        for (int i = 0; i < 1000 && received < run; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(received.load(), run);
        client.stop();
        EXPECT_FALSE(client.running());
    }
}
