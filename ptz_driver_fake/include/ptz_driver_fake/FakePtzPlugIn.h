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

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<FakePtzDriver>> made_;
};

}  // namespace ptz_test
