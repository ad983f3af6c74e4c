// The processor's real control logic. A camera timing stored in the settings that cannot be used
// (out of range, unreadable) must not leave the processor without logic: it is logged and the
// event-driven executor used; the next valid timing of the rules replaces it.

#include <camera_ptz/processor/Processor.h>

#include <exception>

#include <camera_ptz/processor/ProcessorControl.h>
#include <camera_ptz/processor/ProcessorLogger.h>

namespace ptz_camera {

std::unique_ptr<ProcessorControlLogicInterface> makeProcessorControl(ControlHost& host,
                                                                     varnello::SettingsManager& settings) {
    try {
        return std::make_unique<ProcessorControl>(host, settings);
    } catch (const std::exception& error) {
        processorLogger().warnStream() << "Stored camera timing not used, event-driven camera control instead: "
                                       << error.what();
    }
    return std::make_unique<ProcessorControl>(host);
}

}  // namespace ptz_camera
