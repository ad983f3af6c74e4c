/*
 * Fills a DeviceInfo from a property tree in the layout of Boost's XML reader; without a
 * "DeviceInfo" node the object stays empty, and a missing entry is skipped.
 */
#include <varnello_client/DeviceInfoLegacy.h>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace client {

DeviceInfoLegacy::DeviceInfoLegacy(const boost::property_tree::ptree& tree) {
    const auto info = tree.get_child_optional("DeviceInfo");
    if (!info) {
        return;
    }
    for (const char* key : {"model", "revNumber", "serialNumber", "macAddress", "firmwareVersion"}) {
        if (const auto value = info->get_optional<std::string>(key)) {
            setDeviceProperty(key, *value);
        }
    }
    if (const auto ticks = info->get_optional<std::uint64_t>("encoderTicks")) {
        setEncoderTicks(*ticks);
    }
    const auto amplitude = info->get_optional<double>("calibration.encoder.amplitude");
    const auto phase = info->get_optional<double>("calibration.encoder.phase");
    // One of the two is enough; the other then counts as 0.
    if (amplitude || phase) {
        setEncoderParams({amplitude.value_or(0.0), phase.value_or(0.0)});
    }
    if (const auto lasers = info->get_child_optional("calibration.lasers")) {
        std::vector<float> values;
        for (const auto& child : *lasers) {
            if (child.first == "laser") {
                // The id is the index into values, and a laser without one takes the next free
                // index. Ids 0 and 2 give three values, with 0 at index 1; a repeated id
                // overwrites the earlier value.
                const auto id = child.second.get<std::size_t>("<xmlattr>.id", values.size());
                if (id >= values.size()) {
                    values.resize(id + 1, 0.0F);
                }
                values[id] = child.second.get<float>("v", 0.0F);
            }
        }
        setCalibration(values);
    }
}

}  // namespace client
}  // namespace varnello
