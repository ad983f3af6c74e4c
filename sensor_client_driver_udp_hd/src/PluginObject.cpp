// The one exported object of the driver library.
#include <plugin_manager/Plugin.h>

#include <udp_hd/UdpHDLidarPlugin.h>

VARNELLO_PLUGIN_OBJECT(varnello::client::UdpHDLidarPlugin, PLUGIN_)
