/*
 * Gives ExecuteInterface its defaulted destructor, defined out of line here.
 */
#include <camera_ptz/processor/ExecuteInterface.h>

namespace ptz_camera {

ExecuteInterface::~ExecuteInterface() = default;

}  // namespace ptz_camera
