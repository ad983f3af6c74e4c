#include <camera_ptz/processor/CameraTask.h>

namespace ptz_camera {

CameraTask::~CameraTask() = default;

}  // namespace ptz_camera
