#pragma once

// The camera JSON: one PTZ camera's configuration as it travels between the server and its clients
// (the "PTZCamera" member of the AddCamera and EditCamera commands, the GetCameras reply). Reading
// goes through the property tree; writing is done by hand, member by member, and every text is
// written as a JSON string literal (json::quote), so no name, address or custom text can end the
// string early or add members. Nothing here logs; errors reach the caller as the property tree's
// path, data and JSON errors. Plain values: one thread at a time.

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/variant.hpp>
#include <Eigen/Core>

#include <camera_ptz/camera/CameraType.h>
#include <core/Pose.h>

namespace varnello {
namespace filter {
namespace detection {
class Zone;
}  // namespace detection
}  // namespace filter

namespace json {

using ZonePtr = std::shared_ptr<filter::detection::Zone>;

/// The value of one camera-object member.
using ConfigValue = boost::variant<bool, ptz_camera::CameraType, std::string, ZonePtr, Pose, double>;
/// The value of one control-object member.
using ControlValue = boost::variant<bool, std::string, Eigen::Vector2d, Eigen::Matrix2d, double>;

extern const char* const PTZ_CAMERA_TAG;
extern const char* const CONFIG_TAG;
extern const char* const CONTROL_TAG;

extern const char* const name_name;
extern const char* const type_name;
extern const char* const camera_model_name;
extern const char* const video_url_name;
extern const char* const activation_url_name;
extern const char* const user_name_name;
extern const char* const password_name;
extern const char* const ip_name;
extern const char* const counter_clockwise_rotation_name;
extern const char* const new_ip_name;
extern const char* const pose_name;
extern const char* const fov_name;
extern const char* const custom_name;
extern const char* const position_name;
extern const char* const ypr_name;
extern const char* const home_pan_name;
extern const char* const home_tilt_name;
extern const char* const home_zoom_name;

extern const char* const name_default;
extern const ptz_camera::CameraType type_default;
extern const char* const camera_model_default;
extern const char* const video_url_default;
extern const char* const activation_url_default;
extern const char* const custom_default;
extern const char* const user_name_default;
extern const char* const ip_default;
extern const char* const new_ip_default;
constexpr bool counter_clockwise_rotation_default = true;
extern const Pose pose_default;
constexpr double home_pan_default = 0.0;
constexpr double home_tilt_default = 0.0;
constexpr double home_zoom_default = 0.0;
constexpr double control_loop_rate_hz_default = 5.0;
constexpr double commanded_pan_default = 0.0;
constexpr double commanded_tilt_default = 0.0;
constexpr double pan_min_default = -180.0;
constexpr double pan_max_default = 180.0;
constexpr double tilt_min_default = -90.0;
constexpr double tilt_max_default = 90.0;
constexpr double zoom_min_default = 0.0;
constexpr double MAX_ZOOM = 9999.0;
constexpr double pan_min_mapped_default = -1.0;
constexpr double pan_max_mapped_default = 1.0;
constexpr double tilt_min_mapped_default = -1.0;
constexpr double tilt_max_mapped_default = 1.0;
constexpr bool use_position_control_default = false;
constexpr bool first_commanded_position_default = true;
constexpr double pan_gain_default = 1.0;
constexpr double tilt_gain_default = 1.0;
constexpr double zoom_gain_default = 1.0;

/// A new rectangle "ptz_camera_rect" with both corners at (0, 0) and rotation 0; a new zone per call.
const ZonePtr fov_default();

/// Writes a field-of-view object; `{}` for an empty pointer or another shape.
void fov2Json(std::ostream& out, const ZonePtr& zone);
/// Writes a pose object: position and extrinsic yaw, pitch, roll in radians.
void pose2Json(std::ostream& out, const Pose& pose);

/// Writes one camera-object value on the stream it keeps.
class ConfigOutput : public boost::static_visitor<> {
public:
    explicit ConfigOutput(std::ostream& out) : out_(out) {}
    void operator()(bool value) const;
    void operator()(const ptz_camera::CameraType& value) const;
    void operator()(const std::string& value) const;
    void operator()(const ZonePtr& value) const { fov(value); }
    void operator()(const Pose& value) const { pose(value); }
    void operator()(double value) const;

private:
    void fov(const ZonePtr& zone) const { fov2Json(out_, zone); }
    void pose(const Pose& pose) const { pose2Json(out_, pose); }

    std::ostream& out_;
};

/// Writes one control-object value on the stream it keeps.
class ControlOutput : public boost::static_visitor<> {
public:
    explicit ControlOutput(std::ostream& out) : out_(out) {}
    void operator()(bool value) const;
    void operator()(const std::string& value) const;
    void operator()(const Eigen::Vector2d& value) const;
    void operator()(const Eigen::Matrix2d& value) const;
    void operator()(double value) const;

private:
    std::ostream& out_;
};

using Tree = boost::property_tree::ptree;

// Five operations per member: setter, getter (the absent value when missing; boost::bad_get for a
// value of another kind), the presence test, the tree's presence test and the loader from a tree.
#define VARNELLO_CAMERA_JSON_MEMBER(stem, Type, Arg, absent)                                                           \
    void stem(Arg value) { members_[stem##_name] = ConfigValue(Type(value)); }                                         \
    Type stem() const { return member<Type>(stem##_name, absent); }                                                    \
    bool is_##stem() const { return members_.count(stem##_name) != 0; }                                                \
    static bool is_##stem(const Tree& tree) { return tree.find(stem##_name) != tree.not_found(); }                     \
    void if_##stem(const Tree& tree) {                                                                                 \
        if (is_##stem(tree)) {                                                                                         \
            stem(read_##stem(tree.get_child(stem##_name)));                                                            \
        }                                                                                                              \
    }

/// The camera object: optional members keyed by name, in byte-wise key order.
class JsonCameraConfig {
public:
    JsonCameraConfig() = default;
    /// With true every member holds its filling value; with false there is none.
    explicit JsonCameraConfig(bool defaults);

    VARNELLO_CAMERA_JSON_MEMBER(name, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(type, ptz_camera::CameraType, ptz_camera::CameraType, ptz_camera::CameraType())
    VARNELLO_CAMERA_JSON_MEMBER(camera_model, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(video_url, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(activation_url, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(user_name, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(password, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(ip, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(counter_clockwise_rotation, bool, bool, false)
    VARNELLO_CAMERA_JSON_MEMBER(new_ip, std::string, const std::string&, std::string())
    VARNELLO_CAMERA_JSON_MEMBER(pose, Pose, const Pose&, Pose())
    VARNELLO_CAMERA_JSON_MEMBER(fov, ZonePtr, const ZonePtr&, ZonePtr())
    VARNELLO_CAMERA_JSON_MEMBER(custom, std::string, const std::string&, std::string())

    static bool is_control(const Tree& tree) { return tree.find(CONTROL_TAG) != tree.not_found(); }
    /// The text of the child "new_ip", or the empty text.
    static std::string new_ip(const Tree& tree);

    /// `"PTZCamera":{` and the present members in key order; the caller closes the object.
    void save(std::ostream& out) const;
    bool empty() const { return members_.empty(); }

private:
    template <typename T>
    T member(const char* key, const T& absent) const {
        const auto found = members_.find(key);
        return found == members_.end() ? absent : boost::get<T>(found->second);
    }

    static std::string read_text(const Tree& node) { return node.data(); }
    static std::string read_name(const Tree& node) { return read_text(node); }
    static ptz_camera::CameraType read_type(const Tree& node) { return ptz_camera::CameraType(node.data()); }
    static std::string read_camera_model(const Tree& node) { return read_text(node); }
    static std::string read_video_url(const Tree& node) { return read_text(node); }
    static std::string read_activation_url(const Tree& node) { return read_text(node); }
    static std::string read_user_name(const Tree& node) { return read_text(node); }
    static std::string read_password(const Tree& node) { return read_text(node); }
    static std::string read_ip(const Tree& node) { return read_text(node); }
    static bool read_counter_clockwise_rotation(const Tree& node) { return node.get_value<bool>(); }
    static std::string read_new_ip(const Tree& node) { return read_text(node); }
    static Pose read_pose(const Tree& node);
    ZonePtr read_fov(const Tree& node) const;
    static std::string read_custom(const Tree& node) { return read_text(node); }

    friend struct JsonClientCameraConfig;

    std::map<std::string, ConfigValue> members_;
};

#undef VARNELLO_CAMERA_JSON_MEMBER

/// The control object: the camera's home position, numbers keyed by name.
class JsonControlInterfaceData {
public:
    JsonControlInterfaceData() = default;
    /// With true the three home members are 0.
    explicit JsonControlInterfaceData(bool defaults);

    void home_pan(double value) { members_[home_pan_name] = value; }
    void home_tilt(double value) { members_[home_tilt_name] = value; }
    void home_zoom(double value) { members_[home_zoom_name] = value; }
    double home_pan() const { return number(home_pan_name); }
    double home_tilt() const { return number(home_tilt_name); }
    double home_zoom() const { return number(home_zoom_name); }
    /// 1 when present, 0 when absent (a number: callers compare it with zero).
    double is_home_pan() const { return present(home_pan_name); }
    double is_home_tilt() const { return present(home_tilt_name); }
    double is_home_zoom() const { return present(home_zoom_name); }
    static double is_home_pan(const Tree& tree) { return tree.count(home_pan_name) != 0 ? 1.0 : 0.0; }
    static double is_home_tilt(const Tree& tree) { return tree.count(home_tilt_name) != 0 ? 1.0 : 0.0; }
    static double is_home_zoom(const Tree& tree) { return tree.count(home_zoom_name) != 0 ? 1.0 : 0.0; }

    /// `"control":{...}` with the present members in key order.
    void save(std::ostream& out) const;
    bool empty() const { return members_.empty(); }

private:
    double number(const char* key) const;
    double present(const char* key) const { return members_.count(key) != 0 ? 1.0 : 0.0; }

    std::map<std::string, ControlValue> members_;
};

/// One camera as clients exchange it: the camera object and its control object.
struct JsonClientCameraConfig {
    JsonCameraConfig config_;
    JsonControlInterfaceData control_;

    /// Reads one camera object (the value of a "PTZCamera" member), merging into what is held.
    void load(const Tree& tree);
    /// Parses the text (the camera object itself), nesting bounded, and reads it.
    void load(const std::string& text);
    /// Reads only "ip" and "pose" (the parameters of AddCameraCalibration); both required.
    void loadCalibration(const Tree& tree);

    /// The member `"PTZCamera":{...}` (a member text, not a document).
    std::string save() const;
    void save(std::ostream& out) const;
};

/// Cameras keyed by address.
class JsonClientCameras {
public:
    /// The cameras of a text whose root's children each hold one "PTZCamera" member.
    void load(const std::string& text);
    /// The same over the children of the root's "result" (the GetCameras reply).
    void loadResult(const std::string& text);
    /// A JSON array of objects with the single member "PTZCamera".
    void save(std::ostream& out) const;

    std::map<std::string, JsonClientCameraConfig> cameras_;

private:
    void loadEntries(const Tree& entries);
};

}  // namespace json
}  // namespace varnello
