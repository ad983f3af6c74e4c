#pragma once

// A test-only camera driver that talks to no camera. Every operation is recorded; its completion is
// either called at once with the driver's result (the default) or held until the test completes it,
// so a test decides when, and whether, a camera answers.
//
// Threading: every member may be called from any thread; the record and the held completions are
// guarded by one mutex, which is never held while a completion or a state slot runs.
// Failure mode: a completion the test never releases is simply dropped with the driver.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include <camera_ptz/camera/ControlInterface.h>

namespace ptz_test {

/// One recorded driver call: the operation's name and its arguments (absent pointers left zero).
struct FakeCall {
    std::string operation;
    ptz_camera::PanTilt position;
    ptz_camera::PanTilt speed;
    boost::optional<int> timeout;
    bool flag = false;
};

class FakePtzDriver : public ptz_camera::ControlInterface {
public:
    explicit FakePtzDriver(const ptz_camera::CameraConfig& cfg);
    ~FakePtzDriver() override;

    using ControlInterface::activatePtzCamera;
    bool activatePtzCamera(const ptz_camera::CameraConfig& cfg) override;
    void absoluteMove(const ptz_camera::PanTilt* position, const ptz_camera::PanTilt* speed, const Done& done,
                      bool flag) override;
    void relativeMove(const ptz_camera::PanTilt* translation, const ptz_camera::PanTilt* speed,
                      const Done& done) override;
    void geoMove(const ptz_camera::PanTilt* target, const ptz_camera::PanTilt* speed, const float* areaHeight,
                 const float* areaWidth, const Done& done) override;
    void continuousMove(const ptz_camera::PanTilt& velocity, const Done& done, boost::optional<int> timeout) override;
    void readPosition(const PositionDone& done) override;
    void setHomePosition(const Done& done) override;
    void gotoHomePosition(const Done& done) override;
    void shutDown(bool flag) override;

    // ---- what the test steers ----------------------------------------------------------------
    /// Held: completions wait for completeNext; otherwise they run at once with result().
    void holdCompletions(bool hold);
    void setResult(bool success);
    /// How many activation attempts fail before one succeeds.
    void failActivations(std::size_t count);
    /// Held: an activation waits until released (at most 30 s, then it fails), as a camera that
    /// does not answer.
    void holdActivations(bool hold);
    /// The position and move states readPosition reports.
    void setPosition(const ptz_camera::PanTilt& position, ptz_camera::MoveStatus panTilt, ptz_camera::MoveStatus zoom);
    /// Emits a state report as a driver does after an answer.
    void reportState(int code, const std::string& message, const std::string& details);

    // ---- what the test reads -----------------------------------------------------------------
    std::vector<FakeCall> calls() const;
    std::size_t callCount(const std::string& operation) const;
    std::size_t heldCount() const;
    std::size_t activations() const;
    /// Waits at most bound until count calls are recorded.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds bound) const;
    /// Runs the oldest held completion with success; false when none is held.
    bool completeNext(bool success);

protected:
    void internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom, double zoomSpeed,
                             const Done& done) override;
    void setLastError(int code, const std::string& message, const std::string& details) override;

private:
    void record(FakeCall call, const Done& done);

    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<FakeCall> calls_;
    std::deque<Done> held_;
    bool hold_ = false;
    bool hold_activations_ = false;
    bool result_ = true;
    std::size_t activations_ = 0;
    std::size_t failures_before_ = 0;
};

}  // namespace ptz_test
