#pragma once

// The driver of BOSCH PTZ cameras: RCP+ requests over HTTP GET with the pan, tilt and zoom commands
// as BICOM messages (BicomFormatter). Positions are pan and tilt in degrees and zoom in camera zoom
// units (100 raw steps); a requested absolute zoom is scaled by the zoom correction, the camera's
// zoom extent divided by 100. The home position is a software home kept in the configuration,
// never stored on the camera. The driver never sets IDLE: after a move the axes read UNKNOWN.
//
// Threading: operations may be called from any thread and only queue requests; the reply handlers
// run on the pool's threads. state_mutex_ guards the position and the axis states; done callbacks,
// position reports and the device-information report run without it. zoom_correction_ is atomic.
// Failure mode: a target that is not finite is refused with a warning; pan is brought into
// (-180, 180], tilt clamped to [-90, 90] and the zoom to 0..655 units, so that no field of the
// position write widens; a refused or failed request calls no callback.

#include <atomic>
#include <string>

#include <camera_ptz/camera/ControlHttp.h>

namespace ptz_camera {

class ControlZudi : public ControlHttp {
public:
    explicit ControlZudi(const CameraConfig& cfg);
    ~ControlZudi() override;

    void absoluteMove(const PanTilt* position, const PanTilt* speed, const Done& done, bool flag) override;
    void relativeMove(const PanTilt* delta, const PanTilt* speed, const Done& done) override;
    void readPosition(const PositionDone& done) override;
    /// Stores the current position as the software home; done (when given) gets true.
    void setHomePosition(const Done& done) override;
    /// Moves to the software home when started and the camera model asks for a software home;
    /// done gets the move's outcome.
    void gotoHomePosition(const Done& done) override;
    /// The zoom extent, then the chain model, hardware id, firmware, serial number, published at its end.
    void readDeviceInfo() override;

    float zoomCorrection() const { return zoom_correction_.load(); }

    /// The position actually written for a target: pan in (-180, 180], tilt in [-90, 90], zoom in 0..655.
    static PanTilt boundedTarget(const PanTilt& target);

protected:
    void internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom, double zoomSpeed,
                             const Done& done) override;

    // Reply handlers, called by the base with the answer (reachable by tests and fuzz targets).
    void onPositionWrite(int status, const std::string& body, const Done& done);
    void onRelativeMove(int status, const Done& done);
    void onPositionRead(const std::string& body, const PositionDone& done);
    void onZoomExtent(int status, const std::string& body);
    void onDeviceStep(std::size_t step, int status, const std::string& body);

private:
    void sendDeviceStep(std::size_t step);

    std::atomic<float> zoom_correction_{100.0f};
};

}  // namespace ptz_camera
