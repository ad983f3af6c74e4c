/*
 * Gives sensor clients their common base: fixed answers for optional features, signals for
 * timeouts, raw bytes and health, and an owned io_context. Received bytes leave through
 * producePacket(), and ioClientClassFactory() looks up the plugin for a named driver. The parser
 * and discovery bases here just keep the settings they are given.
 */
#include <varnello_client/IO_Client.h>

#include <boost/asio/io_context.hpp>

#include <plugin_manager/PluginManager.h>

#include <varnello_client/DeviceInfo.h>
#include <varnello_client/IO_Sensor_Client_Plugin.h>

namespace varnello {
namespace client {

IO_Client::IO_Client() : io_(std::make_unique<boost::asio::io_context>()) {}

// Defined where io_context is a complete type, which unique_ptr needs in order to destroy it.
IO_Client::~IO_Client() = default;

bool IO_Client::configureSensor(ConfigMap&&, std::function<void(bool, std::string)>, bool) { return false; }

std::map<std::string, std::string>& IO_Client::properties() { return properties_; }

bool IO_Client::securable() { return false; }

bool IO_Client::hasDeviceInfo() { return false; }

bool IO_Client::validateDeviceInfo() { return true; }

// The pointer is empty here, in line with hasDeviceInfo() being false, so callers must test it
// before use.
std::shared_ptr<DeviceInfo> IO_Client::getDeviceInfoManager() { return {}; }

ytl::Connection IO_Client::connectToTimeout(const std::function<void()>& callback) {
    return timeout_.connect(callback);
}

ytl::Connection IO_Client::connectToRawBytes(const std::function<void(std::vector<std::uint8_t>)>& callback) {
    return rawBytes_.connect(callback);
}

ytl::Connection IO_Client::connectSensorHealthUpdate(const std::function<void(SensorState)>& callback) {
    return health_.connect(callback);
}

void IO_Client::setDeviceUser(const std::string&) {}

void IO_Client::setDevicePwd(const std::string&) {}

void IO_Client::producePacket(std::vector<std::uint8_t> packet) {
    // The bytes are moved, not copied, into a shared read-only vector, so receivers can hold the
    // same packet without one changing it for another.
    produce(std::make_shared<const std::vector<std::uint8_t>>(std::move(packet)));
}

// The qualified name calls the base version; without it this method would call itself.
void IO_Client::setLogger(const Logger& logger) { LoggedComponent::setLogger(logger); }

boost::asio::io_context& IO_Client::ioContext() { return *io_; }

IO_Sensor_Client_Plugin* IO_Client::ioClientClassFactory(const std::string& driver) {
    return PluginManager::instance().getPlugin<IO_Sensor_Client_Plugin>(
        PluginManager::deployedLibDir(), ".*sensor_client_driver.*", "LIDAR", driver, "PLUGIN_");
}

Parser::Parser(IO_Sensor_Client_Params params, std::shared_ptr<DeviceInfo> deviceInfo)
    : params_(std::move(params)), deviceInfo_(std::move(deviceInfo)) {}

Parser::~Parser() = default;

Discovery::Discovery(std::int64_t timeoutMs, std::map<std::string, std::string> settings)
    : timeoutMs_(timeoutMs), settings_(std::move(settings)) {}

Discovery::~Discovery() = default;

IO_Sensor_Client_Plugin::~IO_Sensor_Client_Plugin() = default;

}  // namespace client
}  // namespace varnello
