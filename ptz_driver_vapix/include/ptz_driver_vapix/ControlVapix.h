#pragma once

// The driver of AXIS PTZ cameras over VAPIX: absolute and relative moves, the position query, the
// device information and a home position kept on the camera as the server preset "PellinPreset".
// Pan and tilt are degrees as the camera reports them; zoom is in logical units of 1000 camera
// steps. The driver never sets IDLE: after a move the axes read UNKNOWN.
//
// Threading: operations may be called from any thread and only queue requests; the reply handlers
// run on the pool's threads. state_mutex_ guards the position and the axis states; done callbacks
// and the state reports run without it (the position read of a relative move is queued while it
// is held: queuing takes no state lock).
// Failure mode: only 200 and 204 count as success. A refused move leaves the position and both
// axes MOVING; a position reply is stored only when pan, tilt and zoom all convert; a target that
// is not finite is refused with a warning; a dropped or failed request calls no callback.

#include <string>
#include <unordered_map>

#include <camera_ptz/camera/ControlHttp.h>

namespace ptz_camera {

class ControlVapix : public ControlHttp {
public:
    explicit ControlVapix(const CameraConfig& cfg);
    ~ControlVapix() override;

    void absoluteMove(const PanTilt* position, const PanTilt* speed, const Done& done, bool flag) override;
    void relativeMove(const PanTilt* delta, const PanTilt* speed, const Done& done) override;
    void readPosition(const PositionDone& done) override;
    /// Stores the current position as the home preset, then sets its time-out; done once, true when
    /// both requests succeeded.
    void setHomePosition(const Done& done) override;
    void gotoHomePosition(const Done& done) override;
    void readDeviceInfo() override;

    /// Key and value of each line ("key=value"; a value ends at its first blank) and every piece
    /// of every line, each followed by a blank, in text.
    static std::unordered_map<std::string, std::string> parseVapixReply(const std::string& body, std::string& text);
    static double zoomLogicalToHardware(double zoom) { return zoom * 1000.0; }

protected:
    void internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom, double zoomSpeed,
                             const Done& done) override;

    // Reply handlers, called by the base with the answer (reachable by tests and fuzz targets).
    void onAbsoluteMove(int status, const std::string& body, const PanTilt& target, const Done& done);
    void onRelativeMove(int status, const std::string& body, const Done& done);
    void onPositionRead(int status, const std::string& body, const PositionDone& done);
    void onDeviceInfo(int status, const std::string& body);
};

}  // namespace ptz_camera
