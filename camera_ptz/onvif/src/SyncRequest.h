#pragma once

// One blocking SOAP call of the activation with one retry. Request and answer are values of this
// object; what the context allocated for the answer lives until the activation frees the context's
// messages at its end.
//
// Threading: the activation's thread; the owner's shutDown may run on another and ends the call at
// once (between attempts through the state condition, during one by cutting its connection).
// Failure mode: call returns the gSOAP status of the last attempt (0 success), -1 when nothing was
// attempted; the failure text is kept for errMsg().

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include <camera_ptz/onvif/ControlOnvif.h>

#include "SoapChannel.h"
#include "SoapSupport.h"
#include "soapH.h"

namespace ptz_camera {

template <class Req, class Resp>
class SyncRequest {
public:
    template <class Proxy>
    SyncRequest(ControlOnvif& owner, SoapChannel<Proxy>& channel)
        : owner_(owner), soap_(channel.proxy.soap), line_(channel.line.mutex), endpoint_(channel.endpoint) {}
    SyncRequest(const SyncRequest&) = delete;
    SyncRequest& operator=(const SyncRequest&) = delete;

    ~SyncRequest() {
        const std::lock_guard<std::mutex> lock(owner_.state_mutex_);
        owner_.sync_soap_ = nullptr;
    }

    Req request{};
    Resp response{};
    std::function<int(Req&, Resp&)> invoke;

    int call(const std::string& name, bool noRetry = false) {
        const Logger& log = owner_.getLogger();
        if (soap_ == nullptr) {
            log.warn(logTimePrefix() + name + " FAILED: no soap var provided");
            return -1;
        }
        {
            const std::lock_guard<std::mutex> lock(line_);
            if (!ensureSoapDescriptors(soap_)) {
                return -1;
            }
        }
        {
            const std::lock_guard<std::mutex> lock(owner_.state_mutex_);
            owner_.sync_soap_ = soap_;
            if (!owner_.running_) {
                return -1;
            }
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0 && interruptedBeforeRetry()) {
                log.warn(logTimePrefix() + name + " INTERRUPTED!");
                return result_;
            }
            {
                const std::lock_guard<std::mutex> lock(line_);
                result_ = invoke(request, response);
            }
            if (wasCut()) {
                return result_;
            }
            if (result_ == 0) {
                log.debug(logTimePrefix() + name + " SUCCESS");
                return 0;
            }
            {
                const std::lock_guard<std::mutex> lock(line_);
                err_msg_ = soapFaultText(log, name, soap_, endpoint_);
            }
            if (noRetry || !owner_.isRunning()) {
                return result_;
            }
        }
        return result_;
    }

    std::string errMsg() const { return err_msg_; }
    int result() const { return result_; }

private:
    // Waits up to 50 ms for a shutDown; true when it came.
    bool interruptedBeforeRetry() {
        std::unique_lock<std::mutex> lock(owner_.state_mutex_);
        owner_.state_cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !owner_.running_; });
        return !owner_.running_;
    }
    bool wasCut() {
        const std::lock_guard<std::mutex> lock(owner_.state_mutex_);
        return owner_.sync_soap_ == nullptr;
    }

    ControlOnvif& owner_;
    soap* soap_;
    std::mutex& line_;
    const std::string& endpoint_;
    int result_ = -1;
    std::string err_msg_;
};

}  // namespace ptz_camera
