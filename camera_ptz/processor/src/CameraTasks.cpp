#include <camera_ptz/processor/CameraTasks.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include <camera_ptz/processor/CameraTaskQueue.h>
#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

namespace {

using WeakQueue = std::weak_ptr<CameraTaskQueue>;
using WeakDriver = std::weak_ptr<ControlInterface>;
using Answered = std::shared_ptr<std::atomic<bool>>;

// Queues a read of the position; nothing when the processor or the camera is gone.
void sendRead(const WeakQueue& weakQueue, const WeakDriver& weakDriver, const std::string& ip, int attempt) {
    const std::shared_ptr<CameraTaskQueue> queue = weakQueue.lock();
    const std::shared_ptr<ControlInterface> driver = weakDriver.lock();
    if (!queue || !driver) {
        return;
    }
    auto read = make<CameraGetAbsolutePosTask>();
    read->ip = ip;
    read->attempt = attempt;
    queue->send(std::move(read), readBackTime(*driver));
}

// The completion of a move: a successful move reads the position back.
ControlInterface::Done readBack(CameraTaskHost& host, const std::shared_ptr<ControlInterface>& driver,
                                const std::string& ip) {
    return [queue = WeakQueue(host.taskQueue()), weakDriver = WeakDriver(driver), ip](bool success) {
        if (success) {
            sendRead(queue, weakDriver, ip, 0);
        }
    };
}

// Clears the go-home block once: at the camera's answer or at the hold limit, whichever comes first.
bool release(const Answered& answered, const WeakDriver& weakDriver) {
    const std::shared_ptr<ControlInterface> driver = weakDriver.lock();
    if (answered->exchange(true) || !driver) {
        return false;
    }
    LogicalBlock::set(*driver, false);
    return true;
}

// Runs on the worker at the hold limit of a go-home move the camera has not answered.
struct GoHomeRelease : CameraTask {
    static constexpr const char* CLASS_NAME = "CameraGotoHomePosTask";
    void execute(CameraTaskHost&) override {
        if (release(answered, driver)) {
            LoggingManager::getInstance().getLogger(CLASS_NAME).warnStream()
                << "no answer to the home move of " << loggedText(ip) << " within "
                << CameraGotoHomePosTask::HOLD_LIMIT.count() << " s: camera released";
        }
    }
    Answered answered;
    WeakDriver driver;
};

// The task's driver, or the blocked report and empty.
template <class Task>
std::shared_ptr<ControlInterface> validated(const Task& task, CameraTaskHost& host) {
    std::shared_ptr<ControlInterface> driver = task.validateCamera(host);
    if (!driver) {
        task.reportBlocking(getClassName<Task>());
    }
    return driver;
}

}  // namespace

std::chrono::system_clock::time_point readBackTime(const ControlInterface& driver) {
    const auto now = std::chrono::system_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - driver.lastRequestTime());
    const auto interval = std::chrono::milliseconds(driver.requestIntervalMs());
    return now + std::max(std::chrono::milliseconds(0), interval - elapsed);
}

void CameraAbsoluteMoveTask::execute(CameraTaskHost& host) {
    if (const auto driver = validated(*this, host)) {
        driver->absoluteMove(&target, nullptr, readBack(host, driver, ip), true);
    }
}

void CameraRelativeMoveTask::execute(CameraTaskHost& host) {
    if (const auto driver = validated(*this, host)) {
        driver->relativeMove(&offset, nullptr, readBack(host, driver, ip));
    }
}

void CameraGeoMoveTask::execute(CameraTaskHost& host) {
    if (const auto driver = validated(*this, host)) {
        const bool sized = area.size() == 2;
        driver->geoMove(&target, nullptr, sized ? &area[0] : nullptr, sized ? &area[1] : nullptr,
                        readBack(host, driver, ip));
    }
}

void CameraGetAbsolutePosTask::execute(CameraTaskHost& host) {
    const auto driver = validated(*this, host);
    if (!driver) {
        return;
    }
    driver->readPosition([queue = WeakQueue(host.taskQueue()), weakDriver = WeakDriver(driver), ip = ip,
                          attempt = attempt](MoveStatus& panTilt, MoveStatus& zoom, const PanTilt&, const PanTilt&) {
        const std::shared_ptr<ControlInterface> camera = weakDriver.lock();
        if (!camera || attempt >= MAX_REPEATS) {
            return;
        }
        if (camera->ignoreIdleState() || panTilt == MOVING || zoom == MOVING) {
            sendRead(queue, weakDriver, ip, attempt + 1);
        }
    });
}

void CameraGotoHomePosTask::execute(CameraTaskHost& host) {
    driver = validated(*this, host);
    if (!driver) {
        return;
    }
    const WeakQueue weakQueue = host.taskQueue();
    const WeakDriver weakDriver = driver;
    const Answered answered = std::make_shared<std::atomic<bool>>(false);
    LogicalBlock::set(*driver, true);
    if (const auto queue = weakQueue.lock()) {
        auto limit = make<GoHomeRelease>();
        limit->ip = ip;
        limit->answered = answered;
        limit->driver = weakDriver;
        queue->send(std::move(limit), std::chrono::system_clock::now() + HOLD_LIMIT);
    }
    driver->ptzInfoInvalidate();
    driver->gotoHomePosition([weakQueue, weakDriver, answered, ip = ip](bool success) {
        if (release(answered, weakDriver) && success) {
            sendRead(weakQueue, weakDriver, ip, 0);
        }
    });
}

void CameraSetHomePosTask::execute(CameraTaskHost& host) {
    // Taken without the validation: a go-home move in flight does not hold back the set-home.
    const std::shared_ptr<ControlInterface> driver = host.getCamera(ip);
    if (!driver) {
        reportBlocking(getClassName<CameraSetHomePosTask>());
        return;
    }
    driver->setHomePosition([queue = WeakQueue(host.taskQueue()), save = host.configUpdateCallback()](bool) {
        if (queue.lock() && save) {
            save();
        }
    });
}

void PellinPointCameraTask::execute(CameraTaskHost& host) {
    if (const auto driver = validated(*this, host)) {
        driver->ptzInfoInvalidate();
        driver->pointCamera(
            *this, [](bool) {}, false);
    }
}

}  // namespace ptz_camera
