/*
 * Tests the LiDAR manager and the sensor manager facade, from reading settings to live connections
 * and recording. The settings tests need no sensor; the live ones mostly run TCP simulators in
 * this process on separate loopback addresses, which the manager reaches through its default port.
 * Callbacks collect events under a mutex or in an atomic, and the test waits with within20s until
 * enough have come in before it checks them.
 */
#include <sensor_manager/LidarManager.h>
#include <sensor_manager/SensorManager.h>

#include <boost/filesystem.hpp>
#include <data_recorder/RawDataRecorder.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <secure_vault/LidarSecureVaultManager.h>
#include <secure_vault/LidarVaultEntries.h>
#include <secure_vault/SecureVault.h>
#include <settings_manager/SettingsManager.h>
#include <sim/TcpSensorSimulator.h>
#include <varnello_client/DeviceInfo.h>

#include "TlsPeer.h"
#include "testing/PortLockEnvironment.h"

using namespace std::chrono_literals;
using varnello::LidarManager;
using varnello::SettingsManager;
using varnello::sim::SimSensorSettings;
using varnello::sim::TcpSensorSimulator;

namespace {

// The simulators of this program (here and in TcpSensorSimulatorTest.cpp) listen on the device
// query port that the LiDAR manager always asks and on the default data port of their own
// loopback addresses: held machine-wide while the tests run.
const auto* const SIMULATOR_PORT_LOCKS =
    ::testing::AddGlobalTestEnvironment(new varnello::test_support::PortLockEnvironment({4141, 7780}));

// loadXML wants a path, so the text goes through a temporary file. The process id keeps test
// programs running side by side from sharing that file; calls within one process reuse the name
// one after the other. A failed load marks the test as failed but still returns the settings.
std::shared_ptr<SettingsManager> settingsFrom(const std::string& xml) {
    const std::string path = ::testing::TempDir() + "lidar_settings_" + std::to_string(::getpid()) + ".xml";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << "<Settings>" << xml << "</Settings>";
    auto settings = std::make_shared<SettingsManager>();
    EXPECT_TRUE(settings->loadXML(path));
    std::remove(path.c_str());
    return settings;
}

// Name and host are filled in, so the zoom keys are what a refusal is about.
std::string zoomLidar(const std::string& zoomKeys) {
    return "<Sensors><Lidar><name>L</name><host>h</host><Zoom>" + zoomKeys + "</Zoom></Lidar></Sensors>";
}

// Waits at most 20 s.
template <typename Condition>
bool within20s(Condition condition) {
    // Looks up to 2000 times, 10 ms apart, and once more at the end. The condition therefore has
    // to bear repeated calls, and has to take the mutex itself, so that the callbacks can get it
    // during the sleeps.
    for (int i = 0; i < 2000 && !condition(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

}  // namespace

TEST(LidarManagerSettingsTest, SensorTableFromTheSettings) {
    LidarManager manager;
    manager.loadSettings(settingsFrom(
        "<Sensors>"
        "<Lidar><name>Front</name><ip>10.0.0.1</ip></Lidar>"
        "<Lidar><name>Back</name><ip>10.0.0.2</ip><host>back.local</host><frameId>rear</frameId><port>5000</port>"
        "<Zoom><enableZoom>true</enableZoom></Zoom></Lidar>"
        "<Lidar><name>Odd</name><host>10.0.0.3</host><driver>NO_SUCH_DRIVER</driver></Lidar>"
        "<Lidar><name>After</name><host>10.0.0.4</host></Lidar>"
        "</Sensors>"));
    const auto& infos = manager.getInfoVector();
    ASSERT_EQ(infos.size(), 4U);
    // With no host the ip serves as host, with no frameId the name does, and the port falls back
    // to 4141.
    EXPECT_EQ(infos[0].host, "10.0.0.1");
    EXPECT_EQ(infos[0].frameId, L"Front");
    EXPECT_EQ(infos[0].port, "4141");
    // Both ip and host are given here, and host wins.
    EXPECT_EQ(infos[1].host, "back.local");
    EXPECT_EQ(infos[1].frameId, L"rear");
    EXPECT_EQ(infos[1].port, "5000");
    EXPECT_TRUE(infos[1].enableZoom);
    // The Zoom element held nothing but enableZoom, so mode and angle are the defaults.
    EXPECT_EQ(infos[1].zoom.mode, "Objects");
    EXPECT_EQ(infos[1].zoom.fovAngle, 10.0F);
    // An unknown driver does not remove the sensor from the table: the entry is kept, with another
    // default port and type, and the failure shows at connect.
    EXPECT_EQ(infos[2].port, "2368");
    EXPECT_EQ(infos[2].sensorType, 10);
    // The sensor after the one without plug-in is read from its own element.
    EXPECT_EQ(infos[3].host, "10.0.0.4");
    EXPECT_FALSE(manager.connect(L"Odd", [](const varnello::client::Packet&) {}));
    EXPECT_TRUE(manager.connect(L"After", [](const varnello::client::Packet&) {}));
    EXPECT_FALSE(manager.getDeviceInfoByIp("10.0.0.1"));  // nothing before start
}

TEST(LidarManagerSettingsTest, RefusedSettings) {
    struct Case {
        const char* name;
        std::string xml;
        std::string message;  // part of the exception's text
    };
    // The numeric cases lie just outside their limits, such as 53.5 against 53 and 26.6 against
    // 26.5. In the ratio case just the frame rate is set, so it is measured against the default
    // coarse step.
    const std::vector<Case> cases = {
        {"old layout with Count", "<Sensors><Count>1</Count></Sensors>", "no longer supported"},
        {"old layout with Sensor0", "<Sensors><Sensor0/></Sensors>", "no longer supported"},
        {"no host nor ip", "<Sensors><Lidar><name>L</name></Lidar></Sensors>", "host"},
        {"centre angle 53.5", zoomLidar("<zoomedCenterAngle>53.5</zoomedCenterAngle>"),
         " Center angle must be between -53 and 53 degrees"},
        {"fine step 0", zoomLidar("<zoomedFineStep>0</zoomedFineStep>"), " Fine step must be between 1 and 10"},
        {"fine step 11", zoomLidar("<zoomedFineStep>11</zoomedFineStep>"), " Fine step must be between 1 and 10"},
        {"ratio 20", zoomLidar("<zoomedFrameRate>60</zoomedFrameRate>"),
         " Frame rate to coarse step ratio must be between 1 and 11.6"},
        {"fov 26.6", zoomLidar("<zoomedFovAngle>26.6</zoomedFovAngle>"), " FOV must be between 1 and 26.5 degrees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that nothing from a refused load carries over to the
        // next.
        LidarManager manager;
        const auto settings = settingsFrom(c.xml);
        try {
            manager.loadSettings(settings);
            // Reached if no exception came. It records a failure without leaving the loop, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // The cursor is back where it was: a key of the root still reads.
        EXPECT_FALSE(settings->exists("Lidar"));
        // A cursor left inside Sensors would not find this key. For the old layouts, which have no
        // Lidar element, this is the check that tells.
        EXPECT_TRUE(settings->exists("Sensors"));
    }
    // A NaN (which the settings text cannot give, but a computed value may) is out of every range.
    EXPECT_THROW(varnello::zoom::checkZoomValue(std::nanf(""), -53.0F, 53.0F, "Center angle"), std::invalid_argument);
    // The bounds themselves pass.
    LidarManager manager;
    // Takes the lowest centre angle and the highest fine step, so a check that shut out its own
    // limits would fail here.
    EXPECT_NO_THROW(manager.loadSettings(
        settingsFrom(zoomLidar("<zoomedCenterAngle>-53</zoomedCenterAngle><zoomedFineStep>10</zoomedFineStep>"))));
}

TEST(LidarManagerTest, FourSensorsWithVaultLoginsARefusalStopsOnlyItsSensorAndSilenceReconnectsAfter3s) {
    static const TestCertificate certificate;
    // Set up before the vault and the manager are used, since the checks below search the log for
    // messages and for the password.
    ScopedLogCapture capture;
    // The vault: a login for the TLS sensor, a wrong one for the refusing sensor, none for the plain one.
    const std::string vaultPath = certificate.file("sensor_secure.vault");
    boost::property_tree::ptree tree;
    varnello::vault::lidar::setLogin(tree, "127.0.0.3", "operator", "Sim-Pa55");
    // The pin is that of the certificate which the simulator at this address presents.
    varnello::vault::lidar::setCertificatePin(tree, "127.0.0.3", certificate.pin());
    // The simulator expects another password, which brings about the refusal this test is after.
    varnello::vault::lidar::setLogin(tree, "127.0.0.6", "operator", "wrong");
    ::unlink(vaultPath.c_str());
    ::unlink((vaultPath + ".key").c_str());
    ASSERT_TRUE(varnello::vault::SecureVault::createVault(Logger(), tree, vaultPath));
    auto& vault = varnello::vault::lidar::LidarSecureVaultManager::getInstance();
    // The path is widened character by character, which is enough for plain ASCII paths.
    ASSERT_TRUE(vault.openSecureVault(std::wstring(vaultPath.begin(), vaultPath.end())));

    std::vector<std::unique_ptr<TcpSensorSimulator>> sensors;
    for (const std::string address : {"127.0.0.2", "127.0.0.3", "127.0.0.6", "127.0.0.4"}) {
        SimSensorSettings settings;
        settings.address = address;
        if (address == "127.0.0.4") {
            settings.fault = varnello::sim::SimFault::FallsSilent;  // three frames a connection
        }
        settings.scanner.columns = 90;
        settings.user = "operator";
        settings.password = "Sim-Pa55";
        // Only these two get a certificate and key; the plain and the quiet sensor run without.
        if (address == "127.0.0.3" || address == "127.0.0.6") {
            settings.certificateFile = certificate.cert();
            settings.keyFile = certificate.key();
        }
        sensors.push_back(std::make_unique<TcpSensorSimulator>(settings));
        sensors.back()->start();
    }
    LidarManager manager;
    // No ports are given, so the manager uses its default one, and the sensors differ by address
    // alone.
    manager.loadSettings(settingsFrom("<Sensors>"
                                      "<Lidar><name>Plain</name><host>127.0.0.2</host></Lidar>"
                                      "<Lidar><name>Secure</name><host>127.0.0.3</host></Lidar>"
                                      "<Lidar><name>Refused</name><host>127.0.0.6</host></Lidar>"
                                      "<Lidar><name>Quiet</name><host>127.0.0.4</host></Lidar>"
                                      "</Sensors>"));
    // Guards the collections below, which the callbacks fill while the test thread reads them.
    std::mutex mutex;
    std::set<std::string> connected;
    std::set<std::string> lost;
    // Keeps order and time of the quiet sensor's changes; the sets above can tell neither how
    // often nor when a host went up or down.
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> quietChanges;
    std::vector<std::pair<std::string, std::string>> refusals;
    std::map<std::string, int> packets;
    const auto onChange = manager.connectSensorConnectionChange([&](const std::string& host, bool up) {
        std::lock_guard<std::mutex> lock(mutex);
        if (up) {
            connected.insert(host);
        } else {
            lost.insert(host);
        }
        if (host == "127.0.0.4") {
            quietChanges.emplace_back(up, std::chrono::steady_clock::now());
        }
    });
    const auto onRefusal =
        manager.connectSensorAuthenticationFailed([&](const std::string& host, const std::string& why) {
            std::lock_guard<std::mutex> lock(mutex);
            refusals.emplace_back(host, why);
        });
    // "Refused" gets no packet callback, yet the manager still tries to connect to it and reports
    // the refusal.
    for (const std::wstring name : {L"Plain", L"Secure", L"Quiet"}) {
        // The name is captured by copy because the loop variable is gone by the time packets
        // arrive.
        manager.connect(name, [&, name](const varnello::client::Packet&) {
            std::lock_guard<std::mutex> lock(mutex);
            ++packets[std::string(name.begin(), name.end())];
        });
    }
    ASSERT_TRUE(manager.start());
    EXPECT_FALSE(manager.start());  // already running
    EXPECT_TRUE(within20s([&] {
        std::lock_guard<std::mutex> lock(mutex);
        // The quiet sensor sends three frames a connection, so six packets need a second
        // connection. Its three changes are up, down and up again.
        return packets["Plain"] >= 3 && packets["Secure"] >= 3 && refusals.size() == 1 && packets["Quiet"] >= 6 &&
               quietChanges.size() >= 3;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The refused sensor is in the set too: its connection is reported as up before the login
        // is turned down.
        EXPECT_EQ(connected, (std::set<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.6", "127.0.0.4"}));
        // The quiet sensor: up, down when its silence was noticed, up again no sooner than 3 s later.
        ASSERT_GE(quietChanges.size(), 3U);
        EXPECT_TRUE(quietChanges[0].first);
        EXPECT_FALSE(quietChanges[1].first);
        EXPECT_TRUE(quietChanges[2].first);
        // Measured from the report of the loss to the next connection, so the time needed to
        // notice the silence is not part of it.
        EXPECT_GE(quietChanges[2].second - quietChanges[1].second, LidarManager::kReconnectionWait);
        // The quiet sensor's reconnection wait has passed by now and there is still a single
        // refusal: the manager does not keep trying a login that was refused.
        ASSERT_EQ(refusals.size(), 1U);
        EXPECT_EQ(refusals[0].first, "127.0.0.6");
        EXPECT_NE(refusals[0].second.find("login refused: wrong user or password"), std::string::npos);
    }
    // The same query that found nothing before start now answers, with the properties the
    // simulated device reported.
    EXPECT_TRUE(manager.getDeviceInfoByIp("127.0.0.3"));
    EXPECT_EQ(manager.getDeviceInfoByIp("127.0.0.3")->getDeviceProperty("model"), "SIM-K7");
    EXPECT_TRUE(capture.contains("Error connecting to Refused. Secure connection (127.0.0.6:4141) failed: "));
    // The right password is in the vault and was used for the login, but must not turn up anywhere
    // in the captured log.
    EXPECT_EQ(capture.count("Sim-Pa55"), 0U);
    EXPECT_TRUE(
        capture.contains("Connection (127.0.0.4:4141) timed out. No data received for more than 1000 milliseconds."));
    EXPECT_TRUE(capture.contains("Try reconnecting to device Quiet"));

    // The plain sensor goes away: the manager waits 3 s and connects again when it is back.
    sensors[0]->stop();
    // The loss has to be seen before the replacement starts; otherwise the wait below might be met
    // by the old connection.
    EXPECT_TRUE(within20s([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return lost.count("127.0.0.2") == 1;
    }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Without this, the entries of the first connection would satisfy the next wait at once.
        connected.clear();
        packets.clear();
    }
    SimSensorSettings again;
    // The same address as before, as the manager goes on trying the host from its settings. The
    // old simulator has been stopped, so its port can be bound again.
    again.address = "127.0.0.2";
    again.scanner.columns = 90;
    sensors[0] = std::make_unique<TcpSensorSimulator>(again);
    sensors[0]->start();
    EXPECT_TRUE(within20s([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return connected.count("127.0.0.2") == 1 && packets["Plain"] >= 1;
    }));
    EXPECT_TRUE(capture.contains("Try reconnecting to device Plain"));

    // stop: the clients end their runs and every task is awaited.
    const auto before = std::chrono::steady_clock::now();
    manager.stop();
    // A generous bound: it catches a stop that hangs on a client or a task, not a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    manager.stop();  // nothing more to do
    // The vault manager is one instance for the whole program, so an open vault would carry over
    // into the tests that follow.
    vault.closeSecureVault();
}

TEST(LidarManagerTest, StopInTheReconnectionWaitEndsIt) {
    ScopedLogCapture capture;
    LidarManager manager;
    // Nobody answers on 127.0.0.7: the device check fails and the task waits 3 s.
    manager.loadSettings(settingsFrom("<Sensors><Lidar><name>Gone</name><host>127.0.0.7</host></Lidar></Sensors>"));
    ASSERT_TRUE(manager.start());
    // Waits for the log line, so that stop is called while the task is inside its wait and not
    // during the device check.
    ASSERT_TRUE(within20s([&] { return capture.contains("Waiting for 3 seconds for reconnection"); }));
    const auto before = std::chrono::steady_clock::now();
    manager.stop();
    // One second is well below the 3 s wait, so passing means that stop interrupted the wait
    // instead of sitting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(SensorManagerFacadeTest, TwoSimulatedSensorsAreRecordedWithTheirTypesAndStopClosesTheRecording) {
    ScopedLogCapture capture;
    // An earlier test that ended on a failed assertion may have left the shared vault open; this
    // one has to run without logins.
    varnello::vault::lidar::LidarSecureVaultManager::getInstance().closeSecureVault();
    std::vector<std::unique_ptr<TcpSensorSimulator>> sensors;
    // One sensor for each kind of cloud, so the types checked later must come out different.
    for (const auto& [address, kind] :
         {std::pair<std::string, varnello::client::wire::Kind>{"127.0.0.2", varnello::client::wire::Kind::K7Cloud},
          {"127.0.0.3", varnello::client::wire::Kind::J9Cloud}}) {
        SimSensorSettings settings;
        settings.address = address;
        settings.kind = kind;
        settings.scanner.columns = 90;
        sensors.push_back(std::make_unique<TcpSensorSimulator>(settings));
        sensors.back()->start();
    }
    // A random directory name keeps runs side by side from writing into the same recording.
    const auto root = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("facade-%%%%-%%%%");
    boost::filesystem::create_directories(root);
    {
        varnello::SensorManager facade;
        facade.loadSettings(settingsFrom("<Sensors>"
                                         "<Lidar><name>K</name><host>127.0.0.2</host></Lidar>"
                                         "<Lidar><name>J</name><host>127.0.0.3</host></Lidar>"
                                         "</Sensors>"));
        auto recorder = std::make_shared<varnello::data_recorder::RawDataRecorder>(
            varnello::data_recorder::UNCOMPRESSED, -1, root.wstring(), false,
            varnello::data_recorder::RawDataRecorder::CONTINUOUS);
        // The recorder is handed over before start; the recording itself begins with startLogging.
        ASSERT_TRUE(facade.logRawData(recorder, false));
        std::mutex mutex;
        std::map<std::string, int> spunUp;
        // A lone counter can be atomic; the map beside it needs the mutex.
        std::atomic<int> packets{0};
        const auto onSpunUp = facade.lidarManager().connectSensorSpunUp([&](const std::string& host) {
            std::lock_guard<std::mutex> lock(mutex);
            ++spunUp[host];
        });
        // Just K gets a packet callback. J must still spin up, which the wait below checks by
        // asking for two hosts.
        ASSERT_TRUE(facade.connect(L"K", [&](const varnello::client::Packet&) { ++packets; }));
        ASSERT_TRUE(facade.start());
        ASSERT_TRUE(facade.startLogging());
        EXPECT_TRUE(within20s([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return packets >= 3 && spunUp.size() == 2;
        }));
        EXPECT_TRUE(facade.isLogging());
        // Read after the wait because the settings name no type: it is taken from the frames that
        // have arrived.
        const auto& infos = facade.lidarManager().getInfoVector();
        EXPECT_EQ(infos[0].sensorType, 1);  // K7 frames: byte 19 is 0
        EXPECT_EQ(infos[1].sensorType, 2);  // J9 frames: byte 19 is 1
        // There is no separate call to end the recording: stop has to do it, and the next line
        // checks that.
        facade.stop();
        EXPECT_FALSE(facade.isActiveLogging());
        std::lock_guard<std::mutex> lock(mutex);
        // One report for each sensor, although K alone has delivered at least three packets by
        // now.
        EXPECT_EQ(spunUp, (std::map<std::string, int>{{"127.0.0.2", 1}, {"127.0.0.3", 1}}));
    }
    boost::system::error_code ignored;
    // The block above has ended, so the facade and the test's hold on the recorder are gone before
    // the files are removed. With an error code, a failed clean-up does not throw and leaves the
    // test result alone.
    boost::filesystem::remove_all(root, ignored);
}
