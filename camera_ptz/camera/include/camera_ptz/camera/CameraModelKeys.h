#pragma once

// The keys of the camera-models file and of a camera's "custom" text, with their readers into a
// model record. Every reader first makes the record exist, then converts the value and throws the
// property tree's errors for a value that does not convert. The table is built once and never
// changed: any thread.

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/camera/ControlInterface.h>

namespace ptz_camera {

using ModelKeyParser = std::function<void(const boost::property_tree::ptree&, ControlInterface::ModelData&)>;

/// Puts a default record into an empty optional.
void validateOpt(ControlInterface::ModelData& data);

/// The two children's values of a node of exactly two children; otherwise "XY node size is not 2".
template <typename T>
std::pair<T, T> xy_unpack(const boost::property_tree::ptree& node) {
    if (node.size() != 2) {
        throw boost::property_tree::json_parser::json_parser_error("XY node size is not 2", "", 0);
    }
    auto it = node.begin();
    const T first = it->second.get_value<T>();
    ++it;
    return {first, it->second.get_value<T>()};
}

/// The values of the node's children, in order.
template <typename T>
std::vector<T> array_unpack(const boost::property_tree::ptree& node) {
    std::vector<T> values;
    for (const auto& child : node) {
        values.push_back(child.second.get_value<T>());
    }
    return values;
}

/// The member of a model record snapshot, or the fallback when there is no record or no member.
template <typename T>
T modelValue(const ControlInterface::ModelData& data, boost::optional<T> ControlInterface::CameraModelData::*field,
             const T& fallback) {
    return data && ((*data).*field) ? *((*data).*field) : fallback;
}

/// The seventeen known keys and their readers.
const std::unordered_map<std::string, ModelKeyParser>& cameraModelKeys();

/// The longest request interval a model may set, in milliseconds.
constexpr std::uint64_t MAX_REQUEST_INTERVAL_MS = 60000;

/// The largest custom text that is parsed, in bytes, and the largest camera-models file.
constexpr std::size_t MAX_CUSTOM_TEXT_SIZE = 64 * 1024;
constexpr std::size_t MAX_CAMERA_MODELS_FILE_SIZE = 1024 * 1024;

}  // namespace ptz_camera
