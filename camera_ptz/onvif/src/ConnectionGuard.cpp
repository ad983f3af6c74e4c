/*
 * Puts the guard's hooks in front of a gSOAP context's own open and close functions and keeps the
 * current descriptor in open_, so that cut and refuse can shut it down from another thread. The
 * hooks are static and find their guard through the plugin that watch registers on the context.
 * The replaced functions, saved by watch, still do the real connecting and closing.
 */
#include "ConnectionGuard.h"

#include <sys/socket.h>
#include <unistd.h>

namespace ptz_camera {

namespace {

const char* const GUARD_PLUGIN_ID = "varnello-connection-guard";

int registerGuard(soap*, soap_plugin* plugin, void* guard) {
    plugin->id = GUARD_PLUGIN_ID;
    plugin->data = guard;
    plugin->fcopy = nullptr;                       // a copied context has no guard
    plugin->fdelete = [](soap*, soap_plugin*) {};  // the channel owns the guard
    return SOAP_OK;
}

}  // namespace

void ConnectionGuard::watch(soap* context) {
    // Saved before the hooks go in; a second watch of the same context would save openHook as the
    // original and make it call itself without end.
    open_original_ = context->fopen;
    close_original_ = context->fclosesocket;
    soap_register_plugin_arg(context, registerGuard, this);
    context->fopen = openHook;
    context->fclosesocket = closeHook;
}

ConnectionGuard* ConnectionGuard::of(soap* context) {
    return static_cast<ConnectionGuard*>(soap_lookup_plugin(context, GUARD_PLUGIN_ID));
}

SOAP_SOCKET ConnectionGuard::openHook(soap* context, const char* endpoint, const char* host, int port) {
    ConnectionGuard* guard = of(context);
    // No plugin, as on a copied context: with no guard to record the connection, none is opened.
    if (guard == nullptr) {
        context->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    {
        const std::lock_guard<std::mutex> lock(guard->mutex_);
        if (guard->refused_) {
            soap_set_receiver_error(context, "connection refused by the driver", "the camera is shut down",
                                    SOAP_TCP_ERROR);
            return SOAP_INVALID_SOCKET;
        }
    }
    // Not under the lock: the connect may take the whole connect time-out.
    const SOAP_SOCKET descriptor = guard->open_original_(context, endpoint, host, port);
    const std::lock_guard<std::mutex> lock(guard->mutex_);
    if (soap_valid_socket(descriptor)) {
        guard->open_ = descriptor;
        // A refuse during the connect found open_ still empty and cut nothing, so the cut is made
        // up for here.
        if (guard->refused_) {
            guard->cutLocked();
        }
    }
    return descriptor;
}

int ConnectionGuard::closeHook(soap* context, SOAP_SOCKET descriptor) {
    ConnectionGuard* guard = of(context);
    if (guard == nullptr) {
        return ::close(descriptor) == 0 ? SOAP_OK : SOAP_EOF;
    }
    const std::lock_guard<std::mutex> lock(guard->mutex_);
    if (guard->open_ == descriptor) {
        guard->open_ = SOAP_INVALID_SOCKET;
    }
    // Still under the lock, so a cut cannot act on the number after it is freed.
    return guard->close_original_(context, descriptor);
}

void ConnectionGuard::cutLocked() {
    if (soap_valid_socket(open_)) {
        ::shutdown(open_, SHUT_RDWR);
    }
}

void ConnectionGuard::cut() {
    const std::lock_guard<std::mutex> lock(mutex_);
    cutLocked();
}

void ConnectionGuard::refuse() {
    const std::lock_guard<std::mutex> lock(mutex_);
    refused_ = true;
    cutLocked();
}

bool ConnectionGuard::refused() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

}  // namespace ptz_camera
