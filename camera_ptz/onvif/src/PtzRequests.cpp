/*
 * Fills the PTZ requests and copies a status answer into plain values. The generated types refer
 * to their parts by pointer, so constructors that take movement values store them in members and
 * point request_ at those; locals would be gone when request() sends later. A part left unlinked
 * stays null and is left out of the message. On the way back, keepAnswer runs readStatus while the
 * answer's memory is still valid.
 */
#include "PtzRequests.h"

namespace ptz_camera {

namespace {

// Links a copy of the given speed, or none.
void linkSpeed(tt__PTZSpeed*& target, SpeedRecord& own, const SpeedRecord* given) {
    if (given == nullptr) {
        return;
    }
    // The copied struct still points at the parts inside given, so each part present is copied too
    // and its pointer re-aimed at own. Otherwise the send would read the caller's record, which
    // may be gone by then. An absent part keeps its null, so a zoom-only speed stays zoom-only.
    own.speed = given->speed;
    if (given->speed.PanTilt != nullptr) {
        own.pan_tilt = given->pan_tilt;
        own.speed.PanTilt = &own.pan_tilt;
    }
    if (given->speed.Zoom != nullptr) {
        own.zoom = given->zoom;
        own.speed.Zoom = &own.zoom;
    }
    target = &own.speed;
}

}  // namespace

AbsoluteMoveRequest::AbsoluteMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel,
                                         const Logger& log, const std::string& token, float x, float y, float z,
                                         const SpeedRecord* speed)
    : PtzRequest("AbsoluteMoveRequest", channel, log, token) {
    position_.set(x, y, z);
    request_.Position = &position_.vector;
    linkSpeed(request_.Speed, speed_, speed);
}

RelativeMoveRequest::RelativeMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel,
                                         const Logger& log, const std::string& token, float x, float y, float z,
                                         float sx, float sy, float sz)
    : PtzRequest("RelativeMoveRequest", channel, log, token) {
    translation_.set(x, y, z);
    request_.Translation = &translation_.vector;
    // sz converts to a filled optional, so the zoom speed is linked even when it is 0.
    speed_.set(sx, sy, sz);
    request_.Speed = &speed_.speed;
}

ContinuousMoveRequest::ContinuousMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel,
                                             const Logger& log, const std::string& token, float x, float y, float z,
                                             const boost::optional<int>& timeoutMs)
    : PtzRequest("ContinuousMoveRequest", channel, log, token) {
    velocity_.set(x, y, z);
    request_.Velocity = &velocity_.speed;
    // Tests whether a value was given, not its size: a timeout of 0 is still linked, and only an
    // empty optional leaves Timeout null.
    if (timeoutMs) {
        timeout_ = static_cast<LONG64>(*timeoutMs);
        request_.Timeout = &timeout_;
    }
}

GeoMoveRequest::GeoMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel, const Logger& log,
                               const std::string& token, double lat, double lon, const SpeedRecord* speed,
                               const float* areaHeight, const float* areaWidth)
    : PtzRequest("GeoMoveRequest", channel, log, token), lat_(lat), lon_(lon) {
    target_.lat = &lat_;
    target_.lon = &lon_;
    // Elevation has no parameter; the member's initial 1.0 goes out with each target.
    target_.elevation = &elevation_;
    request_.Target = &target_;
    linkSpeed(request_.Speed, speed_, speed);
    // Height and width are independent: either can be sent without the other.
    if (areaHeight != nullptr) {
        area_height_ = *areaHeight;
        request_.AreaHeight = &area_height_;
    }
    if (areaWidth != nullptr) {
        area_width_ = *areaWidth;
        request_.AreaWidth = &area_width_;
    }
}

GetPtzStatusRequest::GetPtzStatusRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel,
                                         const Logger& log, const std::string& token)
    : PtzRequest("GetStatusRequest", channel, log, token) {}

StatusAnswer readStatus(const tt__PTZStatus* status) {
    StatusAnswer answer;
    if (status == nullptr) {
        return answer;
    }
    // Zoom is read only beside a pan-tilt position; a status with zoom alone leaves zoom empty and
    // has_pan_tilt false.
    if (status->Position != nullptr && status->Position->PanTilt != nullptr) {
        answer.has_pan_tilt = true;
        answer.x = status->Position->PanTilt->x;
        answer.y = status->Position->PanTilt->y;
        if (status->Position->Zoom != nullptr) {
            answer.zoom = status->Position->Zoom->x;
        }
    }
    // Read even without a position. An empty optional means not reported, which differs from an
    // enum value of 0.
    if (status->MoveStatus != nullptr) {
        if (status->MoveStatus->PanTilt != nullptr) {
            answer.pan_tilt_move = static_cast<int>(*status->MoveStatus->PanTilt);
        }
        if (status->MoveStatus->Zoom != nullptr) {
            answer.zoom_move = static_cast<int>(*status->MoveStatus->Zoom);
        }
    }
    return answer;
}

// Called with the channel lock held, after a good receive and before freeSoapMessages releases
// what response_ points into.
void GetPtzStatusRequest::keepAnswer() { answer_ = readStatus(response_.PTZStatus); }

GotoHomePositionRequest::GotoHomePositionRequest(const std::shared_ptr<SoapChannel<MediaBindingProxy>>& channel,
                                                 const Logger& log, const std::string& token)
    : PtzRequest("GotoHomePosition", channel, log, token) {}

SetHomePositionRequest::SetHomePositionRequest(const std::shared_ptr<SoapChannel<MediaBindingProxy>>& channel,
                                               const Logger& log, const std::string& token)
    : PtzRequest("SetHomePosition", channel, log, token) {}

}  // namespace ptz_camera
