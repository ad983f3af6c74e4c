/*
 * Names the driver and builds a new ControlZudi, as a ControlInterface, from each camera
 * configuration given to create.
 */
#include <ptz_driver_zudi/ZudiPlugIn.h>

#include <ptz_driver_zudi/ControlZudi.h>

namespace ptz_camera {

ZudiPlugIn::~ZudiPlugIn() = default;

std::string ZudiPlugIn::name() const { return "zudi-bicom"; }

std::shared_ptr<ControlInterface> ZudiPlugIn::create(const CameraConfig& config) {
    return std::make_shared<ControlZudi>(config);
}

}  // namespace ptz_camera
