/*
 * Runs one asynchronous task per LiDAR client and turns its course into signals. loadSettings
 * fills infos_ and clients_, connect and logRawData attach packet subscribers, and start gives
 * each client its device info and login and launches sensorTask. That loop checks the device and
 * blocks in the client's run through onDeviceConnecting; a failure goes through
 * onDeviceDisconnected, which stops the client and waits before the next round. All tasks share
 * running_ and stopping_, with which stop ends the loops and the waits before it awaits the tasks.
 */
#include <sensor_manager/LidarManager.h>

#include "HealthWindow.h"
#include "RecorderGate.h"
#include "RecordingSlot.h"

#include <stdexcept>

#include <data_recorder/RawDataRecorder.h>
#include <message_board/MessageBoard.h>
#include <secure_vault/LidarSecureVaultManager.h>
#include <sensor_manager/TCPClient.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/DeviceInfoLegacy.h>
#include <varnello_client/IO_Sensor_Client_Plugin.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

namespace varnello {

namespace {

constexpr std::int32_t kPluginSensorType = 10;
constexpr std::uint64_t kLidarQueueLimit = 100;
constexpr std::chrono::milliseconds kLidarConnectTimeout{60000};
constexpr const char* kLidarManagerGroup = "LidarManager";
constexpr const char* kOtherMakersKey = "allow_3rd_party";

std::string lidarText(const std::wstring& name) { return toUtf8(name, InvalidCharacters::Replace); }

}  // namespace

LidarManager::LidarManager()
    : health_(std::make_unique<sensor_manager::HealthWindow>([] { return std::chrono::steady_clock::now(); })) {}

LidarManager::~LidarManager() {
    // The tasks use this object, so they are awaited before its members go.
    stop();
    if (boardSubscribed_) {
        messaging::MessageBoard::instance().unsubscribe(kLidarManagerGroup, kOtherMakersKey);
    }
}

void LidarManager::loadSettings(const std::shared_ptr<SettingsManager>& settings) {
    // The handler holds only a weak guard: a publication after this manager is gone does nothing.
    std::weak_ptr<std::atomic<bool>> flag = otherMakersAllowed_;
    const Logger logger = getLogger();
    if (boardSubscribed_.exchange(true)) {
        // A repeated load drops the earlier handler first, so handlers do not pile up.
        messaging::MessageBoard::instance().unsubscribe(kLidarManagerGroup, kOtherMakersKey);
    }
    messaging::MessageBoard::instance().subscribeToUpdate<bool>(kLidarManagerGroup, kOtherMakersKey,
                                                                [flag, logger](const bool& allowed) {
                                                                    if (const auto live = flag.lock()) {
                                                                        *live = allowed;
                                                                        if (allowed) {
                                                                            logger.debug("Third party sensors allowed");
                                                                        }
                                                                    }
                                                                });
    infos_.clear();
    std::vector<LidarElement> lidars;
    try {
        readLidarSettings(*settings, lidars);
    } catch (...) {
        // What was read before the error remains visible through getInfoVector, but no client is
        // made from it.
        for (const LidarElement& lidar : lidars) {
            infos_.push_back(lidar.info);
        }
        throw;
    }
    for (const LidarElement& lidar : lidars) {
        const Info& info = lidar.info;
        const std::string name = lidarText(info.name);
        getLogger().debugStream() << "Read lidar info name == " << name << " host == " << info.host
                                  << " port == " << info.port << " driver == " << info.driver;
        infos_.push_back(info);
        const std::shared_ptr<client::IO_Client> client = createClient(lidar);
        if (!client) {
            // The sensor stays listed in infos_, but this load enters nothing for it in clients_,
            // the table that start and connect use.
            continue;
        }
        client->setLogger(getLogger().getSubLogger(name + "LidarClient"));
        const std::wstring wide = info.name;
        // Silence takes the same path as a failure: the client is stopped, its run ends, and
        // sensorTask begins another round.
        client->connectToTimeout([this, wide] { onDeviceDisconnected(wide); });
        // ClientEntry holds a mutex and cannot be copied or moved, so operator[] builds it in
        // place and only the client is assigned.
        clients_[info.name].client = client;
        getLogger().debugStream() << "Added LiDAR client: " << name;
    }
    settingsLoaded_ = true;
}

std::shared_ptr<client::IO_Client> LidarManager::createClient(const LidarElement& lidar) {
    const Info& info = lidar.info;
    if (info.driver.empty()) {
        return std::make_shared<client::TCPClient<client::PacketHeader>>(info.host, info.port, kLidarQueueLimit,
                                                                         kLidarConnectTimeout);
    }
    client::IO_Sensor_Client_Plugin* plugin = client::IO_Client::ioClientClassFactory(info.driver);
    if (plugin == nullptr) {
        getLogger().warnStream() << "Unable to access plugin for " << info.driver;
        return nullptr;
    }
    // The whole text must be a port number.
    std::size_t used = 0;
    const int port = std::stoi(info.port, &used);
    // "2368x" converts to 2368 with used at 4 against a size of 5 and is refused by the length;
    // "70000" converts whole and is refused by the range. Text without a leading number makes stoi
    // itself throw.
    if (used != info.port.size() || port < 1 || port > 65535) {
        throw std::invalid_argument("stoi");
    }
    client::IO_Sensor_Client_Params params;
    params.host = info.host;
    params.name = lidarText(info.name);
    params.port = port;
    params.queueLimit = static_cast<std::int32_t>(kLidarQueueLimit);
    params.connectTimeout = kLidarConnectTimeout.count();
    std::shared_ptr<client::IO_Client> created = plugin->createClient(params);
    if (!created) {
        getLogger().warnStream() << "Unable to create client for " << info.driver;
        return nullptr;
    }
    // The plug-in's own property map decides which keys are taken from the settings element. A key
    // that the element lacks becomes empty, whatever value the plug-in had put there.
    for (auto& [key, value] : created->properties()) {
        const auto given = lidar.keys.find(key);
        value = given == lidar.keys.end() ? std::string() : given->second;
    }
    auto& properties = created->properties();
    if (*otherMakersAllowed_) {
        properties[kOtherMakersKey] = "true";
    } else {
        // emplace leaves an existing entry alone, so "false" is entered only when the plug-in does
        // not list this key itself; the allowed case above overwrites the entry.
        properties.emplace(kOtherMakersKey, "false");
    }
    return created;
}

LidarManager::Info LidarManager::settingsDeviceInfo(const std::wstring& name) const {
    if (!settingsLoaded_) {
        throw std::runtime_error("Could not get device information since settings hasn't loaded yet");
    }
    for (const Info& info : infos_) {
        if (info.name == name) {
            return info;
        }
    }
    // An unknown name is not an error here: the caller gets the defaults, with an empty host and
    // sensor type 0.
    return Info();
}

LidarManager::Info* LidarManager::recordedInfo(std::size_t index, const std::wstring& name) {
    // One comparison per packet while the table is the one the recording was set up with; a
    // search by name (of up to every sensor) only after the settings were loaded again.
    if (index < infos_.size() && infos_[index].name == name) {
        return &infos_[index];
    }
    return findInfoByName(name);
}

// The pointer leads into infos_ and holds only until loadSettings rebuilds that table.
LidarManager::Info* LidarManager::findInfoByName(const std::wstring& name) {
    for (Info& info : infos_) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

std::shared_ptr<client::DeviceInfo> LidarManager::getDeviceInfoByName(const std::wstring& name) const {
    const auto it = clients_.find(name);
    // Null stands both for an unknown name and for a client that start has not yet given a device
    // info.
    return it == clients_.end() ? nullptr : it->second.deviceInfo;
}

std::shared_ptr<client::DeviceInfo> LidarManager::getDeviceInfoByIp(const std::string& ip) const {
    for (const auto& [name, entry] : clients_) {
        // If two sensors share an address, the first in name order is returned.
        if (entry.deviceInfo && entry.deviceInfo->host_ip() == ip) {
            return entry.deviceInfo;
        }
    }
    return nullptr;
}

bool LidarManager::start() {
    if (!settingsLoaded_) {
        // Without settings nothing is launched and running_ stays unset, so a start after loading
        // still takes effect. The false below means that the sensors are running already.
        return true;
    }
    if (running_.exchange(true)) {
        return false;
    }
    awaitTasks();  // tasks of an earlier run that a stop from inside a task left
    // Cleared only after the old tasks have ended: their loops test this flag, and an earlier
    // reset would let them go on beside the new ones.
    stopping_ = false;
    const auto& vault = vault::lidar::LidarSecureVaultManager::getInstance();
    for (auto& [name, entry] : clients_) {
        const Info info = settingsDeviceInfo(name);
        if (entry.client->hasDeviceInfo()) {
            entry.deviceInfo = entry.client->getDeviceInfoManager();
        } else if (info.sensorType == kPluginSensorType) {
            getLogger().errorStream() << "The sensor has no device info " << lidarText(name);
            // A sensor of the plug-in type must bring its own device info. Only this one is left
            // without a task; the loop goes on with the others.
            continue;
        } else {
            entry.deviceInfo = std::make_shared<client::DeviceInfoLegacy>();
        }
        const std::optional<vault::lidar::LidarLogin> login = vault.getLogin(info.host);
        if (entry.client->securable()) {
            // With no login in the vault both values are set empty, which also clears a login left
            // from an earlier run.
            entry.client->setDeviceUser(login ? login->user : std::string());
            entry.client->setDevicePwd(login ? login->password : std::string());
            if (login) {
                entry.client->properties()[client::TCPClient<client::PacketHeader>::kCertificatePinProperty] =
                    login->certificatePin;
                entry.client->properties()[client::TCPClient<client::PacketHeader>::kCaFileProperty] = login->caFile;
            }
        }
        SensorTask task{{}, std::make_shared<std::atomic<std::thread::id>>()};
        // The async policy forces a separate thread, since a deferred task would run only when
        // someone waited for it. The thread's id is stored before sensorTask begins, so that
        // awaitTasks can recognise a stop that comes from inside the task.
        task.done = std::async(std::launch::async,
                               [this, thread = task.thread, client = entry.client, device = entry.deviceInfo, info] {
                                   *thread = std::this_thread::get_id();
                                   sensorTask(client, device, info);
                               });
        std::lock_guard<std::mutex> lock(tasksMutex_);
        tasks_.push_back(std::move(task));
    }
    return true;
}

bool LidarManager::checkDevice(client::IO_Client& client, client::DeviceInfo& deviceInfo, const Info& info) {
    if (client.hasDeviceInfo()) {
        return client.validateDeviceInfo();
    }
    // For any other kind of device info the cast gives null and the check fails without throwing,
    // which leads to the reconnection wait.
    auto* legacy = dynamic_cast<client::DeviceInfoLegacy*>(&deviceInfo);
    return legacy != nullptr && legacy->getDeviceInfo(info.host, "7780", 5);
}

void LidarManager::sensorTask(std::shared_ptr<client::IO_Client> client, std::shared_ptr<client::DeviceInfo> deviceInfo,
                              Info info) {
    const std::string name = lidarText(info.name);
    while (!stopping_) {
        try {
            // When run returns without an exception, the next round begins at once with a new
            // check; the waiting lies in the failure paths.
            if (checkDevice(*client, *deviceInfo, info)) {
                onDeviceConnecting(info.name);
            } else {
                onDeviceDisconnected(info.name);
            }
        } catch (const client::ExceptionAuthenticationFailed& refused) {
            getLogger().errorStream() << "Error connecting to " << name << ". " << refused.what();
            authenticationFailed_(info.host, std::string(refused.what()));
            // A refused login ends this sensor's task. It is tried again only after the next
            // start, which also asks the vault anew.
            return;
        } catch (const std::future_error& error) {
            getLogger().errorStream() << "Error on " << name << " " << error.what();
            // stop sets stopping_, which ends this loop, and does not wait for the calling task.
            stop();
        } catch (const std::exception& error) {
            getLogger().errorStream() << "Error on " << name << " " << error.what();
            reconnectionWait();  // a device check that throws must not spin
        } catch (...) {
            getLogger().errorStream() << "Unrecognized exception on " << name;
            return;
        }
    }
}

void LidarManager::onDeviceConnecting(const std::wstring& name) {
    if (!running_) {
        return;
    }
    ClientEntry& entry = clients_.at(name);
    const Info info = settingsDeviceInfo(name);
    try {
        if (!entry.deviceInfo || !entry.deviceInfo->publish(lidarText(name))) {
            // Caught by the std::exception handler below, so it leads to the wait and another
            // round, not to the end of the task.
            throw std::runtime_error("Device info was not set up correctly, stop connecting to " + info.host);
        }
        {
            std::lock_guard<std::mutex> lock(entry.mutex);
            entry.connected = true;
        }
        // Told with the mutex released and before run, which blocks. To a subscriber, true means
        // that the check and the publishing succeeded, not that packets are arriving.
        connectionChange_(info.host, true);
        entry.client->run();
    } catch (const client::ExceptionAuthenticationFailed&) {
        onDeviceAuthenticationFailed(name);
        // Rethrown because sensorTask emits the signal for the refused login and ends the task.
        // This handler stands before the general one, which would reconnect instead.
        throw;
    } catch (const std::future_error&) {
        stop();
    } catch (const std::exception& error) {
        getLogger().errorStream() << "Exception occurred when running device " << lidarText(name) << ": "
                                  << error.what();
        onDeviceDisconnected(name);
    }
}

void LidarManager::onDeviceDisconnected(const std::wstring& name) {
    if (!running_) {
        return;
    }
    try {
        markDisconnectedAndStop(name);
        reconnectionWait();
        getLogger().infoStream() << "Try reconnecting to device " << lidarText(name);
    } catch (const std::future_error&) {
        stop();
    } catch (const std::exception& error) {
        getLogger().errorStream() << "Exception: " << error.what();
    }
}

void LidarManager::markDisconnectedAndStop(const std::wstring& name) {
    const Info info = settingsDeviceInfo(name);
    ClientEntry& entry = clients_.at(name);
    {
        // The change to disconnected is told while the entry is locked.
        std::lock_guard<std::mutex> lock(entry.mutex);
        // Only a change is told: if a connection is lost and the next three checks fail,
        // subscribers get a single false.
        if (entry.connected) {
            // A subscriber must not call anything that locks this entry again, as std::mutex
            // cannot be taken twice by one thread.
            connectionChange_(info.host, false);
        }
        entry.connected = false;
    }
    if (entry.client) {
        entry.client->stop();
    }
}

void LidarManager::reconnectionWait() {
    getLogger().infoStream() << "Waiting for " << kReconnectionWait.count() << " seconds for reconnection";
    std::unique_lock<std::mutex> lock(waitMutex_);
    // The predicate covers spurious wake-ups and a stop that came before the wait. A stop 1 s into
    // the wait ends it there, not after the full 3 s.
    waitCondition_.wait_for(lock, kReconnectionWait, [this] { return !running_; });
}

void LidarManager::onDeviceAuthenticationFailed(const std::wstring& name) {
    if (!running_) {
        return;
    }
    try {
        // No reconnection wait follows, unlike in onDeviceDisconnected, because the task ends
        // after a refused login.
        markDisconnectedAndStop(name);
    } catch (const std::future_error&) {
        stop();
    } catch (const std::exception& error) {
        getLogger().errorStream() << "Exception: " << error.what();
    }
}

void LidarManager::stop() {
    // Only the first caller shuts the clients down; later ones go straight to awaiting the tasks.
    if (!stopping_.exchange(true)) {
        // stopping_ is already set when running_ falls, so a task whose handler returns early on
        // running_ also leaves its loop and does not spin.
        running_ = false;
        { std::lock_guard<std::mutex> lock(waitMutex_); }
        // The short lock above closes a gap: a waiter has either seen running_ false or is already
        // asleep when this call comes. Without it the wake-up could fall between the waiter's test
        // and its sleep, and the full 3 s would pass.
        waitCondition_.notify_all();
        // Every client is stopped, whatever one of them throws.
        for (auto& [name, entry] : clients_) {
            try {
                entry.client->stop();
            } catch (const std::exception& error) {
                getLogger().errorStream() << "Exception: " << error.what();
            } catch (...) {
                getLogger().errorStream() << "General exception: stopping " << lidarText(name);
            }
        }
    }
    // Also reached on a repeated stop, which is how a task that once called stop itself is awaited
    // in the end.
    awaitTasks();
}

void LidarManager::awaitTasks() {
    std::vector<SensorTask> tasks;
    {
        // The list is taken out under the lock and awaited without it, because a task that calls
        // stop needs the same mutex before it can finish.
        std::lock_guard<std::mutex> lock(tasksMutex_);
        tasks.swap(tasks_);
    }
    std::vector<SensorTask> own;
    for (SensorTask& task : tasks) {
        // A task waiting for its own future would never return.
        if (*task.thread == std::this_thread::get_id()) {
            own.push_back(std::move(task));  // the calling task: awaited by the next stop or start
            continue;
        }
        task.done.wait();
    }
    // The caller's own entry goes back into the list. Dropping it would block as well, since the
    // destructor of a future from std::async waits for its task.
    std::lock_guard<std::mutex> lock(tasksMutex_);
    for (SensorTask& task : own) {
        tasks_.push_back(std::move(task));
    }
}

void LidarManager::reset() {
    if (running_) {
        stop();
    }
    // Subscriptions are cut before the clients and the recorder go. infos_ is kept, so the
    // descriptions can be read until the next load.
    rawConnections_.disconnectAll();
    clients_.clear();
    recorder_.reset();
    settingsLoaded_ = false;
}

bool LidarManager::connect(std::wstring name, const std::function<void(const client::Packet&)>& callback) {
    const std::string text = lidarText(name);
    getLogger().infoStream() << "Trying to connect to " << text << " as a LiDAR client.";
    const auto it = clients_.find(name);
    if (it == clients_.end()) {
        getLogger().warnStream() << "Could not connect to " << text << " as a LiDAR client.";
        return false;
    }
    // Holding the connection here keeps the subscription alive until reset or destruction.
    rawConnections_.push_back(it->second.client->connect(callback));
    getLogger().infoStream() << "Connected to " << text << " as a LiDAR client.";
    return true;
}

bool LidarManager::logRawData(const std::shared_ptr<data_recorder::RawDataRecorder>& recorder) {
    if (!sensor_manager::recorderAccepted(getLogger(), settingsLoaded_, recorder_ != nullptr)) {
        return false;
    }
    recorder_ = recorder;
    for (std::size_t index = 0; index < infos_.size(); ++index) {
        const std::wstring name = infos_[index].name;
        // One slot per sensor, held by a shared pointer because std::function copies its callable
        // and the copies must work on the same slot. The captured recorder stays alive as long as
        // the slot does.
        auto slot = std::make_shared<sensor_manager::RecordingSlot>(
            getLogger(), lidarText(name),
            [recorder, name](const char* data, std::size_t size) {
                return recorder->log(name, data, size, data_recorder::RawDataRecorder::getTimestamp());
            },
            [this, name] { onFirstRecordedPacket(name); });
        connect(name, [this, index, name, slot](const client::Packet& packet) {
            // After a new load without this sensor the lookup gives null and its packets are
            // dropped.
            if (Info* found = recordedInfo(index, name)) {
                (*slot)(*found, packet);
            }
        });
    }
    return true;
}

void LidarManager::onFirstRecordedPacket(const std::wstring& name) {
    // Relies on the name being in infos_; the packet subscriber has looked it up just before it
    // calls the slot.
    const Info* info = findInfoByName(name);
    spunUp_(info->host);
    // Passed on here and not in logRawData, because without a driver the type is 0 until the first
    // recorded packet.
    recorder_->setType(name, static_cast<data_recorder::ESensorType>(info->sensorType.load()));
    const auto entry = clients_.find(name);
    // By now start has filled in the device info, which does not exist yet when logRawData is
    // called.
    recorder_->setLidarInfo(name, entry == clients_.end() ? nullptr : entry->second.deviceInfo);
}

void LidarManager::startLoggingRawData() const {
    if (recorder_) {
        recorder_->startLogging();
    }
}

void LidarManager::stopLoggingRawData() const {
    if (recorder_) {
        recorder_->stopLogging(true);
    }
}

ytl::Connection LidarManager::connectSensorSpunUp(const std::function<void(const std::string&)>& callback) {
    return spunUp_.connect(callback);
}

ytl::Connection
LidarManager::connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& callback) {
    return connectionChange_.connect(callback);
}

ytl::Connection LidarManager::connectSensorAuthenticationFailed(
    const std::function<void(const std::string&, const std::string&)>& callback) {
    return authenticationFailed_.connect(callback);
}

ytl::Connection LidarManager::connectSensorHealthUpdate(const std::function<void(const HealthList&)>& callback) {
    getLogger().debug("Connecting sensor health update signal in Lidar manager");
    {
        std::lock_guard<std::mutex> lock(healthMutex_);
        health_->restart();
    }
    // Only the clients present now are hooked up, so the settings must be loaded before this call.
    for (auto& [name, entry] : clients_) {
        const std::wstring clientName = name;
        entry.client->connectSensorHealthUpdate(
            [this, clientName](client::SensorState state) { healthSlot(clientName, state); });
    }
    return healthSignal_.connect(callback);
}

void LidarManager::healthSlot(const std::wstring& clientName, const client::SensorState& state) {
    // No timer drives the emission; an arriving record does. With the window started at 0 s, A at
    // 0.2 s and B at 0.9 s are gathered, and a second record of A at 1.1 s is dropped but still
    // sends out the list of both.
    std::lock_guard<std::mutex> lock(healthMutex_);
    if (health_->add(state)) {
        getLogger().traceStream() << "Received health update from sensor: " << lidarText(clientName);
    } else {
        getLogger().traceStream() << "Received redundant health update in 1 sec from sensor: " << lidarText(clientName);
    }
    if (const HealthList* list = health_->due()) {
        // The subscribers run here, with the health mutex held: one list at a time.
        healthSignal_(*list);
        // Cleared only after the subscribers return, since the list they read is the window's own
        // storage. A subscriber that calls connectSensorHealthUpdate from here would block on the
        // mutex already held.
        health_->emitted();
    }
}

}  // namespace varnello
