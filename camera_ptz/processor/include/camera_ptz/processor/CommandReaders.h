#pragma once

// The parameter readers of the "PTZ" commands: the number lists of the moves and the point, the
// point and the manual-follow requests, and the camera address and name checks of the commands
// that add or edit a camera.
//
// Threading: plain functions over values. Failure mode: every reader throws the property tree's own
// errors, which the command frame turns into a FAIL reply: a missing key the path error, a value
// that is no number (or no finite one, or a negative id) the data error, a list of the wrong length
// and a command without "params" the JSON parser error; nothing is read half.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/camera/CameraType.h>

namespace ptz_camera {

using CommandParams = boost::optional<boost::property_tree::ptree>;

/// Where a PointCamera command aims a camera: metres in the world frame.
struct PointCameraStruct {
    std::string ip;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    /// Read, not used by the aim.
    double zoom = 0.0;
};

/// A SetCameraFollowObject request: the camera, the trackable's id value, follow (true) or stop.
struct SetCameraFollowObjectStruct {
    std::string ip;
    std::uint64_t id = 0;
    bool on = false;
};

/// Exactly three finite numbers, in order; another count throws "XYZ node size is not 3".
std::vector<double> xyz_unpack(const boost::property_tree::ptree& node);
/// Exactly two finite numbers, in order; another count throws "XY node size is not 2".
std::vector<float> xy_unpack(const boost::property_tree::ptree& node);

/// "ip", "xyz" and "zoom", all required; without parameters the default structure.
PointCameraStruct from_json_PointCamera(const CommandParams& params);
/// The same on the "command.params" object of a whole command text.
PointCameraStruct from_json_PointCamera(const std::string& text);
/// "ip", "id" and "on", all required; without parameters the default structure.
SetCameraFollowObjectStruct from_json_SetCameraFollowObject(const CommandParams& params);
/// The same on the "command.params" object of a whole command text.
SetCameraFollowObjectStruct from_json_SetCameraFollowObject(const std::string& text);

/// The parameters of a command that needs them. Without: logs the error command + " call must have
/// parameters" + logSuffix and throws the JSON parser error "parameters node empty".
const boost::property_tree::ptree& requireCommandParams(const CommandParams& params, const std::string& command,
                                                        const std::string& logSuffix = std::string());

/// Refuses (std::runtime_error, naming the command) an address that an ONVIF camera cannot be
/// reached at: its device service is built as port 80 of an IP literal, so a host name, a port or
/// brackets would only fail at the activation. Other drivers take any address their HTTP layer
/// accepts, which they check themselves.
void validateCameraAddress(const std::string& command, const CameraType& type, const std::string& address);

/// Refuses (std::runtime_error, naming the command) a camera name that is the frame of something
/// else: "world", or a frame of the transforms that no camera of the set owns (a LiDAR's). The save
/// writes the transform from "world" to the camera's name, so such a camera would overwrite that
/// transform, and a later rename or removal would delete the frame.
void validateCameraName(const std::string& command, const std::string& name,
                        const std::function<bool(const std::string&)>& isForeignFrame);

}  // namespace ptz_camera
