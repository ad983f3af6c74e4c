#include "SoapSupport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <logging_manager/Logger.h>

#include <camera_ptz/onvif/AsyncRequest.h>

#include "SoapChannel.h"
#include "wsseapi.h"

namespace ptz_camera {

namespace {

// Answers are read within these bounds (gSOAP's defaults leave strings unbounded and nesting at
// 10,000 levels).
constexpr std::size_t MAX_ANSWER_BYTES = 1U << 20U;
constexpr unsigned int MAX_NESTING = 64;
constexpr std::size_t MAX_STRING_BYTES = 64U << 10U;
constexpr std::size_t MAX_OCCURS = 1000;
constexpr int TIMEOUT_SECONDS = 3;

bool replaceStandardStream(SOAP_SOCKET& descriptor) {
    if (descriptor >= 3) {
        return true;
    }
    const int fresh = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fresh < 0) {
        return false;
    }
    descriptor = fresh;
    return true;
}

void closeIfSocket(SOAP_SOCKET& descriptor) {
    if (descriptor >= 0 && isSocketUp(descriptor)) {
        ::close(descriptor);
    }
    descriptor = SOAP_INVALID_SOCKET;
}

// The connection itself goes through the context's close hook, so that a guard watching it forgets
// it under its lock.
void closeConnection(soap* context) {
    if (soap_valid_socket(context->socket) && isSocketUp(context->socket)) {
        context->fclosesocket(context, context->socket);
    }
    context->socket = SOAP_INVALID_SOCKET;
}

}  // namespace

void boundSoapContext(soap* context) {
    soap_register_plugin_arg(context, soap_wsse, nullptr);
    // ONVIF is document/literal: answers are plain trees. Without this, gSOAP follows SOAP-encoding
    // id and href attributes, a graph of shared references a camera's answer could blow up, and
    // copies each id onto itself (overlapping strncpy, found by the answer fuzz target).
    soap_set_imode(context, SOAP_XML_TREE);
    context->recv_maxlength = MAX_ANSWER_BYTES;
    context->maxlevel = MAX_NESTING;
    context->maxlength = static_cast<long>(MAX_STRING_BYTES);
    context->maxoccurs = MAX_OCCURS;
    context->recv_timeout = TIMEOUT_SECONDS;
    context->send_timeout = TIMEOUT_SECONDS;
    context->connect_timeout = TIMEOUT_SECONDS;
    // A camera that closes its end while a request is sent fails that request (EPIPE), instead of
    // ending the process with SIGPIPE.
    context->socket_flags = MSG_NOSIGNAL;
}

void freeSoapMessages(soap* context) {
    soap_destroy(context);
    soap_end(context);
    context->header = nullptr;  // it lived in the memory just freed
}

std::string logTimePrefix() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() %
        1000;
    std::ostringstream text;
    text << ms << "ms ";
    return text.str();
}

bool ensureSoapDescriptors(soap* context) {
    return replaceStandardStream(context->recvfd) && replaceStandardStream(context->sendfd);
}

void closeSoapDescriptors(soap* context) {
    closeIfSocket(context->recvfd);
    closeIfSocket(context->sendfd);
    closeConnection(context);
}

std::string soapFaultText(const Logger& log, const std::string& name, soap* context, const std::string& endpoint) {
    if (context == nullptr) {
        return {};
    }
    std::ostringstream text;
    const char* fault = context->error != SOAP_OK ? *soap_faultstring(context) : nullptr;
    text << logTimePrefix() << name << " "
         << " Endpoint: " << endpoint << " Error: " << context->error
         << " Fault string: " << (fault != nullptr ? fault : "");
    log.warn(text.str());
    if (context->error == SOAP_EOF) {
        text << "\nLikely timed out due to TCP error";
        log.warn(logTimePrefix() + "Error code -1 can occur due to commands or connections timeout");
    }
    return text.str();
}

}  // namespace ptz_camera
