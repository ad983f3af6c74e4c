#pragma once

// The built-in driver of cameras that speak ONVIF (camera type "ONVIF"): its activation discovers
// the camera's services, media profile, PTZ configuration and coordinate spaces through blocking
// SOAP requests (one retry each); its moves, status reads and home-position operations are
// asynchronous requests completed on the process-wide dispatcher's worker.
//
// Threading: the activation blocks its caller; shutDown may run on any other thread and ends a
// synchronous request at once (shutdown(2) of its connection, recorded and cut under the lock with
// which its context opens and closes it, so never another socket of the process), then waits on the
// state condition, without holding a lock, until that request has returned (bounded). The asynchronous operations of one driver start on one thread at a time
// (the thread of the last activation, or the first to request after it); their callbacks run on the
// dispatcher's worker (an older request replaced on its descriptor: on the newer one's worker turn)
// and must not start driver operations. Lock order: the base's error mutex, then the state mutex;
// the state mutex is never held while a camera-state report is emitted or a callback runs, and is
// released before the dispatcher is called.
// Failure mode: every failure is logged; the camera state carries gSOAP's code (0 OK, -1 end of
// input or time-out, 27 to 29 transport errors); an answer without an element the driver reads fails
// that request with a text naming it; a request that never completes calls nothing back.
//
// The SOAP proxies and gSOAP's headers stay in the driver's sources.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <logging_manager/LoggedComponent.h>

#include <camera_ptz/camera/ControlInterface.h>

class DeviceBindingProxy;
class MediaBindingProxy;
class PTZBindingProxy;
struct soap;

namespace ptz_camera {

class AsyncRequest;
class ConnectionGuard;
class Dispatcher;
class SoapRequestResponse;
template <class Proxy>
struct SoapChannel;
template <class Req, class Resp>
class SyncRequest;

class ControlOnvif : public ControlInterface, public LoggedComponent {
public:
    static constexpr std::size_t MAX_REQUESTS = 40;

    template <class T>
    struct Range {
        T min;
        T max;
    };

    /// The camera's coordinate spaces, as the activation read them.
    struct Spaces {
        Range<float> abs_pan{-1.0F, 1.0F};
        Range<float> abs_tilt{-1.0F, 1.0F};
        Range<float> abs_zoom{0.0F, 1.0F};
        Range<float> rel_pan{-1.0F, 1.0F};
        Range<float> rel_tilt{-1.0F, 1.0F};
        Range<float> rel_zoom{-1.0F, 1.0F};
        Range<float> pan_speed{0.0F, 1.0F};
        Range<float> tilt_speed{0.0F, 1.0F};
        Range<float> zoom_speed{0.0F, 1.0F};
    };

    explicit ControlOnvif(const CameraConfig& cfg);
    ~ControlOnvif() override;

    using ControlInterface::activatePtzCamera;
    bool activatePtzCamera(const CameraConfig& cfg) override;
    void absoluteMove(const PanTilt* position, const PanTilt* speed, const Done& done, bool scale) override;
    void relativeMove(const PanTilt* translation, const PanTilt* speed, const Done& done) override;
    void geoMove(const PanTilt* target, const PanTilt* speed, const float* areaHeight, const float* areaWidth,
                 const Done& done) override;
    void continuousMove(const PanTilt& velocity, const Done& done, boost::optional<int> timeoutMs) override;
    void readPosition(const PositionDone& done) override;
    void setHomePosition(const Done& done) override;
    void gotoHomePosition(const Done& done) override;
    void shutDown(bool release) override;
    void setLastError(int code, const std::string& text, const std::string& detail) override;

    /// Logs a failure of an asynchronous request; only the transport codes 27 to 29 reach the state.
    void setLastErrorAsync(int code, const std::string& text, const std::string& detail);
    /// The vendor activation URL, requested once over plain HTTP; true unless an exception ended it.
    bool ensureONVIF();
    /// The guard of every asynchronous operation: the request thread, the request time and count,
    /// and the activation when the driver has no proxies.
    bool ensurePlugins();
    /// Degrees to the camera's mapped pan and tilt with the driver's limits.
    void scalePanTilt(double pan, double tilt, double& mappedPan, double& mappedTilt) const;

    /// The activation URL with its placeholders filled in (the password percent-encoded); for the
    /// log, the "%pwd" placeholder stays.
    std::string activationUrl(bool forLog) const;
    std::string deviceEndpoint();
    std::string profileToken();
    Spaces spaces();

protected:
    void internalPointCamera(double pan, double panSpeed, double tilt, double tiltSpeed, double zoom, double zoomSpeed,
                             const Done& done) override;

private:
    template <class Req, class Resp>
    friend class SyncRequest;
    struct Activation;

    // The activation: the prologue, then the steps in order, each over what the earlier ones left in
    // the activation record (false ends it), with the shut-down checked once between two steps.
    bool activate(const CameraConfig& cfg);
    void beginActivation(const CameraConfig& cfg, Activation& a);
    bool readCameraClock(Activation& a);
    bool setCameraClock(Activation& a);
    bool readDeviceInformation(Activation& a);
    bool readServices(Activation& a);
    bool chooseMediaProfile(Activation& a);
    bool readPtzConfiguration(Activation& a);
    bool readGenericSpace(Activation& a);
    bool makeGenericSpaceDefault(Activation& a);
    bool readRanges(Activation& a);
    bool readStreamAddress(Activation& a);
    bool finishActivation(Activation& a);
    // The security header of a channel, renewed under its lock (a shutDown drops it meanwhile).
    template <class Proxy>
    bool renewToken(SoapChannel<Proxy>& channel);
    bool renewTokenAtCameraTime(Activation& a);
    bool isRunning();
    // Cuts the blocking request in progress, if any, and waits (bounded) until it has returned.
    void endBlockingRequest();
    bool updateSecurityToken(soap* context);
    bool updateSecurityTokenAt(soap* context, const std::int64_t& when);
    void customModelDataInitialization(CameraConfig& cfg);
    // Keeps the request among the last MAX_REQUESTS and hands it to the dispatcher.
    void pinAndStart(const std::shared_ptr<AsyncRequest>& request);
    // The common path of an operation: the guard, the request built under the state mutex (build
    // gives none without a proxy), the token renewal, the handler, the dispatcher.
    template <class Build, class Handler>
    void startOperation(Build build, Handler handler);
    // The handler of a request: runs only while the driver lives (not after its destructor began).
    template <class Handler>
    auto guarded(Handler handler);
    // Records the outcome of a request and logs its line.
    void recordOutcome(bool ok, const SoapRequestResponse& request, const std::string& success,
                       const std::string& failure);
    // The driver's last position report: stored under the state mutex, emitted after it.
    void storePosition(const PanTilt& position, bool moving);

    // Handlers check it; the destructor clears it first. Recursive: a handler may drop the last
    // reference to the driver.
    struct Liveness {
        std::recursive_mutex mutex;
        bool alive = true;
    };
    std::shared_ptr<Liveness> liveness_ = std::make_shared<Liveness>();
    std::shared_ptr<Dispatcher> dispatcher_;  // under state_mutex_
    bool running_ = false;                    // under state_mutex_
    std::string device_endpoint_;
    std::string media_endpoint_;
    std::string ptz_endpoint_;
    std::string profile_token_;
    Spaces spaces_;
    // The proxies, replaced and dropped under state_mutex_; requests share them.
    std::shared_ptr<SoapChannel<DeviceBindingProxy>> device_proxy_;
    std::shared_ptr<SoapChannel<MediaBindingProxy>> media_proxy_;
    std::shared_ptr<SoapChannel<PTZBindingProxy>> ptz_proxy_;
    std::thread::id request_thread_id_;  // under state_mutex_
    bool request_thread_set_ = false;    // under state_mutex_
    // The guard of the channel of the blocking request in progress; its channel outlives the request.
    ConnectionGuard* sync_guard_ = nullptr;  // under state_mutex_
    std::mutex pinned_mutex_;
    std::deque<std::shared_ptr<AsyncRequest>> pinned_requests_;  // under pinned_mutex_

    static std::weak_ptr<Dispatcher> s_dispatcher_;
    static std::mutex s_dispatcher_creation_mutex_;
};

}  // namespace ptz_camera
