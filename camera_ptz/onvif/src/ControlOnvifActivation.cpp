// The activation of an ONVIF camera: the fixed sequence of blocking requests that sets the camera
// clock and reads the device information, the services, the media profile, the PTZ configuration,
// the coordinate spaces and the stream address. Runs on the caller's thread.

#include <camera_ptz/onvif/ControlOnvif.h>

#include <cmath>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include <camera_ptz/onvif/Dispatcher.h>

#include "OnvifSpaces.h"
#include "SoapChannel.h"
#include "SyncRequest.h"

namespace ptz_camera {

namespace {

std::int64_t secondsOf(const tt__DateTime& when) {
    std::tm parts{};
    parts.tm_year = when.Date->Year - 1900;
    parts.tm_mon = when.Date->Month - 1;
    parts.tm_mday = when.Date->Day;
    parts.tm_hour = when.Time->Hour;
    parts.tm_min = when.Time->Minute;
    parts.tm_sec = when.Time->Second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

tt__DateTime* utcNow(soap* context) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    auto* when = soap_new_tt__DateTime(context);
    when->Date = soap_new_tt__Date(context);
    when->Time = soap_new_tt__Time(context);
    when->Date->Year = parts.tm_year + 1900;
    when->Date->Month = parts.tm_mon + 1;
    when->Date->Day = parts.tm_mday;
    when->Time->Hour = parts.tm_hour;
    when->Time->Minute = parts.tm_min;
    when->Time->Second = parts.tm_sec;
    return when;
}

std::string textOr(const std::string* text) { return text != nullptr ? *text : std::string(); }

}  // namespace

/// The IP address of the camera as a URL host (IPv6 in brackets); throws for anything else.
std::string urlHost(const std::string& address) {
    const auto ip = boost::asio::ip::make_address(address);
    return ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
}

// The proxies of one activation, held here so that a shutDown on another thread, which drops the
// driver's references, leaves the contexts this thread uses alive. Frees their messages at the end.
struct ControlOnvif::Activation {
    std::shared_ptr<SoapChannel<DeviceBindingProxy>> device = makeChannel<DeviceBindingProxy>();
    std::shared_ptr<SoapChannel<MediaBindingProxy>> media = makeChannel<MediaBindingProxy>();
    std::shared_ptr<SoapChannel<PTZBindingProxy>> ptz = makeChannel<PTZBindingProxy>();
    std::int64_t camera_time = 0;
    std::string config_token;

    ~Activation() {
        free(*device);
        free(*media);
        free(*ptz);
    }
    template <class Proxy>
    static void free(SoapChannel<Proxy>& channel) {
        const std::lock_guard<std::mutex> lock(channel.line.mutex);
        freeSoapMessages(channel.proxy.soap);
    }
};

namespace {

template <class Request>
void recordFailure(ControlOnvif& driver, const Request& request) {
    driver.setLastError(request.result(), request.errMsg(), "");
}

}  // namespace

bool ControlOnvif::activate(const CameraConfig& config) {
    const std::string address = config.ip;
    shutDown(true);
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        running_ = true;
        request_thread_set_ = false;  // a new worker thread may make the requests from now on
    }
    std::shared_ptr<Dispatcher> shared;
    {
        const std::lock_guard<std::mutex> lock(s_dispatcher_creation_mutex_);
        shared = s_dispatcher_.lock();
        if (!shared) {
            shared = std::make_shared<Dispatcher>();
            s_dispatcher_ = shared;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        dispatcher_ = shared;
    }
    setConfig(config);
    ensureONVIF();

    Activation a;
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        device_proxy_ = a.device;
        media_proxy_ = a.media;
        ptz_proxy_ = a.ptz;
    }
    const std::string endpoint = "http://" + urlHost(address) + "/onvif/device_service";
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        device_endpoint_ = endpoint;
    }
    getLogger().debug("device_endpoint_: " + endpoint);
    a.device->setEndpoint(endpoint);
    soap* deviceSoap = a.device->proxy.soap;
    soap* ptzSoap = a.ptz->proxy.soap;
    DeviceBindingProxy& device = a.device->proxy;
    MediaBindingProxy& media = a.media->proxy;
    PTZBindingProxy& ptz = a.ptz->proxy;
    // The security header is renewed under the channel's lock: a shutDown on another thread drops
    // it meanwhile.
    const auto token = [this](auto& channel) {
        const std::lock_guard<std::mutex> lock(channel.line.mutex);
        return updateSecurityToken(channel.proxy.soap);
    };
    const auto tokenAt = [this, &a](auto& channel) {
        const std::lock_guard<std::mutex> lock(channel.line.mutex);
        return updateSecurityTokenAt(channel.proxy.soap, a.camera_time);
    };

    if (!isRunning()) {
        return false;
    }
    // Step: the camera's clock.
    {
        SyncRequest<_tds__GetSystemDateAndTime, _tds__GetSystemDateAndTimeResponse> get(*this, *a.device);
        get.invoke = [&device](auto& rq, auto& rs) { return device.GetSystemDateAndTime(&rq, rs); };
        if (get.call("DeviceBindingProxy.GetSystemDateAndTime") != 0) {
            if (isRunning()) {
                recordFailure(*this, get);
            }
            return false;
        }
        const tt__SystemDateTime* clock = get.response.SystemDateAndTime;
        if (clock == nullptr || clock->UTCDateTime == nullptr || clock->UTCDateTime->Date == nullptr ||
            clock->UTCDateTime->Time == nullptr) {
            setLastError(SOAP_TAG_MISMATCH, "GetSystemDateAndTime answer without UTCDateTime", "");
            return false;
        }
        a.camera_time = secondsOf(*clock->UTCDateTime);
    }
    if (!isRunning()) {
        return false;
    }
    if (token(*a.device)) {
        SyncRequest<_tds__SetSystemDateAndTime, _tds__SetSystemDateAndTimeResponse> set(*this, *a.device);
        set.request.DateTimeType = tt__SetDateTimeType__Manual;
        set.request.DaylightSavings = true;
        set.request.UTCDateTime = utcNow(deviceSoap);
        set.invoke = [&device](auto& rq, auto& rs) { return device.SetSystemDateAndTime(&rq, rs); };
        if (set.call("DeviceBindingProxy.SetSystemDateAndTime") != 0) {
            getLogger().warn(address + " failed to set the system date and time");
            recordFailure(*this, set);
        }
    }
    if (!isRunning()) {
        return false;
    }
    tokenAt(*a.device);
    if (token(*a.device)) {
        SyncRequest<_tds__GetDeviceInformation, _tds__GetDeviceInformationResponse> get(*this, *a.device);
        get.invoke = [&device](auto& rq, auto& rs) { return device.GetDeviceInformation(&rq, rs); };
        DeviceInfo info = deviceInfoCopy();
        if (get.call("DeviceBindingProxy.GetDeviceInformation") != 0) {
            getLogger().warn(address + " failed to get the device info");
            recordFailure(*this, get);
            info.manufacturer = info.model = info.firmware_ver = info.hw_id = info.ser_num = "";
        } else {
            info.manufacturer = get.response.Manufacturer;
            info.model = get.response.Model;
            info.firmware_ver = get.response.FirmwareVersion;
            info.hw_id = get.response.HardwareId;
            info.ser_num = get.response.SerialNumber;
        }
        setDeviceInfo(info);
        getLogger().debug("Connecting to device :" + info.model + " Manufacturer " + info.manufacturer +
                          " Firmware version: " + info.firmware_ver + " HW ID:" + info.hw_id +
                          " Serial #:" + info.ser_num);
    }
    if (!isRunning() || !tokenAt(*a.device)) {
        return false;
    }
    // Step: the services.
    {
        SyncRequest<_tds__GetCapabilities, _tds__GetCapabilitiesResponse> get(*this, *a.device);
        get.request.Category.push_back(tt__CapabilityCategory__All);
        get.invoke = [&device](auto& rq, auto& rs) { return device.GetCapabilities(&rq, rs); };
        if (get.call("DeviceBindingProxy.GetCapabilities") != 0) {
            getLogger().warn(address + " failed to get the capabilities");
            recordFailure(*this, get);
            return false;
        }
        const tt__Capabilities* caps = get.response.Capabilities;
        if (caps == nullptr || caps->Media == nullptr || caps->PTZ == nullptr) {
            getLogger().warn(address + " failed to get the capabilities");
            setLastError(SOAP_TAG_MISMATCH, "GetCapabilities answer without Media or PTZ capabilities", "");
            return false;
        }
        const std::lock_guard<std::mutex> lock(state_mutex_);
        media_endpoint_ = caps->Media->XAddr;
        ptz_endpoint_ = caps->PTZ->XAddr;
        a.media->setEndpoint(media_endpoint_);
        a.ptz->setEndpoint(ptz_endpoint_);
    }
    if (!isRunning() || !token(*a.media)) {
        return false;
    }
    // Step: the media profile.
    {
        SyncRequest<_trt__GetProfiles, _trt__GetProfilesResponse> get(*this, *a.media);
        get.invoke = [&media](auto& rq, auto& rs) { return media.GetProfiles(&rq, rs); };
        if (get.call("MediaBindingProxy.GetProfiles") != 0) {
            recordFailure(*this, get);
            return false;
        }
        if (get.response.Profiles.empty() || get.response.Profiles.front() == nullptr) {
            getLogger().warn("PTZ Camera: No media profiles available. Can't control PTZ");
            return false;
        }
        std::string chosen = get.response.Profiles.front()->token;
        const std::string wanted = cameraProfileName();
        if (!wanted.empty()) {
            bool found = false;
            for (const tt__Profile* profile : get.response.Profiles) {
                if (profile != nullptr && profile->token == wanted) {
                    chosen = profile->token;
                    found = true;
                    break;
                }
            }
            if (!found) {
                getLogger().warn("ONVIF Cannot find specified profile " + wanted);
            }
        }
        const std::lock_guard<std::mutex> lock(state_mutex_);
        profile_token_ = chosen;
    }
    if (!isRunning() || !token(*a.ptz)) {
        return false;
    }
    // Step: the PTZ configuration; its answer is kept for SetConfiguration.
    SyncRequest<_tptz__GetConfigurations, _tptz__GetConfigurationsResponse> configs(*this, *a.ptz);
    configs.invoke = [&ptz](auto& rq, auto& rs) { return ptz.GetConfigurations(&rq, rs); };
    if (configs.call("PTZBindingProxy.GetConfigurations") != 0) {
        recordFailure(*this, configs);
        return false;
    }
    tt__PTZConfiguration* configuration =
        configs.response.PTZConfiguration.empty() ? nullptr : configs.response.PTZConfiguration.front();
    if (configuration != nullptr) {
        a.config_token = configuration->token;
        getLogger().warn("[" + address +
                         "] ONVIF DEFAULTS: REL PT:" + textOr(configuration->DefaultRelativePanTiltTranslationSpace) +
                         " REL ZOOM:" + textOr(configuration->DefaultRelativeZoomTranslationSpace) +
                         " ABS PT:" + textOr(configuration->DefaultAbsolutePantTiltPositionSpace) +
                         " ABS ZOOM:" + textOr(configuration->DefaultAbsoluteZoomPositionSpace) +
                         " CONT VEL:" + textOr(configuration->DefaultContinuousPanTiltVelocitySpace));
    } else {
        getLogger().warn(
            "PTZ Camera: No configurations data available. Possible problems with positioning the camera.");
    }
    if (!isRunning() || !token(*a.ptz)) {
        return false;
    }
    // Step: the generic position space as the default one.
    {
        SyncRequest<_tptz__GetConfigurationOptions, _tptz__GetConfigurationOptionsResponse> get(*this, *a.ptz);
        get.request.ConfigurationToken = a.config_token;
        get.invoke = [&ptz](auto& rq, auto& rs) { return ptz.GetConfigurationOptions(&rq, rs); };
        if (get.call("PTZBindingProxy.GetConfigurationOptions") != 0) {
            recordFailure(*this, get);
            return false;
        }
        const std::string generic = genericSpaceUri(get.response.PTZConfigurationOptions);
        if (!isRunning()) {
            return false;
        }
        if (configuration != nullptr && !generic.empty() &&
            textOr(configuration->DefaultAbsolutePantTiltPositionSpace).find("PositionGenericSpace") ==
                std::string::npos) {
            configuration->DefaultAbsolutePantTiltPositionSpace = soap_new_std__string(ptzSoap);
            *configuration->DefaultAbsolutePantTiltPositionSpace = generic;
            getLogger().debug("[" + address + "] Set default PanTilt pos.space to " + generic);
            if (token(*a.ptz)) {
                SyncRequest<_tptz__SetConfiguration, _tptz__SetConfigurationResponse> set(*this, *a.ptz);
                set.request.PTZConfiguration = configuration;
                set.request.ForcePersistence = false;
                set.invoke = [&ptz](auto& rq, auto& rs) { return ptz.SetConfiguration(&rq, rs); };
                if (set.call("PTZBindingProxy.SetConfiguration") != 0) {
                    setLastError(set.result(), set.errMsg(), "");
                    return false;
                }
            }
            if (!isRunning()) {
                return false;
            }
        }
    }
    if (!token(*a.ptz)) {
        return false;
    }
    // Step: the ranges and limits.
    CameraConfig cfg = configCopy();
    {
        SyncRequest<_tptz__GetConfigurationOptions, _tptz__GetConfigurationOptionsResponse> get(*this, *a.ptz);
        get.request.ConfigurationToken = a.config_token;
        get.invoke = [&ptz](auto& rq, auto& rs) { return ptz.GetConfigurationOptions(&rq, rs); };
        if (get.call("PTZBindingProxy.GetConfigurationOptions") != 0) {
            setLastError(get.result(), get.errMsg(), "");
            return false;
        }
        const tt__PTZConfigurationOptions* options = get.response.PTZConfigurationOptions;
        if (options != nullptr && options->Spaces != nullptr) {
            Spaces spaces;
            std::string missing;
            if (!readSpaces(getLogger(), *options->Spaces, spaces, cfg.control, missing)) {
                if (!missing.empty()) {
                    setLastError(SOAP_TAG_MISMATCH, "GetConfigurationOptions answer without " + missing, "");
                }
                return false;
            }
            const std::lock_guard<std::mutex> lock(state_mutex_);
            spaces_ = spaces;
        }
    }
    if (!isRunning()) {
        return false;
    }
    // Step: the stream address (its failure does not end the activation).
    token(*a.media);
    {
        SyncRequest<_trt__GetStreamUri, _trt__GetStreamUriResponse> get(*this, *a.media);
        get.invoke = [&media](auto& rq, auto& rs) { return media.GetStreamUri(&rq, rs); };
        if (get.call("MediaProxy.GetStreamUri", true) != 0) {
            getLogger().warn("Cannot get Stream URL for " + address);
        } else if (get.response.MediaUri != nullptr) {
            const std::string uri = get.response.MediaUri->Uri;
            if (cfg.video_url.empty()) {
                cfg.video_url = uri;
            }
            DeviceInfo info = deviceInfoCopy();
            info.video_stream_urls.push_back(uri);
            setDeviceInfo(info);
            getLogger().debug("Video Stream URL: " + uri);
        }
    }
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        if (!running_) {
            return false;
        }
        started_ = true;
    }
    customModelDataInitialization(cfg);
    setConfig(cfg);
    std::ostringstream interval;
    interval << address << " Request interval ==" << requestIntervalMs();
    getLogger().debug(interval.str());
    setLastError(0, "", deviceInfoCopy().serializeToJson(address));
    return true;
}

}  // namespace ptz_camera
