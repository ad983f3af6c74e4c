// Both driver plug-ins as the PTZ processor finds them: through the plug-in manager in the deployed
// library folder, by group "PTZ" and their exact names; their drivers then drive the fake camera.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <camera_ptz/camera/ControlHttp.h>
#include <camera_ptz/camera/PtzPlugIn.h>
#include <plugin_manager/PluginManager.h>

#include "FakeCamera.h"
#include "HttpTestSupport.h"

using namespace ptz_camera;
using namespace ptz_test;

namespace {

PtzPlugIn* plugIn(const std::string& name) {
    return varnello::PluginManager::instance().getPlugin<PtzPlugIn>(varnello::PluginManager::deployedLibDir(),
                                                                    ".*ptz_driver.*", "PTZ", name, "PLUGIN_");
}

// An ASSERT failure ends the whole test, so a missing "zudi-bicom" means "vapix" is not tried.
TEST(PtzPlugInsTest, BothDriversLoadByTheirExactNamesAndDriveTheFake) {
    // Runs before the fake and drivers exist, so the password check at the end covers what both
    // drivers log.
    traceAndClearLog();
    FakeCamera fake("digest");
    for (const char* name : {"zudi-bicom", "vapix"}) {
        SCOPED_TRACE(name);
        PtzPlugIn* plugin = plugIn(name);
        // Must be an ASSERT: the lines below dereference plugin.
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->group(), "PTZ");
        EXPECT_EQ(plugin->name(), name);
        const std::shared_ptr<ControlInterface> driver = plugin->create(fake.config(name));
        ASSERT_NE(std::dynamic_pointer_cast<ControlHttp>(driver), nullptr);
        EXPECT_TRUE(driver->activatePtzCamera(fake.config(name)));
        std::atomic<int> calls{0};
        std::atomic<bool> ok{false};
        // At the ZUDI driver's initial zoom correction of 100, a zoom of 0.01 becomes 1 camera
        // unit.
        const PanTilt target{12.0, -4.0, 0.01};
        driver->absoluteMove(
            &target, nullptr,
            [&](bool success) {
                // ok is written before calls, so a waiter that sees calls == 1 also sees the
                // outcome.
                ok = success;
                ++calls;
            },
            false);
        // The callback refers to locals of this loop pass, so the pass has to wait for it.
        EXPECT_TRUE(waitUntil([&] { return calls == 1; }));
        EXPECT_TRUE(ok);
    }
    // Names match case-sensitively; a wrong case finds nothing.
    EXPECT_EQ(plugIn("VAPIX"), nullptr);
    EXPECT_EQ(plugIn("Zudi-Bicom"), nullptr);
    EXPECT_TRUE(nowhereLogged(fake.password));
}

}  // namespace
