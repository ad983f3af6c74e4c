#pragma once

// The plug-in object of the test-only fake driver library: group "PTZ", name "fake". It keeps a weak
// reference to every driver it made, so a test reaches the drivers a processor created.
//
// Threading: create and drivers may run on any thread (one mutex guards the list).
// Failure mode: a driver already destroyed is left out of drivers().

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <camera_ptz/camera/PtzPlugIn.h>

namespace ptz_test {

class FakePtzDriver;

class FakePtzPlugIn : public ptz_camera::PtzPlugIn {
public:
    ~FakePtzPlugIn() override;
    std::string name() const override;
    std::shared_ptr<ptz_camera::ControlInterface> create(const ptz_camera::CameraConfig& config) override;

    /// The living drivers for the address ip (every living driver for an empty ip), oldest first.
    std::vector<std::shared_ptr<FakePtzDriver>> drivers(const std::string& ip = std::string());

    /// The folder of the test-only plug-ins: test_plugins/ beside the server's library folder.
    static std::string folder();
    /// Loads the fake module from folder() into the plug-in manager, which from then on gives it
    /// for the name "fake" (the driver factory's search of the library folder finds it no other
    /// way); null, logged by the manager, when it cannot be loaded. Called once when a program
    /// loads this library; again at any time, it gives the plug-in already loaded.
    static FakePtzPlugIn* registerPlugIn();

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<FakePtzDriver>> made_;
};

}  // namespace ptz_test
