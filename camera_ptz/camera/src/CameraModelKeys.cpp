/*
 * Maps each camera model key to a parser that converts one property tree node and stores it in an
 * optional model record. Every parser calls validateOpt before it writes, so keys may arrive in
 * any order and add up in the same record. Text that does not convert raises a property tree
 * exception, which passes through to the caller.
 */
#include <camera_ptz/camera/CameraModelKeys.h>

#include <boost/property_tree/exceptions.hpp>

namespace ptz_camera {

namespace pt = boost::property_tree;
using Data = ControlInterface::ModelData;
using Record = ControlInterface::CameraModelData;

namespace {

// A reader that stores the node's value converted to T into one member of the record.
template <typename T, typename Member>
ModelKeyParser storeValue(Member Record::*member) {
    // The member pointer is captured by value, so the parser stays usable after storeValue
    // returns. The record is created before the conversion, so a failed get_value leaves a record
    // behind with this member untouched.
    return [member](const pt::ptree& node, Data& data) {
        validateOpt(data);
        (*data).*member = node.get_value<T>();
    };
}

// Digits only, at most the longest interval: "-1" and huge numbers are refused, not wrapped.
std::uint64_t requestInterval(const pt::ptree& node) {
    // At most five digits keep std::stoull below 100000, so it cannot overflow: "60000" passes,
    // "60001" and "" throw. Leading zeros count towards the length, so "000060" is refused while
    // "00060" gives 60.
    const std::string& text = node.data();
    const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoull(text) > MAX_REQUEST_INTERVAL_MS) {
        throw pt::ptree_bad_data("conversion of data to type \"request_interval\" failed: not a whole number of at "
                                 "most 60000 ms",
                                 text);
    }
    return std::stoull(text);
}

}  // namespace

// Creates the record only when there is none; an existing one keeps the values that earlier keys
// stored.
void validateOpt(Data& data) {
    if (!data) {
        data = Record();
    }
}

const std::unordered_map<std::string, ModelKeyParser>& cameraModelKeys() {
    // Built once, on the first call, and never changed afterwards, so the returned reference stays
    // valid for later callers.
    static const std::unordered_map<std::string, ModelKeyParser> keys = [] {
        std::unordered_map<std::string, ModelKeyParser> table;
        table["reported_pan_range"] = [](const pt::ptree& node, Data& data) {
            validateOpt(data);
            data->reported_pan_range = xy_unpack<double>(node);
        };
        table["reported_tilt_range"] = [](const pt::ptree& node, Data& data) {
            validateOpt(data);
            data->reported_tilt_range = xy_unpack<double>(node);
        };
        table["pan_gain"] = storeValue<double>(&Record::pan_gain);
        table["tilt_gain"] = storeValue<double>(&Record::tilt_gain);
        table["zoom_gain"] = storeValue<double>(&Record::zoom_gain);
        table["counter_clockwise"] = [](const pt::ptree& node, Data& data) {
            validateOpt(data);
            // The boolean becomes a number: "true" stores 1.0 and "false" stores 0.0.
            data->counter_clockwise = node.get_value<bool>() ? 1.0 : 0.0;
        };
        table["activation_url"] = [](const pt::ptree& node, Data& data) {
            validateOpt(data);
            data->activation_url = node.data();
            // A node without text of its own may hold a list, of which only the first entry is
            // kept; an empty list leaves the URL empty.
            if (node.data().empty()) {
                const std::vector<std::string> urls = array_unpack<std::string>(node);
                if (!urls.empty()) {
                    data->activation_url = urls.front();
                }
            }
        };
        table["software_home_position"] = storeValue<bool>(&Record::software_home_position);
        table["idle_home_pos_enabled"] = storeValue<bool>(&Record::idle_home_pos_enabled);
        table["request_interval"] = [](const pt::ptree& node, Data& data) {
            validateOpt(data);
            data->request_interval = requestInterval(node);
        };
        table["ignore_idle_state"] = storeValue<bool>(&Record::ignore_idle_state);
        table["continuous_move"] = storeValue<bool>(&Record::continuous_move);
        // The key is accepted but its value is ignored; the one effect is that the record exists.
        table["video_stream_url"] = [](const pt::ptree&, Data& data) { validateOpt(data); };
        table["reverse_rel_pan"] = storeValue<bool>(&Record::reverse_rel_pan);
        table["reverse_rel_tilt"] = storeValue<bool>(&Record::reverse_rel_tilt);
        table["no_speed_vector"] = storeValue<bool>(&Record::no_speed_vector);
        table["profile"] = [](const pt::ptree& node, Data& data) {
            validateOpt(data);
            data->profile = node.data();
        };
        return table;
    }();
    return keys;
}

}  // namespace ptz_camera
