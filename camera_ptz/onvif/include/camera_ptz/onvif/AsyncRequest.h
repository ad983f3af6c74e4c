#pragma once

// One asynchronous request of the ONVIF driver as the dispatcher drives it: request() sends on the
// starting thread; once the connection has an answer to read (or the wait failed), response() runs
// on the dispatcher's worker thread, which reads and parses the answer there.
//
// Threading: request() runs on the thread that starts the request, every other call on the
// dispatcher's worker; the dispatcher calls each request's completion at most once.
// Failure mode: a non-empty text given to response() is the failure of the send or of the wait; a
// request whose answer never came in time, or whose descriptor a newer request took over, is ended
// by abandon() without reading anything.

#include <chrono>
#include <exception>
#include <string>

namespace ptz_camera {

class AsyncRequest {
public:
    AsyncRequest() = default;
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;
    virtual ~AsyncRequest();

    /// Sends the request half of the exchange; true when it went out.
    virtual bool request() = 0;
    /// The completion: an empty what() means the answer is ready to read, any other text is the failure.
    virtual void response(const std::exception& error) = 0;
    /// The descriptor of the request's connection (meaningful after request()).
    virtual int socket_fd() = 0;
    /// Unused by the dispatcher.
    virtual void cancel() {}
    /// Ends the request as failed with code without reading its connection.
    virtual void abandon(const std::string& reason, int code) = 0;
    /// True when a newer request was sent on the same connection state since this one: its own
    /// answer is gone, and what is readable belongs to the newer one.
    virtual bool superseded() { return false; }
    /// How long the dispatcher waits for the answer to become readable.
    virtual std::chrono::milliseconds answerDeadline() const { return std::chrono::seconds(3); }
};

/// True when the descriptor is an open socket (a pending error on it does not matter).
bool isSocketUp(int descriptor);

}  // namespace ptz_camera
