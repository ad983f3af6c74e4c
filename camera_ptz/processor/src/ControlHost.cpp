#include <camera_ptz/processor/ControlHost.h>

namespace ptz_camera {

ControlHost::~ControlHost() = default;

}  // namespace ptz_camera
