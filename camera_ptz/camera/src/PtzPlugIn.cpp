/*
 * Reports the plug-in's group, "PTZ", and defines its defaulted destructor.
 */
#include <camera_ptz/camera/PtzPlugIn.h>

namespace ptz_camera {

PtzPlugIn::~PtzPlugIn() = default;

std::string PtzPlugIn::group() const { return "PTZ"; }

}  // namespace ptz_camera
