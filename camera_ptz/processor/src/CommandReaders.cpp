#include <camera_ptz/processor/CommandReaders.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/json_parser/error.hpp>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/processor/ProcessorLogger.h>
#include <core/ConvertIP.h>
#include <settings_manager/DocumentReader.h>

namespace ptz_camera {

namespace {

using boost::property_tree::ptree;

// The number of a list element; the stream conversion refuses what is no number, and a number
// too large for the type, but not "nan" or "inf" on every library: those are refused here, so no
// camera is aimed at a point that does not exist.
template <typename Number>
Number finiteNumber(const ptree& element, const char* typeName) {
    const Number value = element.get_value<Number>();
    if (!std::isfinite(value)) {
        throw boost::property_tree::ptree_bad_data(
            std::string("conversion of data to type \"") + typeName + "\" failed: not a finite number", element.data());
    }
    return value;
}

template <typename Number>
std::vector<Number> unpack(const ptree& node, std::size_t count, const char* message, const char* typeName) {
    if (node.size() != count) {
        throw boost::property_tree::json_parser::json_parser_error(message, "", 0);
    }
    std::vector<Number> values;
    values.reserve(count);
    for (const auto& element : node) {
        values.push_back(finiteNumber<Number>(element.second, typeName));
    }
    return values;
}

// The stream conversion of an unsigned type takes "-1" as its largest value; a trackable id from
// a client is a plain decimal number.
std::uint64_t trackableIdValue(const ptree& params) {
    const ptree& node = params.get_child("id");
    if (node.data().find('-') != std::string::npos) {
        throw boost::property_tree::ptree_bad_data("conversion of data to type \"unsigned 64-bit id\" failed",
                                                   node.data());
    }
    return node.get_value<std::uint64_t>();
}

ptree commandParams(const std::string& text) {
    std::istringstream input(text);
    ptree command;
    settings_manager::readJson(input, command);
    return command.get_child("command.params");
}

}  // namespace

std::vector<double> xyz_unpack(const ptree& node) {
    return unpack<double>(node, 3, "XYZ node size is not 3", "double");
}

std::vector<float> xy_unpack(const ptree& node) { return unpack<float>(node, 2, "XY node size is not 2", "float"); }

PointCameraStruct from_json_PointCamera(const CommandParams& params) {
    PointCameraStruct point;
    if (params) {
        point.ip = params->get<std::string>("ip");
        const std::vector<double> xyz = xyz_unpack(params->get_child("xyz"));
        point.x = xyz[0];
        point.y = xyz[1];
        point.z = xyz[2];
        point.zoom = params->get<double>("zoom");
    }
    return point;
}

PointCameraStruct from_json_PointCamera(const std::string& text) {
    return from_json_PointCamera(CommandParams(commandParams(text)));
}

SetCameraFollowObjectStruct from_json_SetCameraFollowObject(const CommandParams& params) {
    SetCameraFollowObjectStruct request;
    if (params) {
        request.ip = params->get<std::string>("ip");
        request.id = trackableIdValue(*params);
        request.on = params->get<bool>("on");
    }
    return request;
}

SetCameraFollowObjectStruct from_json_SetCameraFollowObject(const std::string& text) {
    return from_json_SetCameraFollowObject(CommandParams(commandParams(text)));
}

const ptree& requireCommandParams(const CommandParams& params, const std::string& command,
                                  const std::string& logSuffix) {
    if (!params) {
        processorLogger().error(command + " call must have parameters" + logSuffix);
        throw boost::property_tree::json_parser::json_parser_error("parameters node empty", "", 0);
    }
    return *params;
}

void validateCameraAddress(const std::string& command, const CameraType& type, const std::string& address) {
    if (type.isOnvif() && !address.empty() && !varnello::ip_format::ConvertIP::isIPAddress(address)) {
        throw std::runtime_error(command + ": ip:'" + address +
                                 "' is no IP address (an ONVIF camera is reached at port 80 of an IP address, "
                                 "without a host name or a port)");
    }
}

void validateCameraName(const std::string& command, const std::string& name,
                        const std::function<bool(const std::string&)>& isForeignFrame) {
    if (name == WORLD_TO_FRAME_TAG || (!name.empty() && isForeignFrame && isForeignFrame(name))) {
        throw std::runtime_error(command + ": name:'" + name +
                                 "' is the name of a frame of the transforms (the world's or a LiDAR's), "
                                 "a camera cannot take it");
    }
}

}  // namespace ptz_camera
