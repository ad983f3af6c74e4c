#pragma once

// The driver base of cameras driven by plain HTTP GET requests (the PTZ driver plug-ins): the
// activation with its device-information read and 500 ms wait, the state report of HTTP answers,
// and the shared request pool (IO_Base).
//
// Threading: operations may be called from any thread and return at once; answers, their callbacks
// and the state reports run on a pool thread. Handlers hold the camera by a weak reference only, so
// a camera must be owned by a std::shared_ptr (the plug-ins create it with make_shared); the answer
// to a camera that is gone is dropped, and while a callback runs the camera is kept alive. The
// answer handler notifies state_cv_ without taking state_mutex_, so answers never wait for an
// activation. last_http_status_ is atomic: pool threads write it while the activation reads it.
// Failure mode: a request before any activation, for a camera not under shared ownership or whose
// address is no host name or IP literal (with an optional port) logs a warning and sends nothing;
// a dropped request or a transport failure calls no callback and reports no camera state.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <camera_ptz/camera/ControlInterface.h>
#include <logging_manager/LoggedComponent.h>

namespace ptz_camera {

class IO_Base;

class ControlHttp : public ControlInterface, public LoggedComponent, public std::enable_shared_from_this<ControlHttp> {
public:
    using HttpCallback = std::function<void(int status, std::string text)>;

    explicit ControlHttp(const CameraConfig& cfg);
    /// A plug-in's driver: its logger and the maker's name in the device information.
    ControlHttp(const CameraConfig& cfg, const std::string& loggerName, const std::string& manufacturer);
    ~ControlHttp() override;

    using ControlInterface::activatePtzCamera;
    bool activatePtzCamera(const CameraConfig& cfg) override;

    void geoMove(const PanTilt* target, const PanTilt* speed, const float* areaHeight, const float* areaWidth,
                 const Done& done) override;
    void continuousMove(const PanTilt& velocity, const Done& done, boost::optional<int> timeout) override;
    void readPosition(const PositionDone& done) override;
    void shutDown(bool flag) override;

protected:
    void setLastError(int code, const std::string& message, const std::string& details) override;

public:
    /// Publishes the device information as a state report (code 0, its JSON as details).
    virtual void readDeviceInfo();
    /// Queues a GET of url with the camera's credentials; callback gets the status and, for 200 and
    /// 204, the body, otherwise the reason text, on a pool thread.
    virtual void httpGet(const std::string& url, const HttpCallback& callback);

    /// The status of the last answer, -1 before any since the last activation began.
    int lastHttpStatus() const { return last_http_status_.load(); }

protected:
    /// "http://" followed by the camera address as a URL writes it (IPv6 in brackets) and path;
    /// with an unusable address the raw address stands there and httpGet refuses the request.
    std::string cameraUrl(const std::string& path) const;
    /// The camera address as a URL writes it, or the raw address when it is unusable.
    std::string urlAddress() const;

    /// The configured camera address, the first item of the drivers' log lines.
    std::string ip() const { return configCopy().ip; }
    /// Both axis states; the caller holds state_mutex_.
    void setAxes(MoveStatus status);
    /// True when pan, tilt and zoom are all finite (nothing else may reach a request).
    static bool isFinite(const PanTilt& p);

    /// Stores a position read back with both axes UNKNOWN, reports it, then hands it to done
    /// (when given) with the speed 0, 0, 1; done runs without state_mutex_.
    void storeReadPosition(const PanTilt& position, const PositionDone& done);
    /// A relative move's answer: done (when given) gets ok, then both axes turn MOVING and a
    /// position read is queued under state_mutex_ (queuing takes no state lock); on success both
    /// axes end UNKNOWN. Without done no position read follows.
    void relativeMoveAnswered(bool ok, const Done& done);
    /// Runs a position reply's handling; an exception leaving it is logged with the body quoted.
    void guardPositionReply(const std::string& body, const std::function<void()>& handle);

    /// The pool the activation took (io_ under io_mutex_: handlers send from pool threads).
    std::shared_ptr<IO_Base> pool() const;

    std::shared_ptr<IO_Base> io_;
    std::atomic<int> last_http_status_{-1};
    std::function<void()> read_device_info_fn_;
    std::function<void()> read_position_fn_;

private:
    mutable std::mutex io_mutex_;

    void onAnswer(int status);
    void waitForFirstAnswer(const std::string& ip);
};

}  // namespace ptz_camera
