#pragma once

// The timed executor: the cameras rotate among the most recent trackables that entered a PTZ zone
// (the rotation ring). A thread of its own reassigns every camera each period, first choice to the
// trackables that went without a camera in the previous one; between periods every trackable update
// keeps the following cameras pointed, records the start and stop events in the ring and hands the
// free cameras to the ring's trackables when something changed.
//
// Threading. process, deletions, assignCameras, reset and start run with the processor lock held
// by the caller; the ring is touched only there and by reset and the destructor once the thread has
// ended, so the destructor may also run without the processor lock (the processor destroys its
// logic outside it), the thread's period then finishing before the ring goes. The timing lock guards the
// running flag and the thread's wait and is never held while the thread calls into the processor.
// The thread's periodic call takes the processor lock by a try loop that gives up once a stop is
// pending (ControlHost::assignCameras), so reset, start, the destructor and stop, called with the
// processor lock held, never wait on a thread that waits for that lock.
// Failure mode: an invalid timing fails the constructor with its validation error (no thread
// started); an exception out of a period is logged and the thread goes on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <camera_ptz/processor/ControlExecution.h>
#include <camera_ptz/processor/ExecuteInterface.h>
#include <camera_ptz/processor/RotationRing.h>
#include <pellin/rules_events/CameraTiming.h>

namespace ptz_camera {

class CameraTimingControl : public ControlExecution, public ExecuteInterface {
public:
    using TrackableID = varnello::pellin::TrackableID;

    /// Validates the timing, then starts the thread; its first period ends one period from now.
    /// The period is the timing's interval unless one is given (a test's own).
    CameraTimingControl(ProcessorControl* control, const varnello::pellin::CameraTiming& timing,
                        std::chrono::milliseconds period = std::chrono::milliseconds::zero());
    CameraTimingControl(const CameraTimingControl&) = delete;
    CameraTimingControl& operator=(const CameraTimingControl&) = delete;
    /// Stops and joins the thread, then empties the ring.
    ~CameraTimingControl() override;

    void process() override;
    /// Inserts (true) or erases each id with 10 ms pauses, logging the ring's size.
    void test(const std::vector<TrackableID>& ids, bool insert) override;
    /// The period: releases every automatic camera, then hands them out by rank.
    void assignCameras() override;
    void deletions(const std::vector<TrackableID>& ids) override;
    /// Stops and joins the thread, then empties the ring (the cursor keeps its value).
    void reset() override;
    /// Starts the thread unless one runs.
    void start() override;
    /// Stops the thread and waits for it.
    void stop();

    void insert(TrackableID id) { ring_.insert(id); }
    void erase(TrackableID id) { ring_.erase(id); }
    const RotationRing& ring() const { return ring_; }
    bool running() const { return running_; }

private:
    void assign();
    void assignCamerasOptimal(bool advance);

    bool changed_ = false;
    varnello::pellin::CameraTiming timing_;
    std::chrono::milliseconds period_;
    RotationRing ring_;
    std::mutex timingMutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace ptz_camera
