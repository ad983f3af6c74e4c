#pragma once

// The one worker thread that completes the asynchronous requests of every ONVIF camera of the
// process. A request is sent on the starting thread without any lock of the dispatcher; a
// duplicate of its descriptor, made on that thread, is then watched on the worker until the answer
// is readable, bounded by the request's answer deadline (the request's own descriptor is never
// touched, so its context may close or reuse it meanwhile); the completion runs on the worker.
//
// Threading: startRequest from any thread; completions on the worker only. Asio's socket and timer
// objects live on the worker alone (registration is posted to it). The dispatcher may be
// destroyed on its own worker (a completion held the last driver): it then stops its loop and lets
// the worker end on its own instead of joining itself.
// Failure mode: startRequest never throws; a stopped dispatcher drops new requests with an error
// line after a 200 ms wait for the worker; a request whose descriptor a newer request takes over
// ends as failed ("replaced by a newer request"), one whose answer does not come in time as a
// time-out, both without reading; an exception out of a completion is logged and the worker goes on.

#include <memory>

#include <logging_manager/LoggedComponent.h>

#include <camera_ptz/onvif/AsyncRequest.h>

namespace ptz_camera {

class Dispatcher : public LoggedComponent {
public:
    Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    ~Dispatcher() override;

    /// Sends the request and arms the wait for its answer; never throws.
    void startRequest(std::shared_ptr<AsyncRequest> request);
    /// Stops the worker for good; pending waits are dropped without completion.
    void stop();

    struct State;

private:
    void startRequestPrivate(const std::shared_ptr<AsyncRequest>& request);
    bool doStartRequest(const std::shared_ptr<AsyncRequest>& request);

    std::shared_ptr<State> state_;
};

}  // namespace ptz_camera
