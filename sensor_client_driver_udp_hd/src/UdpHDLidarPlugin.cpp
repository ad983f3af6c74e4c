/*
 * Ties the UDP_HD driver together for the plugin registry: its group and name identify it, and its
 * factory methods build the client, parser and discovery as shared objects.
 */
#include <udp_hd/UdpHDLidarPlugin.h>

#include <memory>
#include <utility>

#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHDLidarDiscovery.h>
#include <udp_hd/UdpHdPacketParser.h>

namespace varnello {
namespace client {

UdpHDLidarPlugin::~UdpHDLidarPlugin() = default;

std::string UdpHDLidarPlugin::group() const { return "LIDAR"; }

std::string UdpHDLidarPlugin::name() const { return "UDP_HD"; }

std::shared_ptr<IO_Client> UdpHDLidarPlugin::createClient(const IO_Sensor_Client_Params& params) {
    return std::make_shared<UdpHDLidarClient>(params);
}

std::shared_ptr<Parser> UdpHDLidarPlugin::createParser(const IO_Sensor_Client_Params& params) {
    // With no device info passed in, the parser creates a DeviceInfoDriver of its own and
    // publishes the model through that.
    return std::make_shared<UdpHdPacketParser>(params, nullptr);
}

std::shared_ptr<Discovery> UdpHDLidarPlugin::createDiscovery(std::int64_t timeoutMs,
                                                             std::map<std::string, std::string> settings) {
    return std::make_shared<UdpHDLidarDiscovery>(timeoutMs, std::move(settings));
}

}  // namespace client
}  // namespace varnello
