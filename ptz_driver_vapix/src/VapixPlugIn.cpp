/*
 * Gives the driver its lookup name and makes a new ControlVapix for each configuration passed to
 * create.
 */
#include <ptz_driver_vapix/VapixPlugIn.h>

#include <ptz_driver_vapix/ControlVapix.h>

namespace ptz_camera {

VapixPlugIn::~VapixPlugIn() = default;

std::string VapixPlugIn::name() const { return "vapix"; }

std::shared_ptr<ControlInterface> VapixPlugIn::create(const CameraConfig& config) {
    return std::make_shared<ControlVapix>(config);
}

}  // namespace ptz_camera
