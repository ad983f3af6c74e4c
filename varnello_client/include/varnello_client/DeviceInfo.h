#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnello {
namespace client {

/// What is known of one sensor device: its identifying properties, its calibration and the
/// properties that recordings persist. A plain value object; it locks nothing, so an instance that
/// several threads read must not be changed meanwhile.
class DeviceInfo {
public:
    /// The encoder calibration: amplitude, then phase.
    struct CalibrationEncoderParams {
        double amplitude = 0.0;
        double phase = 0.0;
    };

    DeviceInfo() = default;
    DeviceInfo(const DeviceInfo&) = default;
    DeviceInfo& operator=(const DeviceInfo&) = default;
    virtual ~DeviceInfo();

    /// A device property ("model", "revNumber", "serialNumber", "macAddress", "firmwareVersion"...);
    /// empty when the device has none.
    std::string getDeviceProperty(const std::string& key) const;
    void setDeviceProperty(const std::string& key, const std::string& value);

    /// A property of the client side ("driver"); empty when unknown.
    std::string property(const std::string& name) const;
    void setProperty(const std::string& name, const std::string& value);

    /// Each fills its argument and returns true when the device reports that value.
    bool encoderTicks(std::optional<std::uint64_t>& ticks) const;
    bool calibration(std::vector<float>& values) const;
    bool encoderParams(std::optional<CalibrationEncoderParams>& params) const;

    void setEncoderTicks(std::uint64_t ticks) { encoderTicks_ = ticks; }
    void setCalibration(const std::vector<float>& values) { calibration_ = values; }
    void setEncoderParams(const CalibrationEncoderParams& params) { encoderParams_ = params; }

    /// The IP address text of the sensor this information came from; empty when unknown.
    std::string host_ip() const { return hostIp_; }
    void setHostIp(const std::string& ip) { hostIp_ = ip; }

    /// Publishes every device property on the message board, group "DeviceInfo", name
    /// name + "." + property key, as the key's current value. False (nothing published) while no
    /// device property is filled in.
    bool publish(const std::string& name) const;

    /// The properties to persist with a recording (may be empty).
    std::map<std::string, std::string> properties_to_publish() const { return published_; }
    /// The same map, open to insertion.
    std::map<std::string, std::string>& publishedProperties() { return published_; }

protected:
    /// The device property map, for the drivers' own device information.
    std::map<std::string, std::string>& deviceProperties() { return deviceProperties_; }

private:
    std::string hostIp_;
    std::map<std::string, std::string> deviceProperties_;
    std::map<std::string, std::string> properties_;
    std::optional<std::uint64_t> encoderTicks_;
    std::optional<std::vector<float>> calibration_;
    std::optional<CalibrationEncoderParams> encoderParams_;
    std::map<std::string, std::string> published_;
};

/// The device information of a driver plug-in's sensor, filled by the driver itself.
class DeviceInfoDriver : public DeviceInfo {
public:
    explicit DeviceInfoDriver(std::string host) : host_(std::move(host)) {}
    ~DeviceInfoDriver() override;
    const std::string& host() const { return host_; }
    using DeviceInfo::deviceProperties;

private:
    std::string host_;
};

}  // namespace client
}  // namespace varnello
