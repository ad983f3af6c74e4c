/*
 * Emits the destructor of the control logic interface in this one unit.
 */
#include <camera_ptz/processor/ProcessorControlLogicInterface.h>

namespace ptz_camera {

ProcessorControlLogicInterface::~ProcessorControlLogicInterface() = default;

}  // namespace ptz_camera
