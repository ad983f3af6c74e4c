/*
 * Keeps what is known of a device: two separate string maps, and encoder ticks, calibration and
 * encoder parameters that may be absent. Text lookups answer a missing key with an empty string,
 * while the getters of optional values tell by their result whether there is one.
 */
#include <varnello_client/DeviceInfo.h>

#include <message_board/MessageBoard.h>

namespace varnello {
namespace client {

namespace {
// Uses find because operator[] would insert the missing key; absent and empty values look the same
// to the caller.
std::string lookUp(const std::map<std::string, std::string>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}
}  // namespace

DeviceInfo::~DeviceInfo() = default;

DeviceInfoDriver::~DeviceInfoDriver() = default;

// Posts each device property as name.key, such as "front.model" for the name "front"; false if
// there are none.
bool DeviceInfo::publish(const std::string& name) const {
    if (deviceProperties_.empty()) {
        return false;
    }
    auto& board = messaging::MessageBoard::instance();
    for (const auto& [key, value] : deviceProperties_) {
        const std::string text = value;  // a structured binding cannot be captured in C++17
        board.dispatch<std::string>("DeviceInfo", name + "." + key, [text] { return text; });
    }
    return true;
}

std::string DeviceInfo::getDeviceProperty(const std::string& key) const { return lookUp(deviceProperties_, key); }

void DeviceInfo::setDeviceProperty(const std::string& key, const std::string& value) { deviceProperties_[key] = value; }

std::string DeviceInfo::property(const std::string& name) const { return lookUp(properties_, name); }

void DeviceInfo::setProperty(const std::string& name, const std::string& value) { properties_[name] = value; }

// Overwrites ticks even when it returns false, unlike calibration, which then leaves values
// untouched.
bool DeviceInfo::encoderTicks(std::optional<std::uint64_t>& ticks) const {
    ticks = encoderTicks_;
    return encoderTicks_.has_value();
}

bool DeviceInfo::calibration(std::vector<float>& values) const {
    if (!calibration_) {
        return false;
    }
    values = *calibration_;
    return true;
}

bool DeviceInfo::encoderParams(std::optional<CalibrationEncoderParams>& params) const {
    params = encoderParams_;
    return encoderParams_.has_value();
}

}  // namespace client
}  // namespace varnello
