// The one exported object of the ZUDI driver library.
#include <plugin_manager/Plugin.h>

#include <ptz_driver_zudi/ZudiPlugIn.h>

VARNELLO_PLUGIN_OBJECT(ptz_camera::ZudiPlugIn, PLUGIN_)
