#pragma once

// The activation run of a set of cameras: each camera's activation (at most two attempts) on a task
// of its own, a bounded wait for all of them, and the cameras that did not start shut down.
//
// Threading: runs on the caller's thread and holds no lock; the activations run on their own
// threads (std::async), concurrently. The caller must not hold the processor lock while it runs.
// Failure mode: an empty set throws std::runtime_error("No cameras to activate provided"); an
// activation that ends with an exception is handed back as failure (the others still counted);
// a camera that never answers holds the run for passes × passWait and is then shut down, its
// activation handed back still running (its future waits for it when destroyed).

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <camera_ptz/camera/ControlInterface.h>

namespace ptz_camera {

using CameraMap = std::map<std::string, std::shared_ptr<ControlInterface>>;

struct ActivationRun {
    /// Cameras started after the run.
    std::size_t started = 0;
    /// Addresses of the cameras that did not start and were shut down, in address order.
    std::vector<std::string> shutDown;
    /// Activations still running when the run stopped waiting.
    std::vector<std::future<bool>> running;
    /// The first exception an activation ended with, if any.
    std::exception_ptr failure;
};

/// stop, when given, is asked before each pass: true ends the waiting early (the owner is closing),
/// and the run goes on as if the passes were over.
ActivationRun activateCameras(const CameraMap& cameras, int passes = 100,
                              std::chrono::milliseconds passWait = std::chrono::milliseconds(100),
                              const std::function<bool()>& stop = std::function<bool()>());

}  // namespace ptz_camera
