#pragma once

// The base of every camera task: one operation on the camera of an address, run by the task worker,
// and what a task needs of its processor (CameraTaskHost).
//
// Threading: a task is made on one thread, queued, and run and destroyed on the worker's thread;
// it is never shared. Its completions run on the driver's thread and hold nothing of the task or
// the host: the driver by a shared pointer, the task queue by a weak one, so an answer that arrives
// after the processor is gone does nothing.
// Failure mode: a task whose camera is not in the set, or is blocked by a go-home move, logs
// " blocked!" on the logger of its kind and sends nothing.

#include <functional>
#include <memory>
#include <string>

namespace ptz_camera {

class CameraTaskQueue;
class ControlInterface;

/// The processor as its tasks see it.
class CameraTaskHost {
public:
    virtual ~CameraTaskHost();
    /// The driver of ip, or empty (logged) when the set has none.
    virtual std::shared_ptr<ControlInterface> getCamera(const std::string& ip) = 0;
    /// The queue the tasks' completions send their follow-up tasks to.
    virtual std::shared_ptr<CameraTaskQueue> taskQueue() = 0;
    /// A copy of the configuration-update callback (empty when there is none).
    virtual std::function<void()> configUpdateCallback() = 0;
};

/// Sets and clears a driver's logical block, which refuses every other task of the camera.
class LogicalBlock {
public:
    static void set(ControlInterface& driver, bool block);
};

struct CameraTask {
    virtual ~CameraTask();
    /// Runs the operation on the camera of ip.
    virtual void execute(CameraTaskHost& host) = 0;

    /// The driver of ip, empty when there is none or when its logical block is set.
    std::shared_ptr<ControlInterface> validateCamera(CameraTaskHost& host) const;
    /// The warning " blocked!" on the logger loggerName.
    void reportBlocking(const std::string& loggerName) const;
    /// Calls the host's configuration-update callback when there is one.
    static void saveCameraConfig(CameraTaskHost& host);

    std::string ip;
};

/// A new task of the kind with its initial values.
template <class Task, class... Args>
std::unique_ptr<Task> make(Args&&... args) {
    return std::make_unique<Task>(std::forward<Args>(args)...);
}

/// The kind's class name without namespace: the logger name of its blocked report.
template <class Task>
std::string getClassName() {
    return Task::CLASS_NAME;
}

}  // namespace ptz_camera
