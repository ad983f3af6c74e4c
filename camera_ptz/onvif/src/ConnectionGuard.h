#pragma once

// The connection a gSOAP context has open, recorded by the context's own open and close hooks
// under one lock, so that another thread can end the exchange in progress without ever reaching a
// descriptor the context has closed meanwhile (whose number the process may have given to an
// unrelated socket since). Include only from the driver's sources.
//
// Threading: watch once, before the context's first request, on the thread that made the context;
// cut and refuse from any thread. The hooks run on the thread that uses the context and take the
// guard's lock only around recording, closing and checking; a connect in progress is not under it.
// Failure mode: a cut is shutdown(2) of the recorded connection: the request on it fails with its
// own transport error (sends use MSG_NOSIGNAL, so a send on the cut connection is an error, never
// SIGPIPE). After refuse every new connection of the context fails at once with SOAP_TCP_ERROR; a
// connect already in progress is cut as soon as it returns (within the context's connect
// time-out). The guard outlives the context.

#include <mutex>

#include "stdsoap2.h"

namespace ptz_camera {

class ConnectionGuard {
public:
    ConnectionGuard() = default;
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    /// Installs the open and close hooks on the context.
    void watch(soap* context);
    /// Ends the exchange on the connection the context has open, if any.
    void cut();
    /// Cuts, and fails every connection the context tries from now on.
    void refuse();
    bool refused();

private:
    static SOAP_SOCKET openHook(soap* context, const char* endpoint, const char* host, int port);
    static int closeHook(soap* context, SOAP_SOCKET descriptor);
    static ConnectionGuard* of(soap* context);
    void cutLocked();

    std::mutex mutex_;
    SOAP_SOCKET open_ = SOAP_INVALID_SOCKET;  // under mutex_: opened by the context, not yet closed
    bool refused_ = false;                    // under mutex_
    SOAP_SOCKET (*open_original_)(soap*, const char*, const char*, int) = nullptr;
    int (*close_original_)(soap*, SOAP_SOCKET) = nullptr;
};

}  // namespace ptz_camera
