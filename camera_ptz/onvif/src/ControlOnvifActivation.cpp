// The activation of an ONVIF camera: the fixed sequence of blocking requests that sets the camera
// clock and reads the device information, the services, the media profile, the PTZ configuration,
// the coordinate spaces and the stream address, as a table of named steps. Runs on the caller's
// thread.

#include <camera_ptz/onvif/ControlOnvif.h>

#include <cmath>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include <camera_ptz/onvif/ActivationAnswers.h>
#include <camera_ptz/onvif/Dispatcher.h>

#include "OnvifSpaces.h"
#include "SoapChannel.h"
#include "SyncRequest.h"

namespace ptz_camera {

namespace {

// Precondition: Date and Time are not null; readCameraClock checks that. tm counts years from 1900
// and months from 0, so year 2024, month 3 become 124 and 2. timegm reads the fields as UTC,
// whatever the computer's time zone; mktime would shift the result by the zone's offset.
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

// The reverse of secondsOf, from the computer's clock. The three objects are allocated in the
// context, so the caller holds the channel's lock and does not delete them; ~Activation frees them
// with the context's messages.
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
    // The brackets keep the colons of an IPv6 address apart from the one before a port.
    return ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
}

// The proxies of one activation, held here so that a shutDown on another thread, which drops the
// driver's references, leaves the contexts this thread uses alive, and what one step hands to the
// next. Frees the contexts' messages at the end.
struct ControlOnvif::Activation {
    std::shared_ptr<SoapChannel<DeviceBindingProxy>> device = makeChannel<DeviceBindingProxy>();
    std::shared_ptr<SoapChannel<MediaBindingProxy>> media = makeChannel<MediaBindingProxy>();
    std::shared_ptr<SoapChannel<PTZBindingProxy>> ptz = makeChannel<PTZBindingProxy>();
    std::string address;
    std::int64_t camera_time = 0;
    std::string config_token;
    // The first configuration of the answer, in the PTZ context's memory: SetConfiguration sends it
    // back.
    tt__PTZConfiguration* configuration = nullptr;
    std::string generic_space;
    CameraConfig config;  // what the ranges step derived, stored at the end

    // Runs on each way out of activate, an exception included. configuration points into the
    // memory freed here, so it must not be handed on beyond the activation.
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

using OptionsRequest = SyncRequest<_tptz__GetConfigurationOptions, _tptz__GetConfigurationOptionsResponse>;

// The options of the activation's PTZ configuration into get; false (recorded) when not read.
template <class Activation>
bool askOptions(ControlOnvif& driver, Activation& a, OptionsRequest& get) {
    PTZBindingProxy& ptz = a.ptz->proxy;
    get.request.ConfigurationToken = a.config_token;
    // get belongs to the caller, which reads get.response after this returns; the reference
    // captured by invoke stays good because a.ptz keeps the proxy alive.
    get.invoke = [&ptz](auto& rq, auto& rs) { return ptz.GetConfigurationOptions(&rq, rs); };
    if (get.call("PTZBindingProxy.GetConfigurationOptions") != 0) {
        recordFailure(driver, get);
        return false;
    }
    return true;
}

}  // namespace

// A false from a step ends the activation, so steps whose answer is not essential log the failure
// and return true. What a step learns goes to later steps through a, and to the rest of the driver
// through members set under state_mutex_ or the device information.
bool ControlOnvif::activate(const CameraConfig& config) {
    Activation a;
    a.address = config.ip;
    beginActivation(config, a);
    using Step = bool (ControlOnvif::*)(Activation&);
    // The order matters: the clock comes first since later digests need camera_time, readServices
    // sets the endpoints the media and PTZ steps call, readPtzConfiguration gives the token that
    // askOptions sends, and readGenericSpace the uri that makeGenericSpaceDefault stores.
    static constexpr Step STEPS[] = {
        &ControlOnvif::readCameraClock,   &ControlOnvif::setCameraClock,          &ControlOnvif::readDeviceInformation,
        &ControlOnvif::readServices,      &ControlOnvif::chooseMediaProfile,      &ControlOnvif::readPtzConfiguration,
        &ControlOnvif::readGenericSpace,  &ControlOnvif::makeGenericSpaceDefault, &ControlOnvif::readRanges,
        &ControlOnvif::readStreamAddress,
    };
    for (const Step step : STEPS) {
        // running_ is read before each step, so a shutDown from another thread stops the sequence
        // at the next step even if the current one succeeded.
        if (!isRunning() || !(this->*step)(a)) {
            return false;
        }
    }
    return finishActivation(a);
}

void ControlOnvif::beginActivation(const CameraConfig& config, Activation& a) {
    // Ends what an earlier activation left, and clears running_, so it has to come before running_
    // is set.
    shutDown(true);
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        running_ = true;
        request_thread_set_ = false;  // a new worker thread may make the requests from now on
    }
    std::shared_ptr<Dispatcher> shared;
    {
        // Held over both the look-up and the creation; otherwise two cameras activated at once
        // could each make a dispatcher. shared keeps the new one alive until dispatcher_ takes it,
        // as the static is weak.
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
    // Before ensureONVIF, which reads address, URL and credentials from the stored configuration.
    setConfig(config);
    // The result is not looked at: a failure clears running_, and activate's loop then stops
    // before its first step.
    ensureONVIF();
    {
        // From here on shutDown can reach the contexts to drop their headers, and ensurePlugins
        // takes the non-null device_proxy_ to mean that no activation is needed.
        const std::lock_guard<std::mutex> lock(state_mutex_);
        device_proxy_ = a.device;
        media_proxy_ = a.media;
        ptz_proxy_ = a.ptz;
    }
    // Throws for anything but an IP address: the activation fails before any request.
    const std::string endpoint = "http://" + urlHost(a.address) + "/onvif/device_service";
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        device_endpoint_ = endpoint;
    }
    getLogger().debug("device_endpoint_: " + endpoint);
    a.device->setEndpoint(endpoint);
}

// False without a user name or when the digest cannot be built. The clock and device information
// steps then pass over their request, while the media profile, PTZ configuration and options steps
// end the activation.
template <class Proxy>
bool ControlOnvif::renewToken(SoapChannel<Proxy>& channel) {
    // Under the channel's lock: a shutDown on another thread drops the header meanwhile.
    const std::lock_guard<std::mutex> lock(channel.line.mutex);
    return updateSecurityToken(channel.proxy.soap);
}

bool ControlOnvif::renewTokenAtCameraTime(Activation& a) {
    const std::lock_guard<std::mutex> lock(a.device->line.mutex);
    return updateSecurityTokenAt(a.device->proxy.soap, a.camera_time);
}

// Sent before any token is made: the camera's time has to be known first, since a digest whose
// time is far from the camera's may be rejected.
bool ControlOnvif::readCameraClock(Activation& a) {
    DeviceBindingProxy& device = a.device->proxy;
    SyncRequest<_tds__GetSystemDateAndTime, _tds__GetSystemDateAndTimeResponse> get(*this, *a.device);
    get.invoke = [&device](auto& rq, auto& rs) { return device.GetSystemDateAndTime(&rq, rs); };
    if (get.call("DeviceBindingProxy.GetSystemDateAndTime") != 0) {
        // After a shutDown the failure may be no more than the cut connection, so it is not
        // reported as a camera error.
        if (isRunning()) {
            recordFailure(*this, get);
        }
        return false;
    }
    const tt__SystemDateTime* clock = get.response.SystemDateAndTime;
    // Each pointer is tested because secondsOf follows them unchecked; without the UTC time there
    // is no camera_time for the later digests.
    if (clock == nullptr || clock->UTCDateTime == nullptr || clock->UTCDateTime->Date == nullptr ||
        clock->UTCDateTime->Time == nullptr) {
        setLastError(SOAP_TAG_MISMATCH, "GetSystemDateAndTime answer without UTCDateTime", "");
        return false;
    }
    a.camera_time = secondsOf(*clock->UTCDateTime);
    return true;
}

bool ControlOnvif::setCameraClock(Activation& a) {
    if (!renewToken(*a.device)) {
        return true;
    }
    DeviceBindingProxy& device = a.device->proxy;
    SyncRequest<_tds__SetSystemDateAndTime, _tds__SetSystemDateAndTimeResponse> set(*this, *a.device);
    set.request.DateTimeType = tt__SetDateTimeType__Manual;
    set.request.DaylightSavings = true;
    {
        const std::lock_guard<std::mutex> lock(a.device->line.mutex);
        set.request.UTCDateTime = utcNow(device.soap);
    }
    set.invoke = [&device](auto& rq, auto& rs) { return device.SetSystemDateAndTime(&rq, rs); };
    if (set.call("DeviceBindingProxy.SetSystemDateAndTime") != 0) {
        getLogger().warn(a.address + " failed to set the system date and time");
        recordFailure(*this, set);
    }
    // A camera that refuses the new time can still be controlled, so the failure is logged and
    // recorded but does not end the activation.
    return true;
}

bool ControlOnvif::readDeviceInformation(Activation& a) {
    renewTokenAtCameraTime(a);
    if (!renewToken(*a.device)) {
        return true;
    }
    DeviceBindingProxy& device = a.device->proxy;
    SyncRequest<_tds__GetDeviceInformation, _tds__GetDeviceInformationResponse> get(*this, *a.device);
    get.invoke = [&device](auto& rq, auto& rs) { return device.GetDeviceInformation(&rq, rs); };
    // A copy, so that fields this step does not fill, such as the stream addresses, are stored
    // back unchanged.
    DeviceInfo info = deviceInfoCopy();
    if (get.call("DeviceBindingProxy.GetDeviceInformation") != 0) {
        getLogger().warn(a.address + " failed to get the device info");
        recordFailure(*this, get);
        // Cleared so that the data of an earlier activation is not shown for a camera that did not
        // answer.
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
                      " Firmware version: " + info.firmware_ver + " HW ID:" + info.hw_id + " Serial #:" + info.ser_num);
    return true;
}

bool ControlOnvif::readServices(Activation& a) {
    // A digest the camera's clock accepts must be possible; the request itself goes without one.
    if (!renewTokenAtCameraTime(a)) {
        // Reached for a user name with an empty password or a digest that cannot be built.
        return false;
    }
    DeviceBindingProxy& device = a.device->proxy;
    SyncRequest<_tds__GetCapabilities, _tds__GetCapabilitiesResponse> get(*this, *a.device);
    get.request.Category.push_back(tt__CapabilityCategory__All);
    get.invoke = [&device](auto& rq, auto& rs) { return device.GetCapabilities(&rq, rs); };
    if (get.call("DeviceBindingProxy.GetCapabilities") != 0) {
        getLogger().warn(a.address + " failed to get the capabilities");
        recordFailure(*this, get);
        return false;
    }
    const tt__Capabilities* caps = get.response.Capabilities;
    // Both services are required: without Media there is no profile token, and without PTZ no
    // address for the remaining steps.
    if (caps == nullptr || caps->Media == nullptr || caps->PTZ == nullptr) {
        getLogger().warn(a.address + " failed to get the capabilities");
        setLastError(SOAP_TAG_MISMATCH, "GetCapabilities answer without Media or PTZ capabilities", "");
        return false;
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    media_endpoint_ = caps->Media->XAddr;
    ptz_endpoint_ = caps->PTZ->XAddr;
    a.media->setEndpoint(media_endpoint_);
    a.ptz->setEndpoint(ptz_endpoint_);
    return true;
}

bool ControlOnvif::chooseMediaProfile(Activation& a) {
    if (!renewToken(*a.media)) {
        return false;
    }
    MediaBindingProxy& media = a.media->proxy;
    SyncRequest<_trt__GetProfiles, _trt__GetProfilesResponse> get(*this, *a.media);
    get.invoke = [&media](auto& rq, auto& rs) { return media.GetProfiles(&rq, rs); };
    if (get.call("MediaBindingProxy.GetProfiles") != 0) {
        recordFailure(*this, get);
        return false;
    }
    // The first profile is the default one: without it, none is usable.
    std::vector<std::string> tokens;
    const auto& profiles = get.response.Profiles;
    for (const tt__Profile* profile : profiles) {
        // Null entries are skipped, but a null first entry leaves tokens empty however many
        // follow, and the step fails below.
        if (profiles.front() != nullptr && profile != nullptr) {
            tokens.push_back(profile->token);
        }
    }
    if (tokens.empty()) {
        getLogger().warn("PTZ Camera: No media profiles available. Can't control PTZ");
        return false;
    }
    const std::string wanted = cameraProfileName();
    const ProfileChoice choice = chooseProfile(tokens, wanted);
    if (!wanted.empty() && !choice.found) {
        // Not fatal: choice.token is then the first profile. An empty wanted name gives found
        // false too, hence the test on wanted.
        getLogger().warn("ONVIF Cannot find specified profile " + wanted);
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    profile_token_ = choice.token;
    return true;
}

bool ControlOnvif::readPtzConfiguration(Activation& a) {
    if (!renewToken(*a.ptz)) {
        return false;
    }
    PTZBindingProxy& ptz = a.ptz->proxy;
    SyncRequest<_tptz__GetConfigurations, _tptz__GetConfigurationsResponse> configs(*this, *a.ptz);
    configs.invoke = [&ptz](auto& rq, auto& rs) { return ptz.GetConfigurations(&rq, rs); };
    if (configs.call("PTZBindingProxy.GetConfigurations") != 0) {
        recordFailure(*this, configs);
        return false;
    }
    // The pointer, not a copy, is kept, since makeGenericSpaceDefault sends the same object back
    // with one field changed.
    a.configuration = configs.response.PTZConfiguration.empty() ? nullptr : configs.response.PTZConfiguration.front();
    if (a.configuration == nullptr) {
        getLogger().warn(
            "PTZ Camera: No configurations data available. Possible problems with positioning the camera.");
        // A camera without a configuration is accepted: config_token stays empty for askOptions,
        // and makeGenericSpaceDefault skips its request because configuration is null.
        return true;
    }
    const tt__PTZConfiguration& configuration = *a.configuration;
    a.config_token = configuration.token;
    getLogger().warn("[" + a.address +
                     "] ONVIF DEFAULTS: REL PT:" + textOr(configuration.DefaultRelativePanTiltTranslationSpace) +
                     " REL ZOOM:" + textOr(configuration.DefaultRelativeZoomTranslationSpace) +
                     " ABS PT:" + textOr(configuration.DefaultAbsolutePantTiltPositionSpace) +
                     " ABS ZOOM:" + textOr(configuration.DefaultAbsoluteZoomPositionSpace) +
                     " CONT VEL:" + textOr(configuration.DefaultContinuousPanTiltVelocitySpace));
    return true;
}

bool ControlOnvif::readGenericSpace(Activation& a) {
    if (!renewToken(*a.ptz)) {
        return false;
    }
    OptionsRequest get(*this, *a.ptz);
    if (!askOptions(*this, a, get)) {
        return false;
    }
    a.generic_space = genericSpaceUri(get.response.PTZConfigurationOptions);
    return true;
}

bool ControlOnvif::makeGenericSpaceDefault(Activation& a) {
    if (a.configuration == nullptr ||
        !needsGenericDefault(textOr(a.configuration->DefaultAbsolutePantTiltPositionSpace), a.generic_space)) {
        return true;
    }
    {
        const std::lock_guard<std::mutex> lock(a.ptz->line.mutex);
        a.configuration->DefaultAbsolutePantTiltPositionSpace = soap_new_std__string(a.ptz->proxy.soap);
    }
    *a.configuration->DefaultAbsolutePantTiltPositionSpace = a.generic_space;
    getLogger().debug("[" + a.address + "] Set default PanTilt pos.space to " + a.generic_space);
    if (!renewToken(*a.ptz)) {
        return true;
    }
    PTZBindingProxy& ptz = a.ptz->proxy;
    SyncRequest<_tptz__SetConfiguration, _tptz__SetConfigurationResponse> set(*this, *a.ptz);
    set.request.PTZConfiguration = a.configuration;
    set.request.ForcePersistence = false;
    set.invoke = [&ptz](auto& rq, auto& rs) { return ptz.SetConfiguration(&rq, rs); };
    // Fatal, unlike a refused clock setting: the ranges step does not run.
    if (set.call("PTZBindingProxy.SetConfiguration") != 0) {
        setLastError(set.result(), set.errMsg(), "");
        return false;
    }
    return true;
}

bool ControlOnvif::readRanges(Activation& a) {
    if (!renewToken(*a.ptz)) {
        return false;
    }
    // Copied before the early returns, since finishActivation stores a.config in any case; the
    // configured limits in it are the defaults that readSpaces keeps where the camera gives none.
    a.config = configCopy();
    OptionsRequest get(*this, *a.ptz);
    if (!askOptions(*this, a, get)) {
        return false;
    }
    const tt__PTZConfigurationOptions* options = get.response.PTZConfigurationOptions;
    if (options == nullptr || options->Spaces == nullptr) {
        // Not an error: the configured limits stay and spaces_ keeps its earlier values.
        return true;
    }
    Spaces spaces;
    std::string missing;
    if (!readSpaces(getLogger(), spacesAnswer(*options->Spaces), spaces, a.config.control, missing)) {
        if (!missing.empty()) {
            setLastError(SOAP_TAG_MISMATCH, "GetConfigurationOptions answer without " + missing, "");
        }
        return false;
    }
    const std::lock_guard<std::mutex> lock(state_mutex_);
    // Stored in one go after the whole answer is read, so other threads do not see a half-filled
    // set.
    spaces_ = spaces;
    return true;
}

bool ControlOnvif::readStreamAddress(Activation& a) {
    // Its failure does not end the activation.
    renewToken(*a.media);
    MediaBindingProxy& media = a.media->proxy;
    SyncRequest<_trt__GetStreamUri, _trt__GetStreamUriResponse> get(*this, *a.media);
    get.invoke = [&media](auto& rq, auto& rs) { return media.GetStreamUri(&rq, rs); };
    if (get.call("MediaProxy.GetStreamUri", true) != 0) {
        getLogger().warn("Cannot get Stream URL for " + a.address);
        return true;
    }
    if (get.response.MediaUri == nullptr) {
        return true;
    }
    const std::string uri = get.response.MediaUri->Uri;
    // A configured stream address wins; the camera's own is still listed in the device
    // information.
    if (a.config.video_url.empty()) {
        a.config.video_url = uri;
    }
    DeviceInfo info = deviceInfoCopy();
    info.video_stream_urls.push_back(uri);
    setDeviceInfo(info);
    getLogger().debug("Video Stream URL: " + uri);
    return true;
}

bool ControlOnvif::finishActivation(Activation& a) {
    {
        const std::lock_guard<std::mutex> lock(state_mutex_);
        // The test and started_ share one lock, so a shutDown comes either before, and the
        // activation fails, or after, and clears started_ again.
        if (!running_) {
            return false;
        }
        started_ = true;
    }
    // After readRanges, whose spaces_ it reads; what it puts into a.config replaces limits set
    // there, and only then is the configuration published.
    customModelDataInitialization(a.config);
    setConfig(a.config);
    std::ostringstream interval;
    interval << a.address << " Request interval ==" << requestIntervalMs();
    getLogger().debug(interval.str());
    // Code 0 clears an earlier error. A non-empty detail makes setLastError raise the signal even
    // when there was none, so listeners hear of the finished activation, and it stays as the state
    // text for later reports.
    setLastError(0, "", deviceInfoCopy().serializeToJson(a.address));
    return true;
}

}  // namespace ptz_camera
