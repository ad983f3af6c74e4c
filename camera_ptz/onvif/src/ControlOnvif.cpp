/*
 * Starts and stops an ONVIF camera driver, makes its WS-Security tokens and publishes its errors.
 * ensurePlugins prepares a request: it pins the calling thread and activates the camera when no
 * device proxy exists. shutDown clears running_ and, with release set, ends a blocking request
 * through its connection guard and then drops the proxies; a thread that still holds a channel
 * keeps it alive. state_mutex_ guards the flags, proxies and endpoints, errors have their own
 * mutex, and the state signal is raised with neither taken here.
 */
#include <camera_ptz/onvif/ControlOnvif.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/http/write.hpp>

#include <logging_manager/LoggingManager.h>
#include <simple_http/basic_client.h>
#include <simple_http/url.h>

#include <camera_ptz/onvif/AsyncRequest.h>
#include <camera_ptz/onvif/Dispatcher.h>
#include <camera_ptz/onvif/OnvifMath.h>

#include "ConnectionGuard.h"
#include "SoapChannel.h"
#include "SoapSupport.h"
#include "wsseapi.h"

namespace ptz_camera {

std::string urlHost(const std::string& address);

// Weak, so this static does not keep the dispatcher alive: it goes when the last owner, such as a
// driver's dispatcher_, lets go.
std::weak_ptr<Dispatcher> ControlOnvif::s_dispatcher_;
std::mutex ControlOnvif::s_dispatcher_creation_mutex_;

namespace {

// The connect and receive time-outs of a request with a margin: a cut request returns well within.
constexpr std::chrono::seconds BLOCKING_REQUEST_END{8};

template <class Proxy>
void dropSecurity(const std::shared_ptr<SoapChannel<Proxy>>& channel) {
    // Null before a first activation and after a shutDown with release. The lock keeps the header
    // from being deleted while renewToken builds it on another thread.
    if (channel) {
        const std::lock_guard<std::mutex> lock(channel->line.mutex);
        soap_wsse_delete_Security(channel->proxy.soap);
    }
}

}  // namespace

ControlOnvif::ControlOnvif(const CameraConfig& cfg) : ControlInterface(cfg) {
    setLogger(LoggingManager::getInstance().getLogger("ptz_camera::ONVIF"));
}

ControlOnvif::~ControlOnvif() {
    {
        // Done before anything is torn down: code on another thread that checks alive under this
        // mutex is either finished by now or sees false.
        const std::lock_guard<std::recursive_mutex> lock(liveness_->mutex);
        liveness_->alive = false;
    }
    {
        const std::lock_guard<std::mutex> lock(pinned_mutex_);
        pinned_requests_.clear();
    }
    shutDown(true);
    // Declared outside the block, so a last reference is released after state_mutex_ is unlocked,
    // and the dispatcher's destructor does not run under it.
    std::shared_ptr<Dispatcher> last;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        last.swap(dispatcher_);
    }
}

bool ControlOnvif::activatePtzCamera(const CameraConfig& cfg) {
    try {
        return activate(cfg);
    } catch (const std::exception& e) {
        getLogger().warn("Cannot activate " + cfg.ip + " camera due to \"" + e.what() + "\"");
    } catch (...) {
        getLogger().warn("Cannot activate " + cfg.ip + " camera due to unknown exception");
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    running_ = false;
    return false;
}

bool ControlOnvif::isRunning() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return running_;
}

std::string ControlOnvif::activationUrl(bool forLog) const {
    const CameraConfig cfg = configCopy();
    // Reads the stored configuration, so setConfig has to run first. The configured URL comes
    // before the model's; with neither, the empty result means that no activation request is
    // needed.
    std::string text = cfg.activation_url;
    if (text.empty()) {
        const auto model = modelData();
        if (model && *model && (*model)->activation_url) {
            text = *(*model)->activation_url;
        }
    }
    if (text.empty()) {
        return text;
    }
    text = replaceFirst(text, "%ip", urlHost(cfg.ip));
    text = replaceFirst(text, "%user", percentEncode(cfg.user_name));
    // The log text keeps the %pwd placeholder in place of the password.
    return forLog ? text : replaceFirst(text, "%pwd", percentEncode(cfg.password));
}

bool ControlOnvif::ensureONVIF() {
    const std::string address = configCopy().ip;
    try {
        const std::string target = activationUrl(false);
        if (target.empty()) {
            return true;
        }
        getLogger().debug("Activation URL " + activationUrl(true));
        boost::asio::io_context io;
        const Logger log = getLogger();
        auto client = std::make_shared<simple_http::basic_client>(
            io,
            [log](simple_http::request&, simple_http::response& response) {
                std::ostringstream text;
                text << "ONVIF Activation URL request:" << response << "\n";
                if (response.result() == boost::beast::http::status::ok) {
                    log.debug(text.str());
                } else {
                    log.warn(text.str());
                }
            },
            3000);
        client->failureHandler = [log, address](const simple_http::request&, const simple_http::response&,
                                                simple_http::fail_reason, std::string_view message) {
            log.warn("Cannot activate " + address + " camera due to \"" + std::string(message) + "\"");
        };
        client->performRequest(simple_http::url(target), boost::beast::http::verb::get, {}, "", 0, false, 11);
        // Runs the handlers on this thread for at most two seconds, less if the client finishes
        // sooner. A refused, failed or unanswered request still gives true: false comes only from
        // an exception, such as urlHost's for a bad address.
        io.run_for(std::chrono::seconds(2));
        return true;
    } catch (const std::exception& e) {
        getLogger().warn("Cannot activate " + address + " camera due to \"" + e.what() + "\"");
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    running_ = false;
    return false;
}

void ControlOnvif::shutDown(bool release) {
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        if (running_) {
            running_ = false;
            started_ = false;
            state_cv_.notify_all();
        }
    }
    // Without release only the flags change: the proxies stay and a request in progress is not
    // cut.
    if (!release) {
        return;
    }
    endBlockingRequest();
    std::shared_ptr<SoapChannel<DeviceBindingProxy>> device;
    std::shared_ptr<SoapChannel<MediaBindingProxy>> media;
    std::shared_ptr<SoapChannel<PTZBindingProxy>> ptz;
    {
        // Swapped into locals under the state lock, with the tokens deleted after it is released,
        // so that the state and channel locks are not nested here.
        const std::lock_guard<std::mutex> lock(state_mutex_);
        device.swap(device_proxy_);
        media.swap(media_proxy_);
        ptz.swap(ptz_proxy_);
    }
    dropSecurity(device);
    dropSecurity(media);
    dropSecurity(ptz);
}

void ControlOnvif::endBlockingRequest() {
    // Held from the null test through refuse, so a thread that takes this mutex to clear
    // sync_guard_ cannot do so in between.
    std::unique_lock<std::mutex> lock(state_mutex_);
    if (sync_guard_ == nullptr) {
        return;
    }
    // The request fails at once on its cut connection (or, while connecting, once the connect
    // returns) and makes no new one; wait() releases the state mutex meanwhile.
    sync_guard_->refuse();
    const bool ended = state_cv_.wait_for(lock, BLOCKING_REQUEST_END, [this] { return sync_guard_ == nullptr; });
    lock.unlock();
    if (!ended) {
        getLogger().warn("ONVIF shut down: the blocking request did not end in time");
    }
}

void ControlOnvif::setLastError(int code, const std::string& text, const std::string& detail) {
    bool changed = false;
    PtzCameraState copy;
    {
        const std::lock_guard<std::mutex> lock(error_mutex_);
        // A success after a success with no detail raises no signal; an error, the first success
        // after one, or a new detail does. With empty details, the codes 28, 0, 0 raise two
        // signals.
        changed = code != 0 || last_error_.code != 0 || !detail.empty();
        if (!detail.empty()) {
            last_state_text_ = detail;
        }
        last_error_ = {code, text, last_state_text_};
        copy = last_error_;
    }
    if (changed) {
        // Raised outside error_mutex_ from a copy, so a slot may call back into setLastError
        // without a deadlock.
        camera_state_signal_(StateReport(this, copy));
    }
}

void ControlOnvif::setLastErrorAsync(int code, const std::string& text, const std::string& detail) {
    if (code != 0) {
        std::ostringstream line;
        line << "ONVIF async error " << code << " " << text;
        getLogger().warn(line.str());
        // Only UDP, TCP and HTTP errors keep their code; any other becomes 0 after the warning and
        // is reported like a success, with its text kept.
        if (code != SOAP_UDP_ERROR && code != SOAP_TCP_ERROR && code != SOAP_HTTP_ERROR) {
            code = 0;
        }
    }
    setLastError(code, text, detail);
}

bool ControlOnvif::updateSecurityToken(soap* context) {
    const CameraConfig cfg = configCopy();
    if (cfg.user_name.empty()) {
        return false;
    }
    // The old token goes before the new one is made, since a digest holds its own nonce and
    // creation time and is meant for one request.
    soap_wsse_delete_Security(context);
    soap_wsse_add_Security(context);
    if (context->header == nullptr) {
        return false;
    }
    if (soap_wsse_add_UsernameTokenDigest(context, nullptr, cfg.user_name.c_str(), cfg.password.c_str()) != SOAP_OK) {
        soap_wsse_delete_Security(context);
        getLogger().warn("soap_wsse_add_UsernameTokenDigest: FAILED");
        return false;
    }
    getLogger().debug("soap_wsse_add_UsernameTokenDigest: SUCCESS");
    return true;
}

bool ControlOnvif::updateSecurityTokenAt(soap* context, const std::int64_t& when) {
    const CameraConfig cfg = configCopy();
    if (!cfg.user_name.empty() && cfg.password.empty()) {
        return false;
    }
    soap_wsse_delete_Security(context);
    soap_wsse_add_Security(context);
    const bool made = soap_wsse_add_UsernameTokenDigest_at(context, nullptr, cfg.user_name.c_str(),
                                                           cfg.password.c_str(), static_cast<time_t>(when)) == SOAP_OK;
    // Only tests that a digest for this time can be made: the header is removed on success, so the
    // next request carries none unless updateSecurityToken runs.
    if (made) {
        soap_wsse_delete_Security(context);
    }
    return made;
}

bool ControlOnvif::ensurePlugins() {
    const auto self = std::this_thread::get_id();
    bool present = false;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        if (request_thread_set_ && self != request_thread_id_) {
            getLogger().warn("ONVIF request needs to be always started from the same thread!");
            return false;
        }
        request_thread_id_ = self;
        request_thread_set_ = true;
        present = device_proxy_ != nullptr;
    }
    setLastRequestTime(std::chrono::system_clock::now());
    ++request_count_;
    if (present) {
        return true;
    }
    // Outside the state mutex, which the activation takes many times itself and which is not
    // recursive.
    const bool activated = activatePtzCamera(configCopy());
    // The activation forgot the thread; this one asked for it.
    const std::lock_guard<std::mutex> lock(state_mutex_);
    request_thread_id_ = self;
    request_thread_set_ = true;
    return activated;
}

void ControlOnvif::customModelDataInitialization(CameraConfig& cfg) {
    // The mapped limits are overwritten with the stored ranges, floats widened to double; the
    // physical ones only by a range the model data reports, which then beats what the camera
    // answered.
    const Spaces spaces = this->spaces();
    cfg.control.pan_min_mapped = spaces.abs_pan.min;
    cfg.control.pan_max_mapped = spaces.abs_pan.max;
    cfg.control.tilt_min_mapped = spaces.abs_tilt.min;
    cfg.control.tilt_max_mapped = spaces.abs_tilt.max;
    const auto model = modelData();
    if (!model || !*model) {
        return;
    }
    // Equal ends mean no range: 0..0 is ignored, -170..170 is taken. A NaN end counts as
    // differing.
    const auto differs = [](const std::pair<double, double>& range) {
        return range.first != range.second || std::isnan(range.first) || std::isnan(range.second);
    };
    if ((*model)->reported_pan_range && differs(*(*model)->reported_pan_range)) {
        cfg.control.pan_min = (*model)->reported_pan_range->first;
        cfg.control.pan_max = (*model)->reported_pan_range->second;
    }
    if ((*model)->reported_tilt_range && differs(*(*model)->reported_tilt_range)) {
        cfg.control.tilt_min = (*model)->reported_tilt_range->first;
        cfg.control.tilt_max = (*model)->reported_tilt_range->second;
    }
}

void ControlOnvif::scalePanTilt(double pan, double tilt, double& mappedPan, double& mappedTilt) const {
    ptz_camera::scalePanTilt(configCopy().control, pan, tilt, mappedPan, mappedTilt);
}

std::string ControlOnvif::deviceEndpoint() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return device_endpoint_;
}

std::string ControlOnvif::profileToken() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return profile_token_;
}

ControlOnvif::Spaces ControlOnvif::spaces() {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    return spaces_;
}

}  // namespace ptz_camera
