// The one exported object of the VAPIX driver library.
#include <plugin_manager/Plugin.h>

#include <ptz_driver_vapix/VapixPlugIn.h>

VARNELLO_PLUGIN_OBJECT(ptz_camera::VapixPlugIn, PLUGIN_)
