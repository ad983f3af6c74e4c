#pragma once

// The plug-in object of the UDP HD driver (group "LIDAR", name "UDP_HD"), exported as "PLUGIN_".
// It has no state; every factory call makes a new, independent object owned by the caller and
// never returns an empty pointer (a failure leaves as an exception).

#include <varnello_client/IO_Sensor_Client_Plugin.h>

namespace varnello {
namespace client {

class UdpHDLidarPlugin : public IO_Sensor_Client_Plugin {
public:
    ~UdpHDLidarPlugin() override;
    std::string group() const override;
    std::string name() const override;
    std::shared_ptr<IO_Client> createClient(const IO_Sensor_Client_Params& params) override;
    /// A parser without device information: it makes its own.
    std::shared_ptr<Parser> createParser(const IO_Sensor_Client_Params& params) override;
    std::shared_ptr<Discovery> createDiscovery(std::int64_t timeoutMs,
                                               std::map<std::string, std::string> settings) override;
};

}  // namespace client
}  // namespace varnello
