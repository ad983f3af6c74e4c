// The fake module's way into the plug-in manager: it lives outside the library folder that the
// server's driver factory searches, so the test programs that link this library register it by
// loading it from its own folder; the factory's lookup by name then finds the registered module.
//
// Threading: the registration runs while the program loads this library, before main; the plug-in
// manager guards its registry itself.
// Failure mode: a module that cannot be loaded leaves the name "fake" unregistered (the manager
// logs why); the tests that need it then fail on the missing driver.

#include <ptz_driver_fake/FakePtzPlugIn.h>

#include <filesystem>

#include <plugin_manager/PluginManager.h>

namespace ptz_test {

std::string FakePtzPlugIn::folder() {
    return (std::filesystem::path(varnello::PluginManager::deployedLibDir()).parent_path() /
            VARNELLO_TEST_PLUGIN_FOLDER)
        .string();
}

FakePtzPlugIn* FakePtzPlugIn::registerPlugIn() {
    ptz_camera::PtzPlugIn* plugin = varnello::PluginManager::instance().getPlugin<ptz_camera::PtzPlugIn>(
        folder(), ".*ptz_driver.*", "PTZ", "fake", "PLUGIN_");
    return dynamic_cast<FakePtzPlugIn*>(plugin);
}

namespace {

// Registered once per program, as the library loads; the value itself is never read.
[[maybe_unused]] const bool FAKE_PTZ_REGISTERED = FakePtzPlugIn::registerPlugIn() != nullptr;

}  // namespace

}  // namespace ptz_test
