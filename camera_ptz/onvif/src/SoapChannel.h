#pragma once

// One SOAP service proxy of a camera with what the requests made through it share: the lock that
// keeps one half of an exchange at a time on the proxy's context, and the serial of the newest
// request sent on it. Generated gSOAP code: include only from the driver's sources.
//
// Threading: every use of the context (send, receive, security header, descriptors) holds
// mutex; requests of one proxy still overlap (a newer send reconnects and ends an older exchange).
// Owned by shared pointers: the driver, and every request made with the proxy, so a context
// outlives every request that uses it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ConnectionGuard.h"
#include "soapDeviceBindingProxy.h"
#include "soapMediaBindingProxy.h"
#include "soapPTZBindingProxy.h"

namespace ptz_camera {

struct SoapLine {
    std::mutex mutex;
    std::uint64_t newest_sent = 0;  // under mutex
    std::uint64_t next_serial = 0;  // under mutex
};

/// Closes the context's descriptors that are open sockets (the receive and send stand-ins
/// ensureSoapDescriptors made among them) and marks them closed.
void closeSoapDescriptors(soap* context);

template <class Proxy>
struct SoapChannel {
    SoapChannel() { guard.watch(proxy.soap); }
    SoapChannel(const SoapChannel&) = delete;
    SoapChannel& operator=(const SoapChannel&) = delete;
    // The last user of the context is gone: nothing of it stays open.
    ~SoapChannel() { closeSoapDescriptors(proxy.soap); }

    ConnectionGuard guard;  // before the proxy: the context's last close goes through it
    Proxy proxy;
    SoapLine line;
    std::string endpoint;  // the proxy's soap_endpoint points into it

    void setEndpoint(const std::string& address) {
        endpoint = address;
        proxy.soap_endpoint = endpoint.c_str();
    }
};

/// The bounds every context of the driver reads answers within.
void boundSoapContext(soap* context);

/// A new proxy with the WS-Security plug-in, bounded, with 3 s time-outs and sends that never raise
/// SIGPIPE.
template <class Proxy>
std::shared_ptr<SoapChannel<Proxy>> makeChannel() {
    auto channel = std::make_shared<SoapChannel<Proxy>>();
    boundSoapContext(channel->proxy.soap);
    return channel;
}

/// Frees what the context allocated for the messages read and sent so far (the header with them).
void freeSoapMessages(soap* context);

}  // namespace ptz_camera
