#include <camera_ptz/processor/CameraTaskQueue.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include <camera_ptz/processor/ProcessorLogger.h>
#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

namespace {

// The longest sleep of an idle worker: it then looks at the clock again.
constexpr std::chrono::seconds IDLE_WAIT{3};

// Runs one step of the worker; what escapes is logged and the worker goes on.
template <class Step>
void guarded(Step&& step) {
    try {
        step();
    } catch (const std::runtime_error& error) {
        processorLogger().warnStream() << "ptz_camera::Processor::eventProcess() " << error.what();
    } catch (...) {
        processorLogger().warnStream() << "ptz_camera::Processor::eventProcess() unknown exception";
    }
}

}  // namespace

struct CameraTaskQueue::DueTasks {
    bool hasImmediate = false;
    std::unique_ptr<CameraTask> immediate;
    std::vector<std::unique_ptr<CameraTask>> delayed;
};

CameraTaskQueue::CameraTaskQueue(Run run, Pulse pulse, Clock clock)
    : run_(std::move(run)), pulse_(std::move(pulse)), clock_(std::move(clock)) {}

CameraTaskQueue::~CameraTaskQueue() { stop(); }

bool CameraTaskQueue::send(std::unique_ptr<CameraTask> task, TimePoint when) {
    bool queued = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            immediate_.emplace(when, std::move(task));
            queued = true;
        }
    }
    if (!queued) {
        LoggingManager::getInstance().getLogger("PTZ").warnStream()
            << "Task Processor not running or shutting down [sendCameraTask]";
        return false;
    }
    changed_.notify_all();
    return true;
}

void CameraTaskQueue::sendDelayed(std::unique_ptr<CameraTask> task, TimePoint when) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        delayed_.emplace(when, std::move(task));
    }
    changed_.notify_all();
}

void CameraTaskQueue::start() {
    std::thread finished;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            return;
        }
        // A worker of an earlier run that a stop has not joined yet ends on its own generation.
        finished = std::move(worker_);
        running_ = true;
        worker_ = std::thread(&CameraTaskQueue::workerLoop, this, ++generation_);
    }
    if (finished.joinable()) {
        finished.join();
    }
    processorLogger().debugStream() << "ptz_camera::Processor::startWorker() thread started";
}

void CameraTaskQueue::stop() {
    std::thread worker;
    Queue dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) {
            return;
        }
        running_ = false;
        dropped.swap(immediate_);
        worker = std::move(worker_);
    }
    changed_.notify_all();
    dropped.clear();
    if (worker.joinable()) {
        worker.join();
    }
    processorLogger().debugStream() << "ptz_camera::Processor::stopWorker() thread finished";
}

bool CameraTaskQueue::running() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

std::size_t CameraTaskQueue::length() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return immediate_.size();
}

std::size_t CameraTaskQueue::delayedLength() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return delayed_.size();
}

void CameraTaskQueue::wake() {
    { const std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

void CameraTaskQueue::workerLoop(std::uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_ && generation_ == generation) {
        const TimePoint now = clock_();
        DueTasks due = takeDue(now);
        if (!due.hasImmediate && due.delayed.empty()) {
            waitForWork(lock, now);
            continue;
        }
        lock.unlock();
        runDue(due);
        lock.lock();
    }
    lock.unlock();
    processorLogger().debugStream() << "ptz_camera::Processor::eventProcess() quit";
}

CameraTaskQueue::DueTasks CameraTaskQueue::takeDue(TimePoint now) {
    DueTasks due;
    if (!immediate_.empty() && immediate_.begin()->first <= now) {
        due.hasImmediate = true;
        due.immediate = std::move(immediate_.begin()->second);
        immediate_.erase(immediate_.begin());
    }
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        due.delayed.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
    return due;
}

void CameraTaskQueue::waitForWork(std::unique_lock<std::mutex>& lock, TimePoint now) {
    // Until the earliest due time of either queue, at most the idle wait; a send, a stop or a wake
    // ends it earlier. The lock is held from the look at the queues to the wait, so no change is missed.
    std::chrono::nanoseconds wait = IDLE_WAIT;
    for (const Queue* queue : {&immediate_, &delayed_}) {
        if (!queue->empty()) {
            wait = std::min<std::chrono::nanoseconds>(wait, queue->begin()->first - now);
        }
    }
    changed_.wait_for(lock, std::max(wait, std::chrono::nanoseconds(0)));
}

void CameraTaskQueue::runDue(DueTasks& due) {
    if (due.hasImmediate) {
        guarded([&] {
            if (!due.immediate) {
                processorLogger().warnStream() << "PTZ Task Processor: unhandled request";
                return;
            }
            run_(*due.immediate);
        });
        guarded([&] { due.immediate.reset(); });
    }
    for (std::unique_ptr<CameraTask>& task : due.delayed) {
        guarded([&] { pulse_(std::move(task)); });
    }
}

}  // namespace ptz_camera
