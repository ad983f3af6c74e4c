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

struct Input {
    const char* data;
    std::size_t left;
};

std::size_t readInput(soap* context, char* buffer, std::size_t length) {
    auto* input = static_cast<Input*>(context->user);
    const std::size_t n = std::min(length, input->left);
    std::memcpy(buffer, input->data, n);
    input->data += n;
    input->left -= n;
    return n;
}

// What the activation and the handlers read of each answer.
void readAnswer(int op, PTZBindingProxy& ptz, DeviceBindingProxy& device, MediaBindingProxy& media) {
    const Logger log = LoggingManager::getInstance().getLogger("fuzz");
    switch (op) {
    case 0: {
        _tds__GetSystemDateAndTimeResponse r;
        device.recv_GetSystemDateAndTime(r);
        break;
    }
    case 1: {
        _tds__SetSystemDateAndTimeResponse r;
        device.recv_SetSystemDateAndTime(r);
        break;
    }
    case 2: {
        _tds__GetDeviceInformationResponse r;
        if (device.recv_GetDeviceInformation(r) == SOAP_OK) {
            fuzz::check(r.Model.size() <= (64U << 10U), "model within the string bound");
        }
        break;
    }
    case 3: {
        _tds__GetCapabilitiesResponse r;
        device.recv_GetCapabilities(r);
        break;
    }
    case 4: {
        _trt__GetProfilesResponse r;
        if (media.recv_GetProfiles(r) == SOAP_OK) {
            fuzz::check(r.Profiles.size() <= 1000, "profiles within the repetition bound");
        }
        break;
    }
    case 5: {
        _trt__GetStreamUriResponse r;
        media.recv_GetStreamUri(r);
        break;
    }
    case 6: {
        _tptz__GetConfigurationsResponse r;
        ptz.recv_GetConfigurations(r);
        break;
    }
    case 7: {
        _tptz__GetConfigurationOptionsResponse r;
        if (ptz.recv_GetConfigurationOptions(r) == SOAP_OK) {
            ptz_camera::genericSpaceUri(r.PTZConfigurationOptions);
            if (r.PTZConfigurationOptions != nullptr && r.PTZConfigurationOptions->Spaces != nullptr) {
                ptz_camera::ControlOnvif::Spaces spaces;
                ptz_camera::ControlInterfaceData limits;
                std::string missing;
                ptz_camera::readSpaces(log, *r.PTZConfigurationOptions->Spaces, spaces, limits, missing);
            }
        }
        break;
    }
    case 8: {
        _tptz__SetConfigurationResponse r;
        ptz.recv_SetConfiguration(r);
        break;
    }
    case 9: {
        _tptz__AbsoluteMoveResponse r;
        ptz.recv_AbsoluteMove(r);
        break;
    }
    case 10: {
        _tptz__ContinuousMoveResponse r;
        ptz.recv_ContinuousMove(r);
        break;
    }
    case 11: {
        _tptz__GeoMoveResponse r;
        ptz.recv_GeoMove(r);
        break;
    }
    case 12: {
        _tptz__GetStatusResponse r;
        if (ptz.recv_GetStatus(r) == SOAP_OK) {
            ptz_camera::readStatus(r.PTZStatus);
        }
        break;
    }
    case 13: {
        _tptz__GotoHomePositionResponse r;
        ptz.recv_GotoHomePosition(r);
        break;
    }
    case 14: {
        _tptz__RelativeMoveResponse r;
        ptz.recv_RelativeMove(r);
        break;
    }
    default: {
        _tptz__SetHomePositionResponse r;
        ptz.recv_SetHomePosition(r);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size < 1) {
        return 0;
    }
    const int op = data[0] % 16;
    auto ptz = ptz_camera::makeChannel<PTZBindingProxy>();
    auto device = ptz_camera::makeChannel<DeviceBindingProxy>();
    auto media = ptz_camera::makeChannel<MediaBindingProxy>();
    Input input{reinterpret_cast<const char*>(data + 1), size - 1};
    for (soap* context : {ptz->proxy.soap, device->proxy.soap, media->proxy.soap}) {
        soap_begin(context);  // as the send half leaves it
        soap_set_version(context, 2);
        context->user = &input;
        context->frecv = readInput;
    }
    readAnswer(op, ptz->proxy, device->proxy, media->proxy);
    for (soap* context : {ptz->proxy.soap, device->proxy.soap, media->proxy.soap}) {
        ptz_camera::freeSoapMessages(context);
    }
    return 0;
}
