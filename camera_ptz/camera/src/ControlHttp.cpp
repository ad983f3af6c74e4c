/*
 * Common base for cameras controlled over HTTP: it sends requests, records their answers and
 * decides whether a camera has started. activatePtzCamera must obtain the IO object before httpGet
 * can send anything. Each answer passes through onAnswer, which updates the status and error
 * state, and then reaches the request's own callback. Separate mutexes guard the IO object, the
 * motion state and the last error, and signals are raised after the error or position lock is
 * released.
 */
#include <camera_ptz/camera/ControlHttp.h>

#include <chrono>
#include <cmath>
#include <exception>

#include <camera_ptz/camera/HttpAddress.h>
#include <camera_ptz/camera/IO_Base.h>
#include <logging_manager/Logger.h>
#include <logging_manager/LoggingManager.h>

namespace ptz_camera {
namespace {

constexpr std::chrono::milliseconds ACTIVATION_WAIT{500};

bool isOk(int code) { return code == 200 || code == 204; }

}  // namespace

// Both stored functions capture this, so the destructor clears them before it releases the IO
// object.
ControlHttp::ControlHttp(const CameraConfig& cfg)
    : ControlInterface(cfg), read_device_info_fn_([this] { readDeviceInfo(); }),
      read_position_fn_([this] { readPosition(PositionDone()); }) {}

ControlHttp::ControlHttp(const CameraConfig& cfg, const std::string& loggerName, const std::string& manufacturer)
    : ControlHttp(cfg) {
    setLogger(LoggingManager::getInstance().getLogger(loggerName));
    // The info is copied, changed and set back so that its other fields survive.
    DeviceInfo info = deviceInfoCopy();
    info.manufacturer = manufacturer;
    setDeviceInfo(info);
}

// Takes no lock itself; callers hold state_mutex_ so that both axes change together.
void ControlHttp::setAxes(MoveStatus status) {
    pan_tilt_status_ = status;
    zoom_status_ = status;
}

bool ControlHttp::isFinite(const PanTilt& p) {
    return std::isfinite(p.pan) && std::isfinite(p.tilt) && std::isfinite(p.zoom);
}

// The position and axis states change under the lock, but the signal and done run after it is
// released, so a listener may take state_mutex_ itself. Both axes are reported as UNKNOWN.
void ControlHttp::storeReadPosition(const PanTilt& position, const PositionDone& done) {
    MoveStatus panTilt = UNKNOWN;
    MoveStatus zoom = UNKNOWN;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        ptz_position_ = position;
        setAxes(UNKNOWN);
    }
    signalLastPtzStatus();
    if (done) {
        done(panTilt, zoom, position, PanTilt{0.0, 0.0, 1.0});
    }
}

void ControlHttp::relativeMoveAnswered(bool ok, const Done& done) {
    if (done) {
        done(ok);
        const std::lock_guard<std::mutex> lock(state_mutex_);
        setAxes(MOVING);
        readPosition(PositionDone());
    }
    if (ok) {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        setAxes(UNKNOWN);
    }
}

// Runs a reply handler and turns any exception into a warning with the body, so a malformed reply
// does not throw into the caller.
void ControlHttp::guardPositionReply(const std::string& body, const std::function<void()>& handle) {
    try {
        handle();
    } catch (const std::exception& e) {
        logger.warnStream() << ip() << " POSITION response parse error " << e.what() << " '" << body << "'";
    } catch (...) {
        logger.warnStream() << ip() << " POSITION response unknown parse error '" << body << "'";
    }
}

ControlHttp::~ControlHttp() {
    read_device_info_fn_ = nullptr;
    read_position_fn_ = nullptr;
    const std::lock_guard<std::mutex> lock(io_mutex_);
    io_.reset();
}

// Hands out a shared copy, so a request in progress keeps the IO object alive even if the
// destructor resets io_ meanwhile.
std::shared_ptr<IO_Base> ControlHttp::pool() const {
    const std::lock_guard<std::mutex> lock(io_mutex_);
    return io_;
}

void ControlHttp::geoMove(const PanTilt*, const PanTilt*, const float*, const float*, const Done&) {}

void ControlHttp::continuousMove(const PanTilt&, const Done&, boost::optional<int>) {}

void ControlHttp::readPosition(const PositionDone&) {}

void ControlHttp::shutDown(bool) {}

// Stores codes 200 and 204 as 0 and keeps the last non-empty details for later reports. Listeners
// hear only of failures or new details: 401 is signalled, while 200 without details just clears
// the code. The report is copied under the lock and signalled outside it.
void ControlHttp::setLastError(int code, const std::string& message, const std::string& details) {
    PtzCameraState report;
    {
        const std::lock_guard<std::mutex> lock(error_mutex_);
        if (!details.empty()) {
            last_state_text_ = details;
        }
        last_error_.code = isOk(code) ? 0 : code;
        last_error_.message = message;
        last_error_.details = last_state_text_;
        report = last_error_;
    }
    if (!isOk(code) || !details.empty()) {
        camera_state_signal_(StateReport(this, report));
    }
}

void ControlHttp::readDeviceInfo() {
    // Code 0 is stored unchanged, and the non-empty device JSON becomes the details sent to
    // listeners.
    setLastError(0, std::string(), deviceInfoCopy().serializeToJson(configCopy().ip));
}

std::string ControlHttp::urlAddress() const {
    const std::string ip = configCopy().ip;
    return urlAuthority(ip).value_or(ip);
}

std::string ControlHttp::cameraUrl(const std::string& path) const { return "http://" + urlAddress() + path; }

// Sends nothing, and never runs the callback, when there is no IO object, the address is unusable
// or no shared_ptr owns the camera. Callers cannot count on an answer for every call.
void ControlHttp::httpGet(const std::string& url, const HttpCallback& callback) {
    const std::shared_ptr<IO_Base> io = pool();
    const CameraConfig cfg = configCopy();
    if (!io) {
        logger.warnStream() << cfg.ip << " HTTP request before the camera's activation, not sent";
        return;
    }
    if (!urlAuthority(cfg.ip)) {
        logger.warnStream() << "Camera address is no host name or IP literal, request not sent";
        return;
    }
    // A weak pointer keeps a pending request from prolonging the camera's life.
    const std::weak_ptr<ControlHttp> camera = weak_from_this();
    if (camera.expired()) {
        logger.warnStream() << cfg.ip << " camera not under shared ownership, request not sent";
        return;
    }
    setLastRequestTime(std::chrono::system_clock::now());
    io->httpGetSimpleAuth(
        url,
        [camera, callback](int status, std::string text) {
            // Held while the callback runs; an answer to a camera that is gone is dropped.
            const std::shared_ptr<ControlHttp> self = camera.lock();
            if (!self) {
                return;
            }
            // The status is recorded first, so the callback already sees the updated error state.
            self->onAnswer(status);
            if (callback) {
                callback(status, std::move(text));
            }
        },
        cfg.user_name, cfg.password);
}

void ControlHttp::onAnswer(int status) {
    last_http_status_.store(status);
    setLastError(status, std::string(), std::string());
    state_cv_.notify_all();
}

void ControlHttp::waitForFirstAnswer(const std::string& ip) {
    const auto deadline = std::chrono::steady_clock::now() + ACTIVATION_WAIT;
    // -1 means no answer yet; if one arrived while the request was being issued, the wait is
    // skipped. Otherwise an answer after 40 ms still leaves about 460 ms of waiting.
    if (last_http_status_.load() == -1) {
        // The full wait, whatever arrives meanwhile: the first answers of the read chain settle.
        std::unique_lock<std::mutex> lock(state_mutex_);
        while (state_cv_.wait_until(lock, deadline) != std::cv_status::timeout) {
        }
        lock.unlock();
        logger.debugStream() << ip << " initial position wait complete";
    }
}

// Started means that the most recent status is exactly 200; 204 does not count here, although
// setLastError treats it as success.
bool ControlHttp::activatePtzCamera(const CameraConfig& cfg) {
    try {
        shutDown(true);
        {
            std::shared_ptr<IO_Base> io = IO_Base::instance();
            if (!io) {
                return false;
            }
            const std::lock_guard<std::mutex> lock(io_mutex_);
            io_ = std::move(io);
        }
        // Reset before the read begins, so a status from an earlier activation cannot pass for a
        // new answer.
        last_http_status_.store(-1);
        read_device_info_fn_();
        const std::string ip = configCopy().ip;
        waitForFirstAnswer(ip);
        const int status = last_http_status_.load();
        if (status == 200) {
            logger.debugStream() << ip << " initial position received";
        } else {
            logger.warnStream() << ip << " no initial position received HTTP status == " << status;
        }
        setConfig(cfg);
        if (status == 200) {
            read_position_fn_();
        }
    } catch (const std::exception& e) {
        // The activation ends here; the decisive status below still says whether it started.
        logger.warnStream() << "Camera activation ended early: " << e.what();
    } catch (...) {
        logger.warnStream() << "Camera activation ended early";
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    // The status is loaded again because answers may have arrived since the check above, including
    // one to the position read.
    started_ = last_http_status_.load() == 200;
    return started_;
}

}  // namespace ptz_camera
