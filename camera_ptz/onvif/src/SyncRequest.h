#pragma once

// One blocking SOAP call of the activation with one retry. Request and answer are values of this
// object; what the context allocated for the answer lives until the activation frees the context's
// messages at its end.
//
// Threading: the activation's thread; the owner's shutDown may run on another and ends the call at
// once (between attempts through the state condition, during one by cutting its connection through
// the channel's guard), then waits on the state condition for the call to return.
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
        : owner_(owner), soap_(channel.proxy.soap), line_(channel.line.mutex), guard_(channel.guard),
          endpoint_(channel.endpoint) {}
    SyncRequest(const SyncRequest&) = delete;
    SyncRequest& operator=(const SyncRequest&) = delete;
    ~SyncRequest() = default;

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
        if (!begin()) {
            return -1;
        }
        const Ending ending(*this);
        return attempts(log, name, noRetry);
    }

    std::string errMsg() const { return err_msg_; }
    int result() const { return result_; }

private:
    // Ends the call on every way out of it.
    struct Ending {
        explicit Ending(SyncRequest& owner) : call(owner) {}
        SyncRequest& call;
        Ending(const Ending&) = delete;
        Ending& operator=(const Ending&) = delete;
        ~Ending() { call.end(); }
    };

    // The call is the owner's blocking request in progress from here on: a shutDown cuts its
    // connection through the guard; false when the owner is no longer running.
    bool begin() {
        const std::lock_guard<std::mutex> lock(owner_.state_mutex_);
        if (!owner_.running_) {
            return false;
        }
        owner_.sync_guard_ = &guard_;
        return true;
    }
    // The call is over: a shutDown waiting for it goes on.
    void end() {
        {
            const std::lock_guard<std::mutex> lock(owner_.state_mutex_);
            if (owner_.sync_guard_ == &guard_) {
                owner_.sync_guard_ = nullptr;
            }
        }
        owner_.state_cv_.notify_all();
    }
    int attempts(const Logger& log, const std::string& name, bool noRetry) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0 && interruptedBeforeRetry()) {
                log.warn(logTimePrefix() + name + " INTERRUPTED!");
                return result_;
            }
            {
                const std::lock_guard<std::mutex> lock(line_);
                result_ = invoke(request, response);
            }
            if (guard_.refused()) {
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
    // Waits up to 50 ms for a shutDown; true when it came.
    bool interruptedBeforeRetry() {
        std::unique_lock<std::mutex> lock(owner_.state_mutex_);
        owner_.state_cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return !owner_.running_; });
        return !owner_.running_;
    }

    ControlOnvif& owner_;
    soap* soap_;
    std::mutex& line_;
    ConnectionGuard& guard_;
    const std::string& endpoint_;
    int result_ = -1;
    std::string err_msg_;
};

}  // namespace ptz_camera
