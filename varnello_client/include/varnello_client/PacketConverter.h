#pragma once

// The packet converter that a driver's packet parser publishes on the message board (group
// POINTCLOUD_CONVERTER_GROUP, name: the sensor's name) and that a sensor pipeline made with the
// driver flag takes to turn the driver's raw packets into clouds. Published and subscribed with
// exactly the type PacketConverter.
//
// Calling the converter with a packet converts it: the result holds a cloud when the packet
// completed one (a revolution, for a spinning sensor), and `alive` false once the parser behind it
// has ended (it then converts nothing). Called with an empty packet it converts nothing and only
// reports whether its parser still lives. A converter is called from one thread at a time; the
// probe may come from any thread.
//
// The converter's clouds are K7 clouds whose vertical angle is in degrees, as the driver's beam
// tables hold it; the sensor pipeline turns it into radians before it hands the cloud on.

#include <functional>
#include <memory>

#include <varnello_client/IO_Client.h>
#include <varnello_client/SensorClouds.h>

namespace varnello {
namespace modules {

constexpr const char* POINTCLOUD_CONVERTER_GROUP = "PointcloudConverter";

struct ConvertedPacket {
    bool alive = false;
    std::unique_ptr<XYZK7ICloud> cloud;
};

using PacketConverter = std::function<ConvertedPacket(const client::Packet&)>;

}  // namespace modules
}  // namespace varnello
