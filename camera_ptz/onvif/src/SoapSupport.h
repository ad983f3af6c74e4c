#pragma once

// Helpers of the driver's synchronous and asynchronous requests on a gSOAP context. Any thread,
// with the context's channel lock held by the caller where the context is shared.

#include <string>

struct soap;
class Logger;

namespace ptz_camera {

/// The millisecond of the steady clock within the current second followed by "ms ".
std::string logTimePrefix();

/// A receive or send descriptor below 3 (a standard stream) is replaced by a new unconnected IPv4
/// TCP socket; false when one cannot be made.
bool ensureSoapDescriptors(soap* context);

/// Closes each of the context's descriptors that is an open socket and marks it closed.
void closeSoapDescriptors(soap* context);

/// The failure text of the context's last request to endpoint, logged at warn level (and, for -1,
/// the time-out hint); empty without a context.
std::string soapFaultText(const Logger& log, const std::string& name, soap* context, const std::string& endpoint);

}  // namespace ptz_camera
