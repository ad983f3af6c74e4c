// The one exported object of the fake driver library.
#include <plugin_manager/Plugin.h>

#include <ptz_driver_fake/FakePtzPlugIn.h>

VARNELLO_PLUGIN_OBJECT(ptz_test::FakePtzPlugIn, PLUGIN_)
