#pragma once

// An asynchronous ONVIF request over the gSOAP runtime: request() sends on the starting thread;
// response() reads the answer on the dispatcher's worker and runs the driver's handler once.
//
// Threading: every use of the shared context holds its channel lock; the handler runs without it,
// on the thread that completes the request, and reads only what the request copied out of the
// answer. Failure mode: a send or wait failure, a SOAP fault, an unreadable answer, a time-out or a
// replacement runs the handler with ok false and the context's code in state() (a send that failed
// at once calls back at once); an exception out of the handler is logged ("PTZ Camera response parsing
// failed:"). A request destroyed before it completed closes its connection only while that is the
// context's newest one, so it never cuts a newer request's exchange.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <logging_manager/Logger.h>

#include <camera_ptz/onvif/AsyncRequest.h>

#include "SoapChannel.h"

namespace ptz_camera {

class SoapRequestResponse : public AsyncRequest {
public:
    /// Runs before each send with the channel lock held (the driver renews the security token).
    using OnRequest = std::function<void(soap*)>;
    /// The outcome: ok when the answer was read and accepted.
    using OnResponse = std::function<void(bool ok, SoapRequestResponse& request)>;

    template <class Proxy>
    SoapRequestResponse(std::string name, const std::shared_ptr<SoapChannel<Proxy>>& channel, const Logger& log)
        : name_(std::move(name)), keep_(channel), line_(&channel->line), soap_(channel->proxy.soap),
          endpoint_(channel->endpoint), log_(log) {}
    ~SoapRequestResponse() override;

    bool request() override;
    void response(const std::exception& error) override;
    int socket_fd() override;
    void abandon(const std::string& reason, int code) override;
    std::chrono::milliseconds answerDeadline() const override;
    bool superseded() override;

    int state() const { return state_; }
    const std::string& errorText() const { return error_text_; }
    const std::string& name() const { return name_; }

    OnRequest on_request_;
    OnResponse on_response_;

protected:
    /// The send half; the channel lock is held.
    virtual bool processRequest() = 0;
    /// The receive half; the channel lock is held.
    virtual bool processResponse() = 0;
    /// Copies what the handler reads out of the answer before the context's memory is reused.
    virtual void keepAnswer() {}

    soap* context() const { return soap_; }
    const std::string& endpoint() const { return endpoint_; }

private:
    void runHandler(bool ok);

    int fd_ = -1;
    std::string name_;
    std::shared_ptr<void> keep_;  // the proxy and its context outlive the request
    SoapLine* line_;
    soap* soap_;
    std::string endpoint_;
    Logger log_;
    std::uint64_t serial_ = 0;
    bool completed_ = false;
    int state_ = -1;
    std::string error_text_;
};

}  // namespace ptz_camera
