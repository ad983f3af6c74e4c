#include "PtzRequests.h"

namespace ptz_camera {

namespace {

// Links a copy of the given speed, or none.
void linkSpeed(tt__PTZSpeed*& target, SpeedRecord& own, const SpeedRecord* given) {
    if (given == nullptr) {
        return;
    }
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
    speed_.set(sx, sy, sz);
    request_.Speed = &speed_.speed;
}

ContinuousMoveRequest::ContinuousMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel,
                                             const Logger& log, const std::string& token, float x, float y, float z,
                                             const boost::optional<int>& timeoutMs)
    : PtzRequest("ContinuousMoveRequest", channel, log, token) {
    velocity_.set(x, y, z);
    request_.Velocity = &velocity_.speed;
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
    target_.elevation = &elevation_;
    request_.Target = &target_;
    linkSpeed(request_.Speed, speed_, speed);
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

void GetPtzStatusRequest::keepAnswer() {
    answer_ = {};
    const tt__PTZStatus* status = response_.PTZStatus;
    if (status == nullptr) {
        return;
    }
    if (status->Position != nullptr && status->Position->PanTilt != nullptr) {
        answer_.has_pan_tilt = true;
        answer_.x = status->Position->PanTilt->x;
        answer_.y = status->Position->PanTilt->y;
        if (status->Position->Zoom != nullptr) {
            answer_.zoom = status->Position->Zoom->x;
        }
    }
    if (status->MoveStatus != nullptr) {
        if (status->MoveStatus->PanTilt != nullptr) {
            answer_.pan_tilt_move = static_cast<int>(*status->MoveStatus->PanTilt);
        }
        if (status->MoveStatus->Zoom != nullptr) {
            answer_.zoom_move = static_cast<int>(*status->MoveStatus->Zoom);
        }
    }
}

GotoHomePositionRequest::GotoHomePositionRequest(const std::shared_ptr<SoapChannel<MediaBindingProxy>>& channel,
                                                 const Logger& log, const std::string& token)
    : PtzRequest("GotoHomePosition", channel, log, token) {}

SetHomePositionRequest::SetHomePositionRequest(const std::shared_ptr<SoapChannel<MediaBindingProxy>>& channel,
                                               const Logger& log, const std::string& token)
    : PtzRequest("SetHomePosition", channel, log, token) {}

}  // namespace ptz_camera
