#pragma once

// The seven asynchronous PTZ requests. Each owns its request and answer records and the content it
// sends (plain values, not the context's memory); the two home-position requests go through the
// media service's context and endpoint with the PTZ service's action.
//
// Threading and failure mode: those of SoapRequestResponse.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "SoapRequestResponse.h"

namespace ptz_camera {

/// One request over the PTZ operations of the generated client, sent with a proxy object that
/// borrows the channel's context.
template <class Req, class Resp, int (PTZBindingProxy::*Send)(const char*, const char*, Req*),
          int (PTZBindingProxy::*Recv)(Resp&)>
class PtzRequest : public SoapRequestResponse {
public:
    template <class Proxy>
    PtzRequest(const char* name, const std::shared_ptr<SoapChannel<Proxy>>& channel, const Logger& log,
               const std::string& profileToken)
        : SoapRequestResponse(name, channel, log), sender_(channel->proxy.soap) {
        request_.ProfileToken = profileToken;
    }

    Req request_{};
    Resp response_{};

protected:
    bool processRequest() override { return (sender_.*Send)(endpoint().c_str(), nullptr, &request_) == SOAP_OK; }
    bool processResponse() override { return (sender_.*Recv)(response_) == SOAP_OK; }

private:
    PTZBindingProxy sender_;
};

/// A speed with the parts given (a pan-tilt pair, a zoom, or both).
struct SpeedRecord {
    tt__PTZSpeed speed{};
    tt__Vector2D pan_tilt{};
    tt__Vector1D zoom{};

    SpeedRecord() = default;
    SpeedRecord(const SpeedRecord&) = delete;
    SpeedRecord& operator=(const SpeedRecord&) = delete;
    void set(float x, float y, const boost::optional<float>& z) {
        pan_tilt.x = x;
        pan_tilt.y = y;
        speed.PanTilt = &pan_tilt;
        if (z) {
            zoom.x = *z;
            speed.Zoom = &zoom;
        }
    }
};

/// A position or translation with pan-tilt and zoom.
struct VectorRecord {
    tt__PTZVector vector{};
    tt__Vector2D pan_tilt{};
    tt__Vector1D zoom{};

    VectorRecord() = default;
    VectorRecord(const VectorRecord&) = delete;
    VectorRecord& operator=(const VectorRecord&) = delete;
    void set(float x, float y, float z) {
        pan_tilt.x = x;
        pan_tilt.y = y;
        zoom.x = z;
        vector.PanTilt = &pan_tilt;
        vector.Zoom = &zoom;
    }
};

class AbsoluteMoveRequest
    : public PtzRequest<_tptz__AbsoluteMove, _tptz__AbsoluteMoveResponse, &PTZBindingProxy::send_AbsoluteMove,
                        &PTZBindingProxy::recv_AbsoluteMove> {
public:
    AbsoluteMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel, const Logger& log,
                        const std::string& token, float x, float y, float z, const SpeedRecord* speed);

private:
    VectorRecord position_;
    SpeedRecord speed_;
};

class RelativeMoveRequest
    : public PtzRequest<_tptz__RelativeMove, _tptz__RelativeMoveResponse, &PTZBindingProxy::send_RelativeMove,
                        &PTZBindingProxy::recv_RelativeMove> {
public:
    RelativeMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel, const Logger& log,
                        const std::string& token, float x, float y, float z, float sx, float sy, float sz);

private:
    VectorRecord translation_;
    SpeedRecord speed_;
};

class ContinuousMoveRequest
    : public PtzRequest<_tptz__ContinuousMove, _tptz__ContinuousMoveResponse, &PTZBindingProxy::send_ContinuousMove,
                        &PTZBindingProxy::recv_ContinuousMove> {
public:
    ContinuousMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel, const Logger& log,
                          const std::string& token, float x, float y, float z, const boost::optional<int>& timeoutMs);

private:
    SpeedRecord velocity_;
    LONG64 timeout_ = 0;  // milliseconds, an xsd:duration
};

class GeoMoveRequest : public PtzRequest<_tptz__GeoMove, _tptz__GeoMoveResponse, &PTZBindingProxy::send_GeoMove,
                                         &PTZBindingProxy::recv_GeoMove> {
public:
    GeoMoveRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel, const Logger& log,
                   const std::string& token, double lat, double lon, const SpeedRecord* speed, const float* areaHeight,
                   const float* areaWidth);

private:
    tt__GeoLocation target_{};
    double lat_ = 0.0;
    double lon_ = 0.0;
    float elevation_ = 1.0F;
    SpeedRecord speed_;
    float area_height_ = 0.0F;
    float area_width_ = 0.0F;
};

/// What the driver reads of a status answer, copied out of the context's memory.
struct StatusAnswer {
    bool has_pan_tilt = false;  // the status has a Position with a PanTilt
    float x = 0.0F;
    float y = 0.0F;
    boost::optional<float> zoom;
    boost::optional<int> pan_tilt_move;
    boost::optional<int> zoom_move;
};

/// What the driver reads of a status record (empty without one).
StatusAnswer readStatus(const tt__PTZStatus* status);

class GetPtzStatusRequest : public PtzRequest<_tptz__GetStatus, _tptz__GetStatusResponse,
                                              &PTZBindingProxy::send_GetStatus, &PTZBindingProxy::recv_GetStatus> {
public:
    GetPtzStatusRequest(const std::shared_ptr<SoapChannel<PTZBindingProxy>>& channel, const Logger& log,
                        const std::string& token);
    const StatusAnswer& answer() const { return answer_; }

protected:
    void keepAnswer() override;

private:
    StatusAnswer answer_;
};

class GotoHomePositionRequest
    : public PtzRequest<_tptz__GotoHomePosition, _tptz__GotoHomePositionResponse,
                        &PTZBindingProxy::send_GotoHomePosition, &PTZBindingProxy::recv_GotoHomePosition> {
public:
    GotoHomePositionRequest(const std::shared_ptr<SoapChannel<MediaBindingProxy>>& channel, const Logger& log,
                            const std::string& token);
};

class SetHomePositionRequest
    : public PtzRequest<_tptz__SetHomePosition, _tptz__SetHomePositionResponse, &PTZBindingProxy::send_SetHomePosition,
                        &PTZBindingProxy::recv_SetHomePosition> {
public:
    SetHomePositionRequest(const std::shared_ptr<SoapChannel<MediaBindingProxy>>& channel, const Logger& log,
                           const std::string& token);
};

}  // namespace ptz_camera
