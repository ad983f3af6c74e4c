#pragma once

// The camera-task worker: an immediate queue of tasks run one at a time on the worker's thread when
// they fall due, and a delayed queue whose tasks are handed to a pulse function when they fall due
// (the control logic decides about them). Both queues are ordered by due time; a task queued at the
// same time as others runs after them.
//
// Threading: send, sendDelayed, start, stop, length and wake may be called from any thread but the
// worker's own (start and stop from a task or pulse would wait on themselves). One worker lock
// guards the queues, the running flag and the thread; it is never held while a task or the pulse
// runs, so a task may queue further tasks. The worker sleeps until the earliest due time of either
// queue, a new task or a stop, and never spins. A task completion that arrives after the queue is
// gone reaches nothing: the queue is owned by a shared pointer and completions hold it weakly.
// Failure mode: a task sent while the worker is stopped is refused (send returns false, the task is
// destroyed, a warning names it); an exception out of a task or the pulse is logged and the worker
// goes on.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <camera_ptz/processor/CameraTask.h>

namespace ptz_camera {

class CameraTaskQueue {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;
    using Run = std::function<void(CameraTask& task)>;
    using Pulse = std::function<void(std::unique_ptr<CameraTask> task)>;

    /// run executes an immediate task; pulse takes a delayed task that fell due. The clock decides
    /// what is due (a test's own clock then calls wake after it moves).
    CameraTaskQueue(Run run, Pulse pulse, Clock clock = &std::chrono::system_clock::now);
    CameraTaskQueue(const CameraTaskQueue&) = delete;
    CameraTaskQueue& operator=(const CameraTaskQueue&) = delete;
    /// Stops the worker.
    ~CameraTaskQueue();

    /// Queues the task at when while the worker runs; otherwise the warning "Task Processor not
    /// running or shutting down [sendCameraTask]" on the logger "PTZ", the task is destroyed and the
    /// result is false.
    bool send(std::unique_ptr<CameraTask> task, TimePoint when);
    /// Queues the task in the delayed queue at when, running or not.
    void sendDelayed(std::unique_ptr<CameraTask> task, TimePoint when);
    /// Starts the worker; does nothing while it runs.
    void start();
    /// Stops the worker and waits for it: the immediate tasks are destroyed without running, the
    /// delayed ones stay. Does nothing while it is stopped.
    void stop();
    bool running() const;
    std::size_t length() const;
    std::size_t delayedLength() const;
    /// Makes the worker look at the clock again.
    void wake();

private:
    using Queue = std::multimap<TimePoint, std::unique_ptr<CameraTask>>;
    struct DueTasks;

    void workerLoop(std::uint64_t generation);
    DueTasks takeDue(TimePoint now);
    void waitForWork(std::unique_lock<std::mutex>& lock, TimePoint now);
    void runDue(DueTasks& due);

    Run run_;
    Pulse pulse_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::thread worker_;
    Queue immediate_;
    Queue delayed_;
};

}  // namespace ptz_camera
