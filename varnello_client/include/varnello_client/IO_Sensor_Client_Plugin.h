#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <plugin_manager/Plugin.h>

#include <varnello_client/IO_Client.h>

namespace varnello {
namespace client {

class DeviceInfo;

/// Turns a driver's raw packets into its own measurements; made by the driver's plug-in.
class Parser : public LoggedComponent {
public:
    Parser(IO_Sensor_Client_Params params, std::shared_ptr<DeviceInfo> deviceInfo);
    ~Parser() override;
    /// Decodes one packet on the calling thread.
    virtual void parse(const std::vector<std::uint8_t>& packet) = 0;

protected:
    IO_Sensor_Client_Params params_;
    std::shared_ptr<DeviceInfo> deviceInfo_;
};

/// Finds a driver's sensors on the network; calls the device-found callback per sensor.
class Discovery : public LoggedComponent {
public:
    using DeviceFound = std::function<void(const std::map<std::string, std::string>&)>;
    /// The sensors found, by MAC text: each sensor's device properties.
    using Found = std::map<std::string, std::map<std::string, std::string>>;

    Discovery(std::int64_t timeoutMs, std::map<std::string, std::string> settings);
    ~Discovery() override;
    /// Blocks until the discovery ends; nothing when it could not run at all.
    virtual std::optional<Found> run() = 0;
    /// Any thread: ends a running discovery, which then returns what it found so far.
    virtual void stop() = 0;
    /// True when the driver can discover at all.
    virtual bool supported() const = 0;

    void setDeviceFound(DeviceFound callback) { deviceFound_ = std::move(callback); }

protected:
    std::int64_t timeoutMs_;
    std::map<std::string, std::string> settings_;
    DeviceFound deviceFound_;
};

/// The plug-in object of a sensor driver library (group "LIDAR"). An empty result means failure.
class IO_Sensor_Client_Plugin : public Plugin {
public:
    ~IO_Sensor_Client_Plugin() override;
    virtual std::shared_ptr<IO_Client> createClient(const IO_Sensor_Client_Params& params) = 0;
    virtual std::shared_ptr<Parser> createParser(const IO_Sensor_Client_Params& params) = 0;
    virtual std::shared_ptr<Discovery> createDiscovery(std::int64_t timeoutMs,
                                                       std::map<std::string, std::string> settings) = 0;
};

}  // namespace client
}  // namespace varnello
