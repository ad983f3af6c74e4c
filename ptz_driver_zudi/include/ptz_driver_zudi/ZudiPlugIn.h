#pragma once

// The plug-in object of the ZUDI driver library: group "PTZ", name "zudi-bicom".
//
// Threading: holds no data. Failure mode: create throws only when memory runs out.

#include <camera_ptz/camera/PtzPlugIn.h>

namespace ptz_camera {

class ZudiPlugIn : public PtzPlugIn {
public:
    ~ZudiPlugIn() override;
    std::string name() const override;
    std::shared_ptr<ControlInterface> create(const CameraConfig& config) override;
};

}  // namespace ptz_camera
