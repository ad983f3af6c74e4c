/*
 * Runs one exchange in two halves on a context shared with other requests: request() sends and
 * notes its serial and socket, response() reads and reports. Comparing the serial with the line's
 * newest_sent tells whether a later request has taken over the context. Outcomes reach the handler
 * through runHandler after the lock is released, because the mutex is not recursive and a handler
 * may start another request on the same channel.
 */
#include "SoapRequestResponse.h"

#include <mutex>

#include "SoapSupport.h"

namespace ptz_camera {

SoapRequestResponse::~SoapRequestResponse() {
    if (!completed_ && error_text_.empty()) {
        log_.warn(logTimePrefix() + "FIXME: PTZ Camera send request state UNKNOWN");
    }
    const std::lock_guard<std::mutex> lock(line_->mutex);
    // Closes only the socket this request sent on: with serial 4 and newest_sent 5 the connection
    // belongs to the later request and stays open. Serial 0 means no send was begun.
    if (serial_ != 0 && line_->newest_sent == serial_ && soap_->socket == fd_ && soap_valid_socket(soap_->socket)) {
        soap_closesock(soap_);
    }
}

bool SoapRequestResponse::request() {
    bool sent = false;
    const std::lock_guard<std::mutex> lock(line_->mutex);
    try {
        ensureSoapDescriptors(soap_);
        if (on_request_) {
            on_request_(soap_);
        }
        // Counted up before the send, so the first serial is 1 and an older request is superseded
        // even if this send fails.
        serial_ = ++line_->next_serial;
        line_->newest_sent = serial_;
        sent = processRequest();
        fd_ = soap_->socket;
    } catch (const std::exception& e) {
        log_.warn(logTimePrefix() + "PTZ Camera send request failed:" + e.what());
    }
    return sent;
}

int SoapRequestResponse::socket_fd() {
    const std::lock_guard<std::mutex> lock(line_->mutex);
    if (fd_ == -1) {
        fd_ = soap_->socket;
    }
    return soap_valid_socket(soap_->socket) && soap_->socket == fd_ ? soap_->socket : fd_;
}

bool SoapRequestResponse::superseded() {
    const std::lock_guard<std::mutex> lock(line_->mutex);
    return serial_ != 0 && line_->newest_sent != serial_;
}

std::chrono::milliseconds SoapRequestResponse::answerDeadline() const {
    // gSOAP takes positive time-outs as seconds and negative ones as microseconds; zero and
    // negative values become 3 s here.
    return std::chrono::seconds(soap_->recv_timeout > 0 ? soap_->recv_timeout : 3);
}

void SoapRequestResponse::response(const std::exception& error) {
    const std::string text = error.what();
    // An empty text means the answer can be read; any other text is a failure, and nothing is
    // received.
    if (!text.empty()) {
        log_.warn(logTimePrefix() + text);
        {
            const std::lock_guard<std::mutex> lock(line_->mutex);
            // Falls back to -1 when the context records no error, so this failure cannot show as
            // state 0.
            state_ = soap_->error != SOAP_OK ? soap_->error : -1;
            error_text_ = soapFaultText(log_, name_ + " " + text, soap_, endpoint_);
            if (error_text_.empty()) {
                error_text_ = name_ + " " + text;
            }
        }
        // Its caller waits for an outcome: a request that failed to go out, or whose answer
        // cannot be waited for, has failed.
        runHandler(false);
        return;
    }
    bool ok = false;
    try {
        const std::lock_guard<std::mutex> lock(line_->mutex);
        ok = processResponse();
        if (ok) {
            keepAnswer();
        } else {
            state_ = soap_->error;
            error_text_ = soapFaultText(log_, name_ + " ", soap_, endpoint_);
        }
        // Comes last because keepAnswer and soapFaultText read context memory that this frees.
        freeSoapMessages(soap_);
    } catch (const std::exception& e) {
        log_.warn(logTimePrefix() + "PTZ Camera response parsing failed:" + e.what());
        return;
    }
    runHandler(ok);
}

void SoapRequestResponse::abandon(const std::string& reason, int code) {
    state_ = code;
    error_text_ = logTimePrefix() + name_ + " " + reason;
    log_.warn(error_text_);
    runHandler(false);
}

void SoapRequestResponse::runHandler(bool ok) {
    completed_ = true;
    // Moved out and cleared first, so a second completion finds no handler.
    OnResponse handler = std::move(on_response_);
    on_response_ = nullptr;
    try {
        if (handler) {
            handler(ok, *this);
            // Set after the handler, so during the call success shows in ok, not in state(). The
            // request must therefore outlive its handler.
            state_ = ok ? 0 : state_;
        }
    } catch (const std::exception& e) {
        log_.warn(logTimePrefix() + "PTZ Camera response parsing failed:" + e.what());
    }
}

}  // namespace ptz_camera
