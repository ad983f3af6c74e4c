#pragma once

// The plug-in object of the VAPIX driver library: group "PTZ", name "vapix".
//
// Threading: holds no data. Failure mode: create throws only when memory runs out.

#include <camera_ptz/camera/PtzPlugIn.h>

namespace ptz_camera {

class VapixPlugIn : public PtzPlugIn {
public:
    ~VapixPlugIn() override;
    std::string name() const override;
    std::shared_ptr<ControlInterface> create(const CameraConfig& config) override;
};

}  // namespace ptz_camera
