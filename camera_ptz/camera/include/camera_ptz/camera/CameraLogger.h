#pragma once

// The process-wide PTZ camera logger "PTZ Camera", through which the camera record, its loader, the
// driver base and the slew-to-cue computation log. Created on first use (thread-safe); any thread.

#include <logging_manager/LoggedComponent.h>

namespace ptz_camera {

class CameraLogger : public LoggedComponent {
public:
    CameraLogger();
    CameraLogger(const CameraLogger& other) = default;
    CameraLogger(CameraLogger&& other) = default;
    CameraLogger& operator=(const CameraLogger& other) = default;
    CameraLogger& operator=(CameraLogger&& other) = default;
    ~CameraLogger() override;

    static CameraLogger& instance();
};

const Logger& ptzLogger();

}  // namespace ptz_camera
