#pragma once

#include <chrono>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include <varnello_client/DeviceInfo.h>

namespace varnello {
namespace client {

/// Device information read from a property tree whose "DeviceInfo" node holds the device
/// properties ("model", "revNumber", "serialNumber", "macAddress", "firmwareVersion"),
/// "encoderTicks", "calibration.encoder.amplitude"/"phase" and "calibration.lasers" with one
/// "laser" child per value ("<xmlattr>.id" and "v"). Absent keys leave the value unreported.
class DeviceInfoLegacy : public DeviceInfo {
public:
    DeviceInfoLegacy() = default;
    /// Throws boost::property_tree::ptree_bad_data when a present number does not parse.
    explicit DeviceInfoLegacy(const boost::property_tree::ptree& tree);

    /// Asks the sensor at host:port for its device properties (the device query of our wire
    /// format), at most count attempts, each step bounded by stepBound (to connect, to send, for
    /// the answer). An attempt ends as soon as a step fails (a refused connection, a closed one),
    /// without waiting out the bound. True when the sensor answered; the properties and host_ip
    /// are then filled. Blocks the caller.
    bool getDeviceInfo(const std::string& host, const std::string& port, int count,
                       std::chrono::milliseconds stepBound = std::chrono::seconds(2));
};

}  // namespace client
}  // namespace varnello
