#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <sensor_manager/LidarSettings.h>
#include <varnello_client/IO_Client.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {

class SettingsManager;

namespace client {
class DeviceInfo;
}
namespace data_recorder {
class RawDataRecorder;
}
namespace pellin {
namespace protobuf {
class SensorStateList;
}
}  // namespace pellin
namespace sensor_manager {
class HealthWindow;
}

/// The client of one LiDAR and what the manager keeps with it.
struct ClientEntry {
    std::shared_ptr<client::IO_Client> client;
    bool connected = false;  // guarded by mutex
    std::mutex mutex;
    std::shared_ptr<client::DeviceInfo> deviceInfo;
};

/// Owns every LiDAR of the system: reads the "Sensors" settings into the sensor table, makes one
/// client per LiDAR (a driver plug-in's, or the built-in TCP client), and while started runs one
/// sensor task per client that checks the device, logs in with the vault's login, runs the client
/// and reconnects 3 s after a failure or silence; it reports spun-up, connection changes,
/// refused logins (naming the sensor by its host) and health, and records raw packets on request.
///
/// Threads: loadSettings, start, stop, reset, connect and logRawData on one caller thread while the
/// sensors are stopped; the sensor tasks, the clients' delivery threads (packet subscribers and
/// the recording slot) and the clients' health threads emit the signals. stop may also come from a
/// sensor task; it never waits for its own task.
class LidarManager : public LoggedComponent {
public:
    using Info = LidarInfo;
    using HealthList = pellin::protobuf::SensorStateList;

    LidarManager();
    ~LidarManager() override;
    LidarManager(const LidarManager&) = delete;
    LidarManager& operator=(const LidarManager&) = delete;

    void loadSettings(const std::shared_ptr<SettingsManager>& settings);
    const std::vector<Info>& getInfoVector() const { return infos_; }
    std::shared_ptr<client::DeviceInfo> getDeviceInfoByName(const std::wstring& name) const;
    std::shared_ptr<client::DeviceInfo> getDeviceInfoByIp(const std::string& ip) const;

    bool start();
    void stop();
    void reset();
    bool connect(std::wstring name, const std::function<void(const client::Packet&)>& callback);
    bool logRawData(const std::shared_ptr<data_recorder::RawDataRecorder>& recorder);
    void startLoggingRawData() const;
    void stopLoggingRawData() const;

    ytl::Connection connectSensorSpunUp(const std::function<void(const std::string&)>& callback);
    ytl::Connection connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& callback);
    ytl::Connection
    connectSensorAuthenticationFailed(const std::function<void(const std::string&, const std::string&)>& callback);
    ytl::Connection connectSensorHealthUpdate(const std::function<void(const HealthList&)>& callback);

    static constexpr std::chrono::seconds kReconnectionWait{3};

private:
    struct SensorTask {
        std::future<void> done;
        std::shared_ptr<std::atomic<std::thread::id>> thread;
    };

    std::shared_ptr<client::IO_Client> createClient(const LidarElement& lidar);
    Info settingsDeviceInfo(const std::wstring& name) const;
    Info* findInfoByName(const std::wstring& name);
    Info* recordedInfo(std::size_t index, const std::wstring& name);
    void sensorTask(std::shared_ptr<client::IO_Client> client, std::shared_ptr<client::DeviceInfo> deviceInfo,
                    Info info);
    bool checkDevice(client::IO_Client& client, client::DeviceInfo& deviceInfo, const Info& info);
    void onDeviceConnecting(const std::wstring& name);
    void onDeviceDisconnected(const std::wstring& name);
    void onDeviceAuthenticationFailed(const std::wstring& name);
    void markDisconnectedAndStop(const std::wstring& name);
    void reconnectionWait();
    void awaitTasks();
    void onFirstRecordedPacket(const std::wstring& name);
    void healthSlot(const std::wstring& clientName, const client::SensorState& state);

    std::vector<Info> infos_;
    std::map<std::wstring, ClientEntry> clients_;
    std::atomic<bool> settingsLoaded_{false};
    std::shared_ptr<std::atomic<bool>> otherMakersAllowed_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> boardSubscribed_{false};

    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::mutex waitMutex_;
    std::condition_variable waitCondition_;
    std::mutex tasksMutex_;
    std::vector<SensorTask> tasks_;
    std::shared_ptr<data_recorder::RawDataRecorder> recorder_;

    std::mutex healthMutex_;
    std::unique_ptr<sensor_manager::HealthWindow> health_;  // guarded by healthMutex_

    ytl::Signal<const HealthList&> healthSignal_;
    ytl::Signal<const std::string&> spunUp_;
    ytl::Signal<const std::string&, bool> connectionChange_;
    ytl::Signal<const std::string&, const std::string&> authenticationFailed_;
    // After what their slots use.
    ytl::ScopedConnections rawConnections_;
};

}  // namespace varnello
