#pragma once

// The family interface of the PTZ driver plug-ins: a plug-in object of the group "PTZ" whose name is
// the camera type it drives and which creates one driver per camera.
//
// Threading: the exported object holds no data; create may run on any thread.
// Failure mode: create returns an empty pointer when it can make no driver.

#include <memory>
#include <string>

#include <camera_ptz/camera/CameraConfig.h>
#include <plugin_manager/Plugin.h>

namespace ptz_camera {

class ControlInterface;

class PtzPlugIn : public varnello::Plugin {
public:
    ~PtzPlugIn() override;
    /// "PTZ".
    std::string group() const override;
    /// A driver for the camera, owned by the shared pointer (the HTTP drivers need that ownership).
    virtual std::shared_ptr<ControlInterface> create(const CameraConfig& config) = 0;
};

}  // namespace ptz_camera
