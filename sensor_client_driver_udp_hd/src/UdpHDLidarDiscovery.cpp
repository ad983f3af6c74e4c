/*
 * Searches for sensors by broadcasting a request and gathering the properties of the devices that
 * answer. The run borrows a client from the plugin registry and hooks into it: the session start
 * sends the request, and each property report lands in a map keyed by MAC address. The client is
 * published under a mutex before it runs, so that a stop from another thread can reach it. An
 * empty optional means that the search itself failed, while an empty map means that no sensor was
 * recorded.
 */
#include <udp_hd/UdpHDLidarDiscovery.h>

#include <boost/asio/ip/udp.hpp>

#include <logging_manager/LoggingManager.h>
#include <varnello_client/ClientErrors.h>

#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHdFormat.h>

namespace varnello {
namespace client {

UdpHDLidarDiscovery::UdpHDLidarDiscovery(std::int64_t timeoutMs, std::map<std::string, std::string> settings)
    : Discovery(timeoutMs, std::move(settings)), request_(udp_hd::discoveryRequest()) {
    setLogger(LoggingManager::getInstance().getLogger("UDP HD Discovery"));
}

UdpHDLidarDiscovery::~UdpHDLidarDiscovery() = default;

std::optional<Discovery::Found> UdpHDLidarDiscovery::run() {
    Found found;
    IO_Sensor_Client_Plugin* plugin = IO_Client::ioClientClassFactory("UDP_HD");
    if (plugin == nullptr) {
        logger.warnStream() << "Unable to access plugin for UDP_HD";
        return std::nullopt;
    }
    IO_Sensor_Client_Params params;
    params.host = "255.255.255.255";
    params.name = "DISCOVERY";
    params.port = udp_hd::DISCOVERY_REPLY_PORT;
    params.queueLimit = 3;
    params.connectTimeout = 2500;
    std::shared_ptr<IO_Client> created = plugin->createClient(params);
    // The plug-in's client is this library's client (the same class, whichever copy of the code
    // made it): its hooks are public.
    auto* client = dynamic_cast<UdpHDLidarClient*>(created.get());
    // A null pointer from the plugin passes through the cast as null, so this branch covers both a
    // missing client and one of another class.
    if (client == nullptr) {
        logger.warnStream() << "Unable to create client for UDP_HD";
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        // Stored before the client runs, because stop can only end a client that it finds here.
        client_ = created;
    }
    client->setLogger(logger.getSubLogger("DISCOVERY Client"));
    const ytl::Connection timeout = client->connectToTimeout(
        [this] { logger.warnStream() << "The broadcast sensor client connection was timed out"; });
    client->properties()["allow_3rd_party"] = "true";
    client->sessionStartHook = [this](boost::asio::io_context& io) { return sendRequest(io); };
    // The hook refers to the local map, and client_ keeps the client alive after this function
    // returns, so the hook is cleared on both ways out.
    client->devicePropertiesHook = [this, &found](std::map<std::string, std::string> properties) {
        recordSensor(properties, found);
    };
    try {
        client->run();
    } catch (const SocketConnectError&) {
    } catch (const std::exception& error) {
        logger.warnStream() << "Exception: " << error.what();
        found.clear();
        client->devicePropertiesHook = nullptr;
        return std::nullopt;
    }
    client->devicePropertiesHook = nullptr;
    client->sessionStartHook = nullptr;
    return found;
}

void UdpHDLidarDiscovery::stop() {
    std::shared_ptr<IO_Client> client;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        // The copy keeps the client alive while it is stopped outside the lock. Before a run has
        // stored a client, stop does nothing.
        client = client_;
    }
    if (client) {
        client->stop();
    }
}

bool UdpHDLidarDiscovery::sendRequest(boost::asio::io_context& io) {
    namespace ip = boost::asio::ip;
    ip::udp::socket socket(io);
    socket.open(ip::udp::v4());
    // The system refuses a send to the broadcast address unless this option is set.
    socket.set_option(boost::asio::socket_base::broadcast(true));
    boost::system::error_code error;
    socket.send_to(boost::asio::buffer(request_), ip::udp::endpoint(ip::address_v4::broadcast(), udp_hd::MSOP_PORT), 0,
                   error);
    if (error) {
        logger.warnStream() << "Error sending discovery message: " << error.message();
        return false;
    }
    logger.debugStream() << "Discovery message sent Ok";
    return true;
}

void UdpHDLidarDiscovery::recordSensor(const std::map<std::string, std::string>& properties, Found& found) {
    const auto mac = properties.find("mac");
    if (mac == properties.end()) {
        return;
    }
    // A sensor that reports again replaces its earlier entry, yet deviceFound_ is called for each
    // report.
    found[mac->second] = properties;
    if (deviceFound_) {
        deviceFound_(properties);
    }
}

}  // namespace client
}  // namespace varnello
