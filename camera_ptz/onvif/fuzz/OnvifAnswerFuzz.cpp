// A camera's answer to each of the driver's sixteen requests, as bytes (status line, headers,
// envelope) through the context's receive function, then what the driver reads of it. The first
// byte picks the request. No crash; the context's bounds hold (1 MiB, nesting 64, strings 64 KiB,
// 1000 repetitions).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <logging_manager/LoggingManager.h>

#include "OnvifSpaces.h"
#include "PtzRequests.h"
#include "SoapChannel.h"

namespace {

// A cursor over the bytes not yet consumed. The contexts hold a pointer to one shared instance, so
// whatever a read takes is gone for the next.
struct Input {
    const char* data;
    std::size_t left;
};

// Copies at most what is left and advances the cursor. With 10 bytes left and a 4096-byte buffer
// it returns 10, then 0, which gSOAP takes as the end of input.
std::size_t readInput(soap* context, char* buffer, std::size_t length) {
    auto* input = static_cast<Input*>(context->user);
    const std::size_t n = std::min(length, input->left);
    std::memcpy(buffer, input->data, n);
    input->data += n;
    input->left -= n;
    return n;
}

// Keeps the answer with the caller, who may look at its fields once the result is SOAP_OK.
template <class Proxy, class Answer>
int receive(Proxy& proxy, int (Proxy::*recv)(Answer&), Answer& answer) {
    return (proxy.*recv)(answer);
}

// For answers of which nothing is read: the answer type is deduced from the member pointer, and
// the result is dropped because a rejected message is a normal outcome here. Returning void lets
// readAnswer write the call as its return statement.
template <class Proxy, class Answer>
void receive(Proxy& proxy, int (Proxy::*recv)(Answer&)) {
    Answer answer;
    receive(proxy, recv, answer);
}

// What the activation and the handlers read of each answer.
void readAnswer(int op, PTZBindingProxy& ptz, DeviceBindingProxy& device, MediaBindingProxy& media) {
    const Logger log = LoggingManager::getInstance().getLogger("fuzz");
    switch (op) {
    case 0:
        return receive(device, &DeviceBindingProxy::recv_GetSystemDateAndTime);
    case 1:
        return receive(device, &DeviceBindingProxy::recv_SetSystemDateAndTime);
    case 2: {
        _tds__GetDeviceInformationResponse r;
        if (receive(device, &DeviceBindingProxy::recv_GetDeviceInformation, r) == SOAP_OK) {
            fuzz::check(r.Model.size() <= (64U << 10U), "model within the string bound");
        }
        return;
    }
    case 3:
        return receive(device, &DeviceBindingProxy::recv_GetCapabilities);
    case 4: {
        _trt__GetProfilesResponse r;
        if (receive(media, &MediaBindingProxy::recv_GetProfiles, r) == SOAP_OK) {
            fuzz::check(r.Profiles.size() <= 1000, "profiles within the repetition bound");
        }
        return;
    }
    case 5:
        return receive(media, &MediaBindingProxy::recv_GetStreamUri);
    case 6:
        return receive(ptz, &PTZBindingProxy::recv_GetConfigurations);
    case 7: {
        _tptz__GetConfigurationOptionsResponse r;
        if (receive(ptz, &PTZBindingProxy::recv_GetConfigurationOptions, r) == SOAP_OK) {
            ptz_camera::genericSpaceUri(r.PTZConfigurationOptions);
            // A message can parse without these elements, so both pointers are tested before the
            // dereference below.
            if (r.PTZConfigurationOptions != nullptr && r.PTZConfigurationOptions->Spaces != nullptr) {
                ptz_camera::ControlOnvif::Spaces spaces;
                ptz_camera::ControlInterfaceData limits;
                std::string missing;
                // The return value and the missing text are ignored: a refused answer is as
                // acceptable as a usable one.
                ptz_camera::readSpaces(log, *r.PTZConfigurationOptions->Spaces, spaces, limits, missing);
            }
        }
        return;
    }
    case 8:
        return receive(ptz, &PTZBindingProxy::recv_SetConfiguration);
    case 9:
        return receive(ptz, &PTZBindingProxy::recv_AbsoluteMove);
    case 10:
        return receive(ptz, &PTZBindingProxy::recv_ContinuousMove);
    case 11:
        return receive(ptz, &PTZBindingProxy::recv_GeoMove);
    case 12: {
        _tptz__GetStatusResponse r;
        if (receive(ptz, &PTZBindingProxy::recv_GetStatus, r) == SOAP_OK) {
            ptz_camera::readStatus(r.PTZStatus);
        }
        return;
    }
    case 13:
        return receive(ptz, &PTZBindingProxy::recv_GotoHomePosition);
    case 14:
        return receive(ptz, &PTZBindingProxy::recv_RelativeMove);
    // Reached only by 15, since the caller reduces the selector to 0 through 15.
    default:
        return receive(ptz, &PTZBindingProxy::recv_SetHomePosition);
    }
}

}  // namespace

// Called by libFuzzer many times in one process, so the channels are built anew for each input and
// carry nothing over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size < 1) {
        return 0;
    }
    // The modulus must match the cases of readAnswer: a first byte of 39 gives 7, the
    // configuration options. Changing it remaps existing corpus inputs to other requests.
    const int op = data[0] % 16;
    auto ptz = ptz_camera::makeChannel<PTZBindingProxy>();
    auto device = ptz_camera::makeChannel<DeviceBindingProxy>();
    auto media = ptz_camera::makeChannel<MediaBindingProxy>();
    // A one-byte input leaves nothing here, so the first read already reports the end.
    Input input{reinterpret_cast<const char*>(data + 1), size - 1};
    // All three contexts are prepared alike because the request is only matched to its proxy in
    // readAnswer; one of them then receives.
    for (soap* context : {ptz->proxy.soap, device->proxy.soap, media->proxy.soap}) {
        soap_begin(context);  // as the send half leaves it
        // Version 2 selects SOAP 1.2.
        soap_set_version(context, 2);
        context->user = &input;
        // Takes the place of gSOAP's socket read, so the parser runs without a connection.
        context->frecv = readInput;
    }
    readAnswer(op, ptz->proxy, device->proxy, media->proxy);
    // The answers were locals of readAnswer and are gone by now, so none of their pointers is used
    // after this.
    for (soap* context : {ptz->proxy.soap, device->proxy.soap, media->proxy.soap}) {
        ptz_camera::freeSoapMessages(context);
    }
    return 0;
}
