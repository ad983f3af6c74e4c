/*
 * Stands in for a camera: operations that expect an answer go through record, which logs the call
 * and then either runs the completion at once with the preset result or queues it until
 * completeNext. Activation has its own path, since it answers by its return value and can be held
 * or told to fail. mutex_ guards the call log, the queue and the test's switches, while
 * state_mutex_ guards position, axis states and started_. The two are never held together here,
 * and completions run with neither, so a callback may call back into the driver. recorded_ wakes
 * both the tests waiting for calls and the activations being held.
 */
#include <ptz_driver_fake/FakePtzDriver.h>

#include <utility>

namespace ptz_test {

using ptz_camera::MoveStatus;
using ptz_camera::PanTilt;

namespace {

// A null pointer is recorded as zeros, so in the log a missing speed looks the same as a speed of
// 0.
PanTilt valueOr(const PanTilt* value) { return value ? *value : PanTilt{0.0, 0.0, 0.0}; }

}  // namespace

FakePtzDriver::FakePtzDriver(const ptz_camera::CameraConfig& cfg) : ControlInterface(cfg) {}

FakePtzDriver::~FakePtzDriver() = default;

bool FakePtzDriver::activatePtzCamera(const ptz_camera::CameraConfig&) {
    bool success = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A held activation gives up after 30 seconds, so a test that forgets to release it cannot
        // hang for good. That attempt is neither counted nor logged.
        if (!recorded_.wait_for(lock, std::chrono::seconds(30), [this] { return !hold_activations_; })) {
            return false;
        }
        ++activations_;
        // The count is raised before the comparison. With failures_before_ at 2, attempts 1 and 2
        // give false and attempt 3 gives true.
        success = activations_ > failures_before_;
        calls_.push_back({"activate", {}, {}, boost::none, success});
    }
    recorded_.notify_all();
    if (success) {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        started_ = true;
    }
    return success;
}

void FakePtzDriver::absoluteMove(const PanTilt* position, const PanTilt* speed, const Done& done, bool flag) {
    record({"absoluteMove", valueOr(position), valueOr(speed), boost::none, flag}, done);
}

void FakePtzDriver::relativeMove(const PanTilt* translation, const PanTilt* speed, const Done& done) {
    record({"relativeMove", valueOr(translation), valueOr(speed), boost::none, false}, done);
}

void FakePtzDriver::geoMove(const PanTilt* target, const PanTilt* speed, const float*, const float*, const Done& done) {
    record({"geoMove", valueOr(target), valueOr(speed), boost::none, false}, done);
}

void FakePtzDriver::continuousMove(const PanTilt& velocity, const Done& done, boost::optional<int> timeout) {
    record({"continuousMove", velocity, {}, timeout, false}, done);
}

// The completion handed to record is the wrapper, which is never empty. While completions are
// held, a read therefore takes a place in the queue even when done is empty. A failed read does
// not call done at all.
void FakePtzDriver::readPosition(const PositionDone& done) {
    // The position is read when the answer arrives, as a camera's answer would carry it.
    record({"readPosition", {}, {}, boost::none, false}, [this, done](bool success) {
        if (!success || !done) {
            return;
        }
        MoveStatus panTilt = ptz_camera::UNKNOWN;
        MoveStatus zoom = ptz_camera::UNKNOWN;
        PanTilt position;
        ptzInfo(panTilt, zoom, position);
        done(panTilt, zoom, position, PanTilt{0.0, 0.0, 0.0});
    });
}

void FakePtzDriver::setHomePosition(const Done& done) { record({"setHomePosition", {}, {}, boost::none, false}, done); }

void FakePtzDriver::gotoHomePosition(const Done& done) {
    record({"gotoHomePosition", {}, {}, boost::none, false}, done);
}

void FakePtzDriver::shutDown(bool flag) {
    // The empty Done keeps a shut-down out of held_, so it never needs a completeNext.
    record({"shutDown", {}, {}, boost::none, flag}, Done());
    const std::lock_guard<std::mutex> lock(state_mutex_);
    started_ = false;
}

void FakePtzDriver::internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom,
                                        double zoomSpeed, const Done& done) {
    record({"pointCamera", {pan, tilt, zoom}, {panSpeed, tiltSpeed, zoomSpeed}, boost::none, false}, done);
}

void FakePtzDriver::setLastError(int code, const std::string& message, const std::string& details) {
    // The error is stored while the argument is built, before the signal fires, so a listener that
    // asks for the last error already finds this one.
    camera_state_signal_(StateReport(this, storeLastError(code, message, details)));
}

// Switching the hold off affects later calls only. Completions already queued stay there until
// completeNext takes them.
void FakePtzDriver::holdCompletions(bool hold) {
    const std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
}

// Applies to completions that run at once; a held one gets the argument of completeNext instead.
void FakePtzDriver::setResult(bool success) {
    const std::lock_guard<std::mutex> lock(mutex_);
    result_ = success;
}

void FakePtzDriver::failActivations(std::size_t count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Counted from the attempts made so far: after 3 attempts, a count of 2 sets the limit to 5,
    // so attempts 4 and 5 fail and the 6th succeeds. A count of 0 ends the failures.
    failures_before_ = activations_ + count;
}

void FakePtzDriver::holdActivations(bool hold) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        hold_activations_ = hold;
    }
    // Activations sleep on the same condition variable as waitForCalls, so without this wake-up a
    // released one could sleep on until its time limit.
    recorded_.notify_all();
}

void FakePtzDriver::setPosition(const PanTilt& position, MoveStatus panTilt, MoveStatus zoom) {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    ptz_position_ = position;
    pan_tilt_status_ = panTilt;
    zoom_status_ = zoom;
}

void FakePtzDriver::reportState(int code, const std::string& message, const std::string& details) {
    setLastError(code, message, details);
}

std::vector<FakeCall> FakePtzDriver::calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::size_t FakePtzDriver::callCount(const std::string& operation) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const FakeCall& call : calls_) {
        count += call.operation == operation ? 1 : 0;
    }
    return count;
}

std::size_t FakePtzDriver::heldCount() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

std::size_t FakePtzDriver::activations() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return activations_;
}

// The count is the total since the driver was made, activations included, not the number of new
// calls. It returns true at once when that total is already reached, and false when the bound runs
// out.
bool FakePtzDriver::waitForCalls(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return recorded_.wait_for(lock, bound, [&] { return calls_.size() >= count; });
}

bool FakePtzDriver::completeNext(bool success) {
    Done done;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (held_.empty()) {
            return false;
        }
        // Oldest first. The completion is moved out under the lock and run after it, so it may
        // itself issue a call that ends in record.
        done = std::move(held_.front());
        held_.pop_front();
    }
    if (done) {
        done(success);
    }
    return true;
}

void FakePtzDriver::record(FakeCall call, const Done& done) {
    bool runNow = false;
    bool result = true;
    {
        // The log entry, the hold switch and the result are handled under one lock, so a
        // concurrent holdCompletions falls wholly before or after this call. The call is already
        // in the log when its completion runs.
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
        runNow = !hold_;
        result = result_;
        if (!runNow && done) {
            held_.push_back(done);
        }
    }
    recorded_.notify_all();
    if (runNow && done) {
        done(result);
    }
}

}  // namespace ptz_test
