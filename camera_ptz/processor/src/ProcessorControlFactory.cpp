// The processor's real control logic. A stored camera timing that cannot be used must not leave
// the processor without logic: the settings reader refuses one out of range or unreadable, and an
// executor that still fails (its thread cannot start) is logged and the event-driven one used; the
// next valid timing of the rules replaces it.

#include <camera_ptz/processor/Processor.h>

#include <exception>

#include <camera_ptz/processor/ProcessorControl.h>
#include <camera_ptz/processor/ProcessorLogger.h>

namespace ptz_camera {

std::unique_ptr<ProcessorControlLogicInterface> makeProcessorControl(ControlHost& host,
                                                                     const varnello::pellin::CameraTiming& timing) {
    try {
        return std::make_unique<ProcessorControl>(host, timing);
    } catch (const std::exception& error) {
        processorLogger().warnStream() << "Stored camera timing not used, event-driven camera control instead: "
                                       << error.what();
    }
    return std::make_unique<ProcessorControl>(host);
}

}  // namespace ptz_camera
