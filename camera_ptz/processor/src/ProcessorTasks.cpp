// The processor's side of the camera-task worker (CameraTaskQueue.h): queuing, the worker's start
// and stop, one task's run, the delayed tasks handed to the control logic, and the idle cameras'
// return home. The processor lock may be held while the worker lock is taken, never the reverse.

#include <camera_ptz/processor/Processor.h>

#include <utility>

#include <camera_ptz/processor/CameraTaskQueue.h>
#include <camera_ptz/processor/CameraTasks.h>

namespace ptz_camera {

namespace {

constexpr std::chrono::milliseconds ALL_HOME_DELAY{3000};

}  // namespace

bool Processor::sendCameraTask(std::unique_ptr<CameraTask> task, TimePoint when) {
    return tasks_ && tasks_->send(std::move(task), when);
}

void Processor::startWorker() {
    if (tasks_ && !closing()) {
        tasks_->start();
    }
}

void Processor::stopWorker() {
    if (tasks_) {
        tasks_->stop();
    }
}

void Processor::taskProcess(CameraTask* task) {
    if (task == nullptr) {
        getLogger().warnStream() << "PTZ Task Processor: unhandled request";
        return;
    }
    task->execute(*this);
}

std::size_t Processor::taskQueueLength() const { return tasks_ ? tasks_->length() : 0; }

void Processor::pulse(std::unique_ptr<CameraTask> task) {
    // On the worker. The processor lock is held so that the destructor cannot drop the logic under
    // a running pulse; the logic's pulse only reads the active cameras (the same lock again) and
    // queues (the worker lock, which may be taken under the processor lock).
    const Lock lock(mutex_);
    if (logic_) {
        logic_->pulse(std::move(task));
    }
}

void Processor::driveUnassignedHome(const std::shared_ptr<ControlInterface>& camera,
                                    boost::optional<std::chrono::milliseconds> delay) {
    const Lock lock(mutex_);
    if (!camera || !camera->isStarted() || camera->trackableId() != varnello::pellin::TrackableID(0)) {
        return;
    }
    if (!camera->isIdleHomePositionEnabled()) {
        getLogger().debugStream() << "Moving the idle camera to home position is disabled";
        return;
    }
    auto home = make<CameraGotoHomePosTask>();
    home->ip = camera->config().ip;
    const TimePoint now = options_.clock();
    if (delay) {
        if (tasks_) {
            tasks_->sendDelayed(std::move(home), now + *delay);
        }
        return;
    }
    sendCameraTask(std::move(home), now);
}

void Processor::driveAllUnassignedHome() {
    const Lock lock(mutex_);
    for (const auto& camera : cameras_) {
        driveUnassignedHome(camera.second, ALL_HOME_DELAY);
    }
}

}  // namespace ptz_camera
