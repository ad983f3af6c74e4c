#include <camera_ptz/processor/CameraTimingControl.h>

#include <exception>
#include <string>

#include <camera_ptz/processor/ProcessorControl.h>

namespace ptz_camera {

using varnello::pellin::CameraFollow;

namespace {

// The diagnostic's pause between two ring changes.
constexpr std::chrono::milliseconds TEST_PAUSE{10};

// The timing once it validated: the ring's capacity is allocated up front, so an unchecked size
// must never reach it.
const varnello::pellin::CameraTiming& validated(const varnello::pellin::CameraTiming& timing) {
    timing.validate();
    return timing;
}

}  // namespace

CameraTimingControl::CameraTimingControl(ProcessorControl* control, const varnello::pellin::CameraTiming& timing,
                                         std::chrono::milliseconds period)
    : ControlExecution(control), timing_(validated(timing)),
      period_(period > std::chrono::milliseconds::zero() ? period : std::chrono::seconds(timing.interval)),
      ring_(timing_.bufferSize) {
    running_ = true;
    thread_ = std::thread(&CameraTimingControl::assign, this);
}

CameraTimingControl::~CameraTimingControl() { reset(); }

void CameraTimingControl::stop() {
    {
        const std::lock_guard<std::mutex> lock(timingMutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void CameraTimingControl::start() {
    const std::lock_guard<std::mutex> lock(timingMutex_);
    if (thread_.joinable()) {
        return;
    }
    running_ = true;
    thread_ = std::thread(&CameraTimingControl::assign, this);
}

void CameraTimingControl::reset() {
    // The thread ends first: a period under way holds the processor lock, not this one, while it
    // reads the ring, and the logic's destructor resets without the processor lock.
    stop();
    const std::lock_guard<std::mutex> lock(timingMutex_);
    ring_.clear();
    changed_ = false;
}

void CameraTimingControl::assign() {
    std::unique_lock<std::mutex> lock(timingMutex_);
    while (control_) {
        const auto deadline = std::chrono::steady_clock::now() + period_;
        if (!running_) {
            return;
        }
        wake_.wait_until(lock, deadline, [this] { return !running_; });
        if (!running_) {
            return;
        }
        lock.unlock();
        try {
            control_->host().assignCameras([this] { return !running_; });
        } catch (const std::exception& e) {
            control_->getLogger().warnStream() << "Camera timing period failed: " << e.what();
        }
        lock.lock();
    }
}

void CameraTimingControl::process() {
    if (!control_) {
        return;
    }
    ProcessorControl& control = *control_;
    changed_ = control.driveFollowing(false) || changed_;
    for (const CameraZoneViolation& violation : control.violations()) {
        switch (violation.follow) {
        case CameraFollow::Start:
        case CameraFollow::TakeOver:
            ring_.insert(violation.trackable);
            changed_ = changed_ || control.host().hasUnassignedCamera();
            break;
        case CameraFollow::Stop:
            ring_.erase(violation.trackable);
            changed_ = control.unassignCamera(violation.trackable) || changed_;
            break;
        }
    }
    if (changed_) {
        assignCamerasOptimal(false);
    }
    control.endPass();
}

void CameraTimingControl::deletions(const std::vector<TrackableID>& ids) {
    if (!control_) {
        return;
    }
    for (const TrackableID id : ids) {
        changed_ = control_->unassignCamera(id) || changed_;
        ring_.erase(id);
    }
}

void CameraTimingControl::assignCameras() {
    if (!control_) {
        return;
    }
    control_->unassignCameras();
    assignCamerasOptimal(true);
}

void CameraTimingControl::assignCamerasOptimal(bool advance) {
    const std::vector<TrackableID> ranked = ring_.ranked();
    const auto n = static_cast<int>(ranked.size());
    std::vector<AssignmentCandidate> candidates;
    std::vector<std::size_t> ranks;
    candidates.reserve(ranked.size());
    ranks.reserve(ranked.size());
    const TrackableStates& states = control_->stateTable();
    for (std::size_t rank = 0; rank < ranked.size(); ++rank) {
        const auto state = states.find(ranked[rank]);
        if (control_->assignmentTable().count(ranked[rank]) != 0 || state == states.end()) {
            continue;
        }
        candidates.push_back({ranked[rank], state->second, n - static_cast<int>(rank)});
        ranks.push_back(rank);
    }
    const std::vector<bool> assigned = control_->assignCamerasOptimal(candidates, n);
    if (advance) {
        std::vector<std::size_t> withoutCamera;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!assigned[i]) {
                withoutCamera.push_back(ranks[i]);
            }
        }
        ring_.advance(withoutCamera);
    }
    changed_ = false;
    control_->host().driveAllUnassignedHome();
}

void CameraTimingControl::test(const std::vector<TrackableID>& ids, bool insert) {
    const char* const operation = insert ? "insert" : "erase";
    const Logger& logger = control_->getLogger();
    logger.debugStream() << "test:0:" << operation << ":" << ring_.size();
    for (const TrackableID id : ids) {
        if (insert) {
            ring_.insert(id);
        } else {
            ring_.erase(id);
        }
        std::this_thread::sleep_for(TEST_PAUSE);
        logger.debugStream() << "test:1:" << operation << ":" << ring_.size();
    }
    logger.debugStream() << "test:2:" << operation << ":" << ring_.size();
}

}  // namespace ptz_camera
