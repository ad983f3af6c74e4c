#pragma once

// The camera task kinds: the moves (whose completions read the position back), the position read
// (repeated while the camera moves, at most three more times), the go-home and set-home moves and
// the slew-to-cue point. Plain values until run; see CameraTask.h for the threading rule.

#include <chrono>
#include <memory>
#include <vector>

#include <camera_ptz/camera/ControlInterface.h>
#include <camera_ptz/camera/PointCameraTask.h>
#include <camera_ptz/processor/CameraTask.h>

namespace ptz_camera {

struct CameraAbsoluteMoveTask : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraAbsoluteMoveTask";
    void execute(CameraTaskHost& host) override;
    PanTilt target{0.0, 0.0, 1.0};
};

struct CameraRelativeMoveTask : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraRelativeMoveTask";
    void execute(CameraTaskHost& host) override;
    PanTilt offset{0.0, 0.0, 1.0};
};

struct CameraGeoMoveTask : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraGeoMoveTask";
    void execute(CameraTaskHost& host) override;
    PanTilt target{0.0, 0.0, 1.0};
    /// The area's height and width, used only when exactly two numbers are given.
    std::vector<float> area;
};

struct CameraGetAbsolutePosTask : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraGetAbsolutePosTask";
    /// How many reads of the position came before this one since the move.
    static constexpr int MAX_REPEATS = 3;
    void execute(CameraTaskHost& host) override;
    int attempt = 0;
};

/// Holds the camera's logical block from the request until the camera answers; a camera that never
/// answers is released after HOLD_LIMIT by a release task, so it is not blocked for ever.
struct CameraGotoHomePosTask : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraGotoHomePosTask";
    static constexpr std::chrono::seconds HOLD_LIMIT{10};
    void execute(CameraTaskHost& host) override;
    std::shared_ptr<ControlInterface> driver;
};

struct CameraSetHomePosTask : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraSetHomePosTask";
    void execute(CameraTaskHost& host) override;
};

struct PellinPointCameraTask : PellinPointCameraTaskData, CameraTask {
    static constexpr const char* CLASS_NAME = "PellinPointCameraTask";
    explicit PellinPointCameraTask(bool flag = false) : flag(flag) {}
    void execute(CameraTaskHost& host) override;
    bool flag;
};

/// When a read-back of the driver's position may be sent: now, or later when the camera model's
/// request interval has not passed since the driver's last request.
std::chrono::system_clock::time_point readBackTime(const ControlInterface& driver);

}  // namespace ptz_camera
