#pragma once

// What the PTZ control logic needs of its processor: the camera set's views, the control switch,
// the manual-follow release, the idle cameras' return home, the task worker, and the timing
// thread's periodic reassignment.
//
// Threading. The processor lock is one recursive mutex. Every call of the logic into its host but
// sendCameraTask and assignCameras comes from inside a logic operation that the processor already
// runs under that lock, so those calls take it again on the same thread; pulse (on the worker
// thread, without the processor lock) reaches only activeCameras and sendCameraTask. sendCameraTask
// takes only the worker lock. assignCameras is the one call from a thread of the logic's own (the
// timing thread): it must never wait for the processor lock unconditionally, because reset,
// createExecutor, setControlEnabled and the processor's destruction stop that thread while they
// hold the lock; it takes the lock by a try loop (lockUnlessGivenUp) and gives up once the
// thread's stop is pending.
// Failure mode: none of these throws; a refused task is reported by sendCameraTask's result.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <camera_ptz/camera/ControlInterface.h>
#include <camera_ptz/processor/CameraTask.h>

namespace ptz_camera {

class ControlHost {
public:
    /// Cameras by IP, in ascending byte order of the IP text.
    using Cameras = std::map<std::string, std::shared_ptr<ControlInterface>>;
    using TimePoint = std::chrono::system_clock::time_point;
    /// True once the caller is to stop waiting (its thread's stop is pending).
    using GiveUp = std::function<bool()>;

    virtual ~ControlHost();

    /// A copy of the cameras that are active (automatic control) and started; processor lock.
    virtual Cameras activeCameras() = 0;
    /// Some camera is started and followed by hand (not active); processor lock.
    virtual bool hasInactiveCamera() = 0;
    /// Some camera is started and follows no trackable; processor lock.
    virtual bool hasUnassignedCamera() = 0;
    /// The control-enabled flag; processor lock.
    virtual bool getControlEnabled() = 0;
    /// Releases every camera followed by hand through the logic's unassignCamera, which makes it
    /// active again; no return home is sent. Processor lock.
    virtual void stopFollowingAll() = 0;
    /// Queues a delayed return home (3 s) for every started camera that follows no trackable;
    /// processor lock, then the worker lock.
    virtual void driveAllUnassignedHome() = 0;
    /// Queues the task on the worker at when; false (the task destroyed, a warning logged) while
    /// the worker is stopped. Worker lock only; any thread.
    virtual bool sendCameraTask(std::unique_ptr<CameraTask> task, TimePoint when) = 0;
    /// The timing thread's period: takes the processor lock by lockUnlessGivenUp and, holding it,
    /// calls the logic's assignCameras. False, with nothing done, when giveUp answered true before
    /// the lock was taken.
    virtual bool assignCameras(const GiveUp& giveUp) = 0;
};

/// How often lockUnlessGivenUp asks for the lock and its giving up.
constexpr std::chrono::milliseconds LOCK_RETRY_STEP{2};

/// Takes the mutex by a try loop that asks giveUp before each attempt and sleeps step between
/// attempts; an unlocked (unowning) lock when giveUp answered true first. Any thread.
template <class Mutex>
std::unique_lock<Mutex> lockUnlessGivenUp(Mutex& mutex, const ControlHost::GiveUp& giveUp,
                                          std::chrono::milliseconds step = LOCK_RETRY_STEP) {
    std::unique_lock<Mutex> lock(mutex, std::defer_lock);
    while (!giveUp()) {
        if (lock.try_lock()) {
            return lock;
        }
        std::this_thread::sleep_for(step);
    }
    return lock;
}

}  // namespace ptz_camera
