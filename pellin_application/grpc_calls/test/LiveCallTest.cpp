// The calls on a live pipeline against python3-grpcio clients: the loopback sensor simulator
// serves a K7 and a J9 (data on ports of the system's choice) and one snmpd at both their
// addresses answers each sensor's health. The J9's stream is read; the K7 has no device query
// port, so its stream is not, and its entry comes from its health alone. GetSensorState lists the LiDARs' entries, a DISCONNECTED
// one for an unknown address and for a LiDAR whose stream ended, the PTZ cameras' entries after
// them, and the masking and weather states as the detectors are switched on or off; the play and
// playback calls refuse what a live pipeline does not allow; a PTZ command waiting for its camera
// holds no command of another group.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <K7AgentConfig.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <ptz_driver_fake/FakePtzPlugIn.h>
#include <SnmpdAgent.h>
#include <sim/TcpSensorSimulator.h>
#include <snmp/SNMPHostRawData.h>
#include <snmp/SNMPManager.h>

#include "CallsServer.h"
#include "testing/Loopback.h"

namespace {

const char* const LIVE_HOST = "127.0.0.25";
// The J9's address is the process's own: the LiDAR manager checks a sensor at its fixed device
// query port 7780 before it reads the stream, and only the stream tells a J9 from a K7 (the
// health of a sensor of unknown type is read as a K7's).
const std::string J9_HOST = varnello::test_support::processLoopbackAddress();
const std::string LIVE_STARTED = "0||{\"result\":true}";
const std::string START_LIVE = "call StartPlay owner {\"mode\":\"LIVE\"}";

/// The sensor state call for the addresses, as the scenario's JSON.
std::string sensorStateOf(const std::vector<std::string>& addresses) {
    std::string list;
    for (const std::string& address : addresses) {
        list += (list.empty() ? "\"" : ",\"") + address + "\"";
    }
    return "call GetSensorState any {\"sensor_ip_list\":[" + list + "]}";
}

/// A LiDAR of the settings file with its transform, 2 m above the world's origin.
struct LiveLidar {
    std::string name;
    std::string host;
    unsigned short port;
};

class LiveCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        ASSERT_TRUE(agent_.start(base_ / "agent", varnello::orchestration_test::k7AndJ9AgentConfig(
                                                      {LIVE_HOST, J9_HOST}, "calls-c0mm", "127.0.0.0/8", "41")))
            << agent_.log();
        k7_ = startSensor(LIVE_HOST, varnello::client::wire::Kind::K7Cloud);
        j9_ = startSensor(J9_HOST, varnello::client::wire::Kind::J9Cloud);
    }
    void TearDown() override {
        CallsServer::TearDown();
        k7_->stop();
        j9_->stop();
        // The sensor-health poller outlives the pipeline manager and writes its persistent file
        // into the agent's folder as it shuts down, and snmpd writes its own as it ends: only
        // after both is the root folder gone for good.
        varnello::SNMPManager::shutdown();
        agent_.stop();
        std::filesystem::remove_all(base_);
    }

    static std::unique_ptr<varnello::sim::TcpSensorSimulator> startSensor(const std::string& host,
                                                                          varnello::client::wire::Kind kind) {
        varnello::sim::SimSensorSettings settings;
        settings.address = host;
        settings.dataPort = 0;
        settings.kind = kind;
        if (kind == varnello::client::wire::Kind::J9Cloud) {
            settings.deviceProperties["model"] = "SIM-J9";
        } else {
            settings.queryPort = -1;  // read as a K7 from its health alone
        }
        for (int beam = 0; beam < 8; ++beam) {
            settings.scanner.elevations.push_back(static_cast<float>((-14.0 + 4.0 * beam) * M_PI / 180.0));
        }
        settings.scanner.columns = 64;
        settings.scanner.rate = 10.0;
        auto sensor = std::make_unique<varnello::sim::TcpSensorSimulator>(settings);
        sensor->start();
        return sensor;
    }

    LiveLidar k7Lidar() const { return {"Live", LIVE_HOST, k7_->dataPort()}; }
    LiveLidar j9Lidar() const { return {"LiveJ9", J9_HOST, j9_->dataPort()}; }

    /// The live settings file of the one LiDAR (several would need the multi-LiDAR settings);
    /// `extra` goes in below the root, `cameras` below the sensors.
    void writeSettings(const LiveLidar& lidar, const std::string& extra = "", const std::string& cameras = "") {
        std::ofstream(root_ / "location" / "settings.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors><Lidar><name>" << lidar.name
            << "</name><host>" << lidar.host << "</host><port>" << lidar.port << "</port></Lidar>" << cameras
            << "</Sensors><Transforms><Transform><fromFrameName>" << lidar.name
            << "</fromFrameName><toFrameName>world</toFrameName><Position><x>0</x><y>0</y><z>2</z></Position>"
               "<orientationMethod>EulerYPR</orientationMethod><EulerYPR><yaw>0</yaw><pitch>0</pitch><roll>0</roll>"
               "<units>radians</units></EulerYPR></Transform></Transforms><SNMP><community>calls-c0mm</community>"
               "</SNMP>"
            << extra << "</Settings>";
    }

    /// Whether the host's record in the manager's cache came to meet the condition (bounded).
    bool cached(const std::string& host, const std::function<bool(const varnello::snmp::SNMPHostRawData&)>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const auto record = manager_->getSNMPCache(host);
            if (record && condition(*record)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    /// Whether the agent's answer for the LiDAR at the host is in the cache, of the sensor's kind.
    template <typename Record>
    bool answered(const std::string& host) {
        return cached(host, [](const varnello::snmp::SNMPHostRawData& record) {
            return dynamic_cast<const Record*>(&record) != nullptr && record.connected.load();
        });
    }

    snmp_test::SnmpdAgent agent_;
    std::unique_ptr<varnello::sim::TcpSensorSimulator> k7_;
    std::unique_ptr<varnello::sim::TcpSensorSimulator> j9_;
};

const std::string K7_ENTRY =
    "{\"sensorIp\":\"127.0.0.25\",\"sensorName\":\"Live\",\"sensorType\":\"LIDAR_PHYSICAL_K7\","
    "\"snmpK7\":{\"frameRate\":10.0,\"nmeaStatus\":1,\"temperature\":41.0}";
const std::string J9_ENTRY =
    "{\"sensorIp\":\"" + J9_HOST +
    "\",\"sensorModel\":\"SIM-J9\",\"sensorName\":\"LiveJ9\",\"sensorType\":\"LIDAR_PHYSICAL_J9\","
    "\"snmpJ9\":{\"frameRate\":10.0,\"maxRange\":120.0,\"minRange\":0.5,\"startAngle\":10,"
    "\"stopAngle\":350,\"temperature\":38.5}";

TEST_F(LiveCallTest, SensorStateAndTheRefusalsOfALivePipeline) {
    writeSettings(k7Lidar());
    expectAnswers({
        {START_LIVE, LIVE_STARTED},
        {START_LIVE, "6|Liveis running and cannot start another play.|"},
        {"call StartPlay owner {\"mode\":\"PLAYBACK\",\"yrec_name\":\"sample\"}",
         "6|Server Pipeline is in LIVE mode.|"},
        {"call Playback owner {\"cmd\":\"SET_YREC\",\"yrec_name\":\"sample\"}",
         "6|Server Pipeline is runnning in LIVE mode.|"},
        {"call Playback owner {\"cmd\":\"SPEED_UP\"}", "9|Pipeline needs to switch to Playback mode|"},
        {sensorStateOf({"10.9.9.9"}), "0||{\"sensorStateList\":[{\"connection\":\"DISCONNECTED\"}]}"},
    });
    ASSERT_TRUE(answered<varnello::snmp::SNMPHostRawData_K7>(LIVE_HOST)) << agent_.log();
    // Masking detection and weather alert are off: UNKNOWN and UNDETERMINED, which JSON leaves out.
    const std::vector<std::string> lines = run({"call GetSensorState any {}"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "0||{\"sensorStateList\":[" + K7_ENTRY + "}]}");
    EXPECT_TRUE(manager_->stop(true));
}

TEST_F(LiveCallTest, AJ9sEntryAndItsDisconnection) {
    writeSettings(j9Lidar());
    expectAnswers({{START_LIVE, LIVE_STARTED}});
    ASSERT_TRUE(answered<varnello::snmp::SNMPHostRawData_J9>(J9_HOST)) << agent_.log();
    expectAnswers({
        {"call GetSensorState any {}", "0||{\"sensorStateList\":[" + J9_ENTRY + "}]}"},
        {sensorStateOf({J9_HOST, "10.9.9.9"}),
         "0||{\"sensorStateList\":[" + J9_ENTRY + "},{\"connection\":\"DISCONNECTED\"}]}"},
    });
    // The J9's stream ends: its entry is DISCONNECTED without the sensor's name, address or health,
    // though its agent still answers (the cache keeps a disconnected sensor's record as it is).
    j9_->stop();
    ASSERT_TRUE(cached(J9_HOST, [](const varnello::snmp::SNMPHostRawData& record) { return !record.connected; }));
    expectAnswers({
        {sensorStateOf({J9_HOST}), "0||{\"sensorStateList\":[{\"connection\":\"DISCONNECTED\"}]}"},
        {"call GetSensorState any {}", "0||{\"sensorStateList\":[{\"connection\":\"DISCONNECTED\"}]}"},
    });
    EXPECT_TRUE(manager_->stop(true));
}

/// A PTZ camera of the test-only "fake" driver plug-in.
std::string fakeCamera(const std::string& name, const std::string& ip) {
    return "<PTZCamera><name>" + name + "</name><type>fake</type><user_name>operator</user_name><password>pw-" + name +
           "</password><ip>" + ip + "</ip></PTZCamera>";
}

/// A camera's entry as the client prints it: the fake driver reports no device information (the
/// model name is its two separating blanks) and no state after its activation (code -1).
std::string cameraEntry(const std::string& name, const std::string& ip) {
    return "{\"onvifPtz\":{\"state\":-1},\"sensorIp\":\"" + ip + "\",\"sensorModel\":\"  \",\"sensorName\":\"" + name +
           "\",\"sensorType\":\"CAMERA_PTZ\"}";
}

// Two cameras beside the K7 (listed out of address order): a camera's address gives its entry
// alone; the empty list gives the LiDAR's entry, then the cameras' in address order.
TEST_F(LiveCallTest, CamerasFollowTheLidarInTheSensorState) {
    // The fake plug-in lives outside the folder the server's driver factory searches: registered
    // here, as only the tests do.
    ASSERT_NE(ptz_test::FakePtzPlugIn::registerPlugIn(), nullptr);
    writeSettings(k7Lidar(), "", fakeCamera("yard", "10.9.0.8") + fakeCamera("gate", "10.9.0.7"));
    expectAnswers({{START_LIVE, LIVE_STARTED}});
    ASSERT_TRUE(answered<varnello::snmp::SNMPHostRawData_K7>(LIVE_HOST)) << agent_.log();
    expectAnswers({
        {sensorStateOf({"10.9.0.8"}), "0||{\"sensorStateList\":[" + cameraEntry("yard", "10.9.0.8") + "]}"},
        {"call GetSensorState any {}", "0||{\"sensorStateList\":[" + K7_ENTRY + "}," + cameraEntry("gate", "10.9.0.7") +
                                           "," + cameraEntry("yard", "10.9.0.8") + "]}"},
    });
    EXPECT_TRUE(manager_->stop(true));
}

// An edit of a camera that does not answer waits for the camera's activation (the processor waits
// at most ten seconds); meanwhile a command of another group is answered, and the edit is answered
// once the camera answers.
TEST_F(LiveCallTest, APtzCommandWaitingForItsCameraHoldsNoOtherGroup) {
    ptz_test::FakePtzPlugIn* plugIn = ptz_test::FakePtzPlugIn::registerPlugIn();
    ASSERT_NE(plugIn, nullptr);
    writeSettings(k7Lidar(), "", fakeCamera("yard", "10.9.0.8"));
    expectAnswers({{START_LIVE, LIVE_STARTED}});
    const auto drivers = plugIn->drivers("10.9.0.8");
    ASSERT_FALSE(drivers.empty());
    const std::shared_ptr<ptz_test::FakePtzDriver> camera = drivers.back();
    // Bounded: whether the camera's calls came to meet the condition.
    const auto until = [](const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    ASSERT_TRUE(until([&] { return camera->activations() >= 1; }));  // the start's activation
    const std::size_t shutDowns = camera->callCount("shutDown");
    camera->holdActivations(true);
    auto edit = std::async(std::launch::async, [this] {
        return run(
            {"open_until o owner",
             jsonCall("owner", command("PTZ", "EditCamera", R"({"PTZCamera":{"name":"porch","ip":"10.9.0.8"}})")),
             "signal " + (base_ / "edited").string()},
            "edit.txt");
    });
    // The edit's activation run has begun (it shuts the camera down first): the edit now waits.
    const bool editWaits = until([&] { return camera->callCount("shutDown") > shutDowns; });
    const std::vector<std::string> other = run({jsonCall("any", command("RULES", "GetRules", "{}"))}, "other.txt");
    // The edit waits for its camera, or at most the processor's ten seconds.
    const bool editAnsweredFirst = std::filesystem::exists(base_ / "edited");
    camera->holdActivations(false);
    EXPECT_TRUE(editWaits);
    EXPECT_FALSE(editAnsweredFirst) << "the rules command waited for the edit";
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].rfind("0||", 0), 0u) << other[0];
    const std::vector<std::string> edited = edit.get();
    ASSERT_EQ(edited.size(), 3u);
    EXPECT_EQ(edited[1].rfind("0||", 0), 0u) << edited[1];
    EXPECT_TRUE(manager_->stop(true));
}

/// The J9's entry with the masking and weather states that JSON shows (neither is the default).
std::string j9EntryWith(const std::string& masking, const std::string& weather) {
    return "{\"maskingStatus\":\"" + masking + "\"," + J9_ENTRY.substr(1) + ",\"weatherStatus\":\"" + weather + "\"}";
}

// The detectors switched on, once with thresholds the simulator's clouds cross (most returns above
// the walls missing; the isolated ground points near the sensor counted as noise) and once with
// thresholds they never reach; an address nobody serves shows the switches' "nothing found" states.
TEST_F(LiveCallTest, MaskingAndWeatherStatesFollowTheirDetectors) {
    struct Case {
        const char* name;
        const char* maskingErrorPercent;
        const char* noiseThreshold;
        bool found;
        std::string masking;
        std::string weather;
    };
    const Case cases[] = {
        {"both found", "5", "1", true, "DETECTED", "COMPROMISED"},
        {"neither found", "99", "100000", false, "NOT_DETECTED", "NOT_COMPROMISED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(j9Lidar(), std::string("<MaskingDetector><enabled>true</enabled><maskingErrorPercent>") +
                                     c.maskingErrorPercent +
                                     "</maskingErrorPercent><maskingLiftedPercent>2</maskingLiftedPercent>"
                                     "</MaskingDetector><StaticCloudPipeline><WeatherAlert><enabled>true</enabled>"
                                     "<noiseThreshold>" +
                                     c.noiseThreshold +
                                     "</noiseThreshold><updateInterval>1</updateInterval><movingAverageWindowSize>1"
                                     "</movingAverageWindowSize></WeatherAlert></StaticCloudPipeline>");
        expectAnswers({{START_LIVE, LIVE_STARTED}});
        ASSERT_TRUE(answered<varnello::snmp::SNMPHostRawData_J9>(J9_HOST)) << agent_.log();
        if (c.found) {
            ASSERT_TRUE(cached(J9_HOST, [](const varnello::snmp::SNMPHostRawData& record) {
                return record.maskingDetected.load() && record.weatherCompromised.load();
            }));
        } else {
            // Clouds keep coming after the health answer; a while of them finds nothing.
            const std::uint64_t sent = j9_->framesSent();
            ASSERT_TRUE(cached(J9_HOST,
                               [&](const varnello::snmp::SNMPHostRawData&) { return j9_->framesSent() >= sent + 10; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        expectAnswers({{sensorStateOf({J9_HOST, "10.9.9.9"}),
                        "0||{\"sensorStateList\":[" + j9EntryWith(c.masking, c.weather) +
                            ",{\"connection\":\"DISCONNECTED\",\"maskingStatus\":\"NOT_DETECTED\",\"weatherStatus\":"
                            "\"NOT_COMPROMISED\"}]}"}});
        EXPECT_TRUE(manager_->stop(true));
    }
}

}  // namespace

// A manual recording on the live J9 (the K7's stream is not read, so it would give the recorder
// nothing to write): while it runs, removing zones of each class and switching zones are refused
// with the manager's text; once it stops they pass again.
TEST_F(LiveCallTest, ZoneRemovalsAreRefusedWhileRecording) {
    writeSettings(j9Lidar());
    expectAnswers({
        {START_LIVE, LIVE_STARTED},
        {"call SetRecordingParams owner {\"record_path\":\"manual\"}", "0||{}"},
        {"call SetRecordingStatus owner {\"status\":\"START\"}", "0||{}"},
    });
    // The recorder logs from the first packet that reaches it after the start.
    const auto recording = [this](bool expected) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (manager_->isRecorderLogging() != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return manager_->isRecorderLogging() == expected;
    };
    ASSERT_TRUE(recording(true));
    const std::string refused = "10|Recording is in progress and cannot ";
    expectAnswers({
        {"call GetRecordingStatus owner {}", "0||{\"status\":\"START\"}"},
        {"call RemoveZone owner {\"zone_class\":\"EVENT\"}", refused + "remove zone|"},
        {"call RemoveZone owner {\"zone_class\":\"EXCLUSION\"}", refused + "remove exclusion zone|"},
        {"call RemoveZone owner {\"zone_class\":\"INCLUSION\"}", refused + "remove inclusion zone|"},
        {"call SetZonesEnabled owner {\"zone_class\":\"EVENT\",\"enable\":true}", refused + "enable/disable zones|"},
        {"call SetRecordingStatus owner {\"status\":\"STOP\"}", "0||{}"},
    });
    ASSERT_TRUE(recording(false));
    expectAnswers({{"call RemoveZone owner {\"zone_class\":\"EVENT\"}", "0||{\"result\":true}"}});
    // The recording was real: its session folder below the datasets holds the J9's file.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / "datasets" / "manual")) {
        files += entry.is_regular_file() && entry.path().filename().string().find("LiveJ9") != std::string::npos;
    }
    EXPECT_GE(files, 1u);
    EXPECT_TRUE(manager_->stop(true));
}
