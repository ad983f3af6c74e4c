/*
 * Stands in for a real camera so that the base class's slewing logic can be tested without a
 * network. Pointing orders and velocities are appended to public vectors and completed with true
 * before the call returns, so a test can check them straight after a request. A recorded move does
 * not change the position: later requests are measured from what setPosition last stored. The
 * vectors have no lock, so read them only when no other thread is still pointing the driver.
 */
#pragma once

// Test support: a camera driver that talks to no camera. It records every call the base makes into
// it, lets the test set the clock, the position and the device information, and reaches the
// protected model-data and report operations.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <camera_ptz/camera/ControlInterface.h>

namespace ptz_test {

struct PointCall {
    double pan, panSpeed, tilt, tiltSpeed, zoom, zoomSpeed;
};

// A clock the test moves by hand; starts at a real reading.
struct ManualClock {
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    void advance(std::chrono::milliseconds step) { now += step; }
};

class FakeDriver : public ptz_camera::ControlInterface {
public:
    // The base keeps calling the lambda, which holds only the pointer, so the ManualClock must
    // outlive the driver. Without one, the system clock is used.
    explicit FakeDriver(const ptz_camera::CameraConfig& cfg, ManualClock* clock = nullptr)
        : ControlInterface(cfg,
                           clock ? Clock([clock] { return clock->now; }) : Clock(&std::chrono::system_clock::now)) {}

    using ControlInterface::activatePtzCamera;
    using ControlInterface::modelTable;
    using ControlInterface::parseCameraModelData;
    using ControlInterface::setCameraModelData;
    using ControlInterface::setDeviceInfo;
    using ControlInterface::signalLastPtzStatus;

    // Fails the first failuresBefore calls and succeeds from then on: with 2, calls one and two
    // return false and the third returns true.
    bool activatePtzCamera(const ptz_camera::CameraConfig&) override { return ++activations > failuresBefore; }

    void internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom, double zoomSpeed,
                             const Done& done) override {
        points.push_back({pan, panSpeed, tilt, tiltSpeed, zoom, zoomSpeed});
        if (done) {
            done(true);
        }
    }
    void continuousMove(const ptz_camera::PanTilt& velocity, const Done& done, boost::optional<int> timeout) override {
        velocities.push_back(velocity);
        timeouts.push_back(timeout);
        if (done) {
            done(true);
        }
    }
    void absoluteMove(const ptz_camera::PanTilt*, const ptz_camera::PanTilt*, const Done&, bool) override {}
    void relativeMove(const ptz_camera::PanTilt*, const ptz_camera::PanTilt*, const Done&) override {}
    void geoMove(const ptz_camera::PanTilt*, const ptz_camera::PanTilt*, const float*, const float*,
                 const Done&) override {}
    void readPosition(const PositionDone&) override {}
    void setHomePosition(const Done&) override {}
    void gotoHomePosition(const Done&) override {}
    void shutDown(bool) override {}
    void setLastError(int code, const std::string& message, const std::string& details) override {
        camera_state_signal_(StateReport(this, storeLastError(code, message, details)));
    }

    // Changes the three fields under the base's state_mutex_, so that code taking the same lock
    // never sees a new position with an old status.
    void setPosition(const ptz_camera::PanTilt& position, ptz_camera::MoveStatus panTilt, ptz_camera::MoveStatus zoom) {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        ptz_position_ = position;
        pan_tilt_status_ = panTilt;
        zoom_status_ = zoom;
    }
    void countRequests(std::size_t count) { request_count_ = count; }

    std::size_t activations = 0;
    std::size_t failuresBefore = 0;
    std::vector<PointCall> points;
    std::vector<ptz_camera::PanTilt> velocities;
    std::vector<boost::optional<int>> timeouts;
};

}  // namespace ptz_test
