#pragma once

// The one check both sensor managers make before they take a recorder.

#include <logging_manager/Logger.h>

namespace varnello {
namespace sensor_manager {

/// False (with its error line) before the settings are loaded or when a recorder is set already.
inline bool recorderAccepted(const Logger& logger, bool settingsLoaded, bool recorderSet) {
    if (!settingsLoaded) {
        logger.error("Cannot log raw data, settings not loaded.");
        return false;
    }
    if (recorderSet) {
        logger.error("Cannot log raw data, sensor manager recorder already set.");
        return false;
    }
    return true;
}

}  // namespace sensor_manager
}  // namespace varnello
