/*
 * Converts camera settings between JSON text and objects that keep their members in a map of
 * variants. Loading parses the text into a property tree and copies the known members from it;
 * saving walks the map with a visitor that writes each value in the form of its type.
 * JsonClientCameraConfig joins the camera members with a control object, and JsonClientCameras
 * keeps such pairs by ip. The save methods share the braces of one document between them, so a
 * change to one of them has to be matched in its caller.
 */
#include <camera_ptz/camera/JsonCameraConfig.h>

#include <sstream>
#include <vector>

#include <boost/property_tree/json_parser/error.hpp>

#include <message_board/JsonText.h>
#include <settings_manager/DocumentReader.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>

namespace varnello {
namespace json {

const char* const PTZ_CAMERA_TAG = "PTZCamera";
const char* const CONFIG_TAG = "PTZCamera";
const char* const CONTROL_TAG = "control";

const char* const name_name = "name";
const char* const type_name = "type";
const char* const camera_model_name = "camera_model";
const char* const video_url_name = "video_url";
const char* const activation_url_name = "activation_url";
const char* const user_name_name = "user_name";
const char* const password_name = "password";
const char* const ip_name = "ip";
const char* const counter_clockwise_rotation_name = "counter_clockwise_rotation";
const char* const new_ip_name = "new_ip";
const char* const pose_name = "pose";
const char* const fov_name = "FieldOfView";
const char* const custom_name = "custom";
const char* const position_name = "position";
const char* const ypr_name = "ypr";
const char* const home_pan_name = "home_pan";
const char* const home_tilt_name = "home_tilt";
const char* const home_zoom_name = "home_zoom";

const char* const name_default = "ptz_camera";
const ptz_camera::CameraType type_default{"ONVIF"};
const char* const camera_model_default = "Unknown";
const char* const video_url_default = "";
const char* const activation_url_default = "";
const char* const custom_default = "";
const char* const user_name_default = "user";
const char* const ip_default = "127.0.0.1";
const char* const new_ip_default = "127.0.0.1";
const Pose pose_default{};

namespace {

using filter::detection::Point;

// Throws the property tree's own JSON parser error, so a handler for that type also covers an
// array of the wrong length. The line is 0 because a parsed tree no longer knows its source
// position.
[[noreturn]] void sizeError(const std::string& message) {
    throw boost::property_tree::json_parser::json_parser_error(message, "", 0);
}

// The children's values of an array node that must have exactly `count` elements.
template <typename T>
std::vector<T> numbers(const Tree& node, std::size_t count, const char* message) {
    // Counts direct children, so a plain value in place of an array has size 0 and is refused like
    // a short array.
    if (node.size() != count) {
        sizeError(message);
    }
    std::vector<T> values;
    values.reserve(count);
    for (const auto& element : node) {
        // Throws if an element's text does not convert to T, so a returned vector holds exactly
        // count converted numbers.
        values.push_back(element.second.get_value<T>());
    }
    return values;
}

Tree parseDocument(const std::string& text) {
    std::istringstream input(text);
    Tree tree;
    settings_manager::readJson(input, tree);
    return tree;
}

// The comma goes ahead of each member but the first, so an empty map writes nothing at all.
// JsonClientCameraConfig::save relies on this when it decides whether a comma is needed before the
// control object.
template <typename Map, typename Output>
void writeMembers(std::ostream& out, const Map& members, const Output& output) {
    bool first = true;
    for (const auto& member : members) {
        if (!first) {
            out << ',';
        }
        first = false;
        out << quote(member.first) << ':';
        boost::apply_visitor(output, member.second);
    }
}

void writeList(std::ostream& out, const std::vector<double>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ",") << values[i];
    }
}

}  // namespace

// Both corners lie at the origin, so the default zone has no area. Each call makes a new object,
// so configurations filled with defaults do not share one zone.
const ZonePtr fov_default() {
    return std::make_shared<filter::detection::Rectangle>("ptz_camera_rect",
                                                          std::vector<Point>{Point(0.0, 0.0), Point(0.0, 0.0)}, 0.0);
}

// Picks the shape by the zone's type name, and the static casts rely on that name belonging to the
// class. A null zone or an unknown type gives {}, in which read_fov finds no shape and returns a
// null pointer. The shape words written here are literals while read_fov compares with TYPE_NAME,
// so the two must stay equal for a saved zone to load again.
void fov2Json(std::ostream& out, const ZonePtr& zone) {
    if (!zone) {
        out << "{}";
        return;
    }
    const std::string& shape = zone->type();
    if (shape == filter::detection::Rectangle::TYPE_NAME) {
        std::vector<Point> corners;
        double rotation = 0.0;
        static_cast<const filter::detection::Rectangle&>(*zone).getRectangle(corners, rotation);
        // Rotation comes first, then x and y of each corner: rotation 30 with corners (1,2) and
        // (3,4) gives [30,1,2,3,4], the order in which read_fov takes them apart.
        std::vector<double> values{rotation};
        for (const Point& corner : corners) {
            values.push_back(corner.x());
            values.push_back(corner.y());
        }
        out << "{\"shape\":\"rectangle\",\"Rectangle\":[";
        writeList(out, values);
        out << "]}";
    } else if (shape == filter::detection::Sector::TYPE_NAME) {
        double first = 0.0;
        double second = 0.0;
        double radius = 0.0;
        static_cast<const filter::detection::Sector&>(*zone).getSector(first, second, radius);
        out << "{\"shape\":\"sector\",\"Sector\":[";
        writeList(out, {first, second, radius});
        out << "]}";
    } else if (shape == filter::detection::Polygon::TYPE_NAME) {
        std::vector<Point> points;
        static_cast<const filter::detection::Polygon&>(*zone).getPolygon(points);
        out << "{\"shape\":\"polygon\",\"Polygon\":[";
        for (std::size_t i = 0; i < points.size(); ++i) {
            // Points are nested pairs, unlike the flat list of a rectangle: (0,0) and (1,0) give
            // [[0,0],[1,0]].
            out << (i == 0 ? "[" : ",[") << points[i].x() << ',' << points[i].y() << ']';
        }
        out << "]}";
    } else {
        out << "{}";
    }
}

void pose2Json(std::ostream& out, const Pose& pose) {
    const Eigen::Vector3f& p = pose.position();
    // + 0: the conversion gives the identity as -0 angles, which are no turn either.
    const Eigen::Vector3f ypr = pose.toRotationExtrinsicYPR() + Eigen::Vector3f::Zero();
    out << "{\"position\": [" << p.x() << ',' << p.y() << ',' << p.z() << "],\"ypr\": [" << ypr[0] << ',' << ypr[1]
        << ',' << ypr[2] << "]}";
}

// The visitor is applied to a variant, so each type the variant can hold needs a matching
// overload. Without an exact one, a value may convert and be written in another form; a char
// pointer, for instance, would choose bool over std::string and come out as 1.
void ConfigOutput::operator()(bool value) const { out_ << (value ? 1 : 0); }
void ConfigOutput::operator()(const ptz_camera::CameraType& value) const {
    out_ << quote(ptz_camera::cameraApiTypeToString(value));
}
void ConfigOutput::operator()(const std::string& value) const { out_ << quote(value); }
void ConfigOutput::operator()(double value) const { out_ << value; }

void ControlOutput::operator()(bool value) const { out_ << (value ? 1 : 0); }
void ControlOutput::operator()(const std::string& value) const { out_ << quote(value); }
void ControlOutput::operator()(const Eigen::Vector2d& value) const {
    out_ << '[' << value[0] << ',' << value[1] << ']';
}
// Written row by row. Eigen stores a matrix column by column unless told otherwise, so copying its
// raw data instead would swap the two off-diagonal values.
void ControlOutput::operator()(const Eigen::Matrix2d& value) const {
    out_ << '[' << value(0, 0) << ',' << value(0, 1) << ',' << value(1, 0) << ',' << value(1, 1) << ']';
}
void ControlOutput::operator()(double value) const { out_ << value; }

// ---- JsonCameraConfig ---------------------------------------------------------------------------

JsonCameraConfig::JsonCameraConfig(bool defaults) {
    // Without defaults no member is set here, so save writes only what was set or loaded
    // afterwards.
    if (!defaults) {
        return;
    }
    name(name_default);
    type(type_default);
    camera_model(camera_model_default);
    video_url(video_url_default);
    activation_url(activation_url_default);
    user_name(user_name_default);
    password(std::string());
    ip(ip_default);
    counter_clockwise_rotation(counter_clockwise_rotation_default);
    new_ip(new_ip_default);
    pose(pose_default);
    fov(fov_default());
    custom(custom_default);
}

// A missing key gives an empty string and not new_ip_default, so an absent new address is not
// mistaken for 127.0.0.1.
std::string JsonCameraConfig::new_ip(const Tree& tree) { return tree.get<std::string>(new_ip_name, std::string()); }

// Leaves the object open on purpose: JsonClientCameraConfig::save adds the control object inside
// it and then writes the closing brace.
void JsonCameraConfig::save(std::ostream& out) const {
    out << quote(CONFIG_TAG) << ":{";
    writeMembers(out, members_, ConfigOutput(out));
}

// Both members are required: get_child throws if one is missing, and numbers throws unless it has
// exactly three elements.
Pose JsonCameraConfig::read_pose(const Tree& node) {
    const std::vector<float> position = numbers<float>(node.get_child(position_name), 3, "XYZ node size is not 3");
    const std::vector<float> ypr = numbers<float>(node.get_child(ypr_name), 3, "XYZ node size is not 3");
    Pose pose;
    pose.setPosition(position[0], position[1], position[2]);
    pose.setOrientationFromExtrinsicYPR(ypr[0], ypr[1], ypr[2]);
    return pose;
}

ZonePtr JsonCameraConfig::read_fov(const Tree& node) const {
    const std::string shape = node.get<std::string>("shape", std::string());
    // The zone takes the camera's name as it is at this moment, so the name has to be loaded
    // before the field of view; a later rename does not reach the zone through this code.
    const std::string zoneName = name();
    if (shape == filter::detection::Rectangle::TYPE_NAME) {
        const std::vector<double> v = numbers<double>(node.get_child("Rectangle"), 5, "Rectangle node size is not 5");
        return std::make_shared<filter::detection::Rectangle>(
            zoneName, std::vector<Point>{Point(v[1], v[2]), Point(v[3], v[4])}, v[0]);
    }
    if (shape == filter::detection::Sector::TYPE_NAME) {
        const std::vector<double> v = numbers<double>(node.get_child("Sector"), 3, "XYZ node size is not 3");
        return std::make_shared<filter::detection::Sector>(zoneName, v[0], v[1], v[2]);
    }
    if (shape == filter::detection::Polygon::TYPE_NAME) {
        std::vector<Point> points;
        // Any number of points is accepted, even none, but each must be a pair.
        for (const auto& element : node.get_child("Polygon")) {
            const std::vector<double> xy = numbers<double>(element.second, 2, "XY node size is not 2");
            points.emplace_back(xy[0], xy[1]);
        }
        return std::make_shared<filter::detection::Polygon>(zoneName, points);
    }
    return ZonePtr();
}

// ---- JsonControlInterfaceData ---------------------------------------------------------------------

JsonControlInterfaceData::JsonControlInterfaceData(bool defaults) {
    if (defaults) {
        home_pan(home_pan_default);
        home_tilt(home_tilt_default);
        home_zoom(home_zoom_default);
    }
}

// A member that was not set reads as 0.0, not as its home default; a member holding another type
// than double makes boost::get throw.
double JsonControlInterfaceData::number(const char* key) const {
    const auto found = members_.find(key);
    return found == members_.end() ? 0.0 : boost::get<double>(found->second);
}

// Writes a complete object, closing brace included, unlike JsonCameraConfig::save.
void JsonControlInterfaceData::save(std::ostream& out) const {
    out << quote(CONTROL_TAG) << ":{";
    writeMembers(out, members_, ControlOutput(out));
    out << '}';
}

// ---- JsonClientCameraConfig -------------------------------------------------------------------------

void JsonClientCameraConfig::load(const Tree& tree) {
    config_.if_name(tree);
    config_.if_type(tree);
    config_.if_camera_model(tree);
    config_.if_video_url(tree);
    config_.if_activation_url(tree);
    config_.if_user_name(tree);
    config_.if_password(tree);
    config_.if_ip(tree);
    config_.if_counter_clockwise_rotation(tree);
    config_.if_new_ip(tree);
    config_.if_pose(tree);
    config_.if_fov(tree);
    config_.if_custom(tree);
    // A control node replaces control_ as a whole: a home value it lacks becomes the default, not
    // the value held before. Without the node control_ stays as it was.
    if (JsonCameraConfig::is_control(tree)) {
        const Tree& node = tree.get_child(CONTROL_TAG);
        JsonControlInterfaceData control;
        control.home_pan(node.get<double>(home_pan_name, home_pan_default));
        control.home_tilt(node.get<double>(home_tilt_name, home_tilt_default));
        control.home_zoom(node.get<double>(home_zoom_name, home_zoom_default));
        control_ = control;
    }
}

void JsonClientCameraConfig::load(const std::string& text) { load(parseDocument(text)); }

// Only ip and pose are set and the other members stay. Both keys are required, since get_child
// throws when one is missing.
void JsonClientCameraConfig::loadCalibration(const Tree& tree) {
    config_.ip(tree.get_child(ip_name).data());
    config_.pose(JsonCameraConfig::read_pose(tree.get_child(pose_name)));
}

std::string JsonClientCameraConfig::save() const {
    std::ostringstream out;
    save(out);
    return out.str();
}

void JsonClientCameraConfig::save(std::ostream& out) const {
    config_.save(out);
    // The comma separates the camera members from the control object. With no members the result
    // is "PTZCamera":{"control":{...}}, where a leading comma would break the JSON.
    if (!config_.empty()) {
        out << ',';
    }
    control_.save(out);
    out << '}';
}

// ---- JsonClientCameras ------------------------------------------------------------------------------

void JsonClientCameras::load(const std::string& text) {
    const Tree tree = parseDocument(text);
    loadEntries(tree);
}

// Expects the list under "result" instead of at the top level. A missing "result" throws before
// loadEntries runs, so the cameras held so far are kept.
void JsonClientCameras::loadResult(const std::string& text) {
    const Tree tree = parseDocument(text);
    loadEntries(tree.get_child("result"));
}

// Replaces the whole list. An entry without a PTZCamera object throws, and the cameras read ahead
// of it stay in the list.
void JsonClientCameras::loadEntries(const Tree& entries) {
    cameras_.clear();
    for (const auto& entry : entries) {
        JsonClientCameraConfig camera;
        camera.load(entry.second.get_child(PTZ_CAMERA_TAG));
        const std::string address = camera.config_.ip();
        // The ip is the key, so of two entries with the same ip the later one wins.
        cameras_[address] = std::move(camera);
    }
}

// Adds the outer braces that the camera's own save leaves out, giving
// [{"PTZCamera":{...}},{"PTZCamera":{...}}], the layout load reads; with no cameras it writes [].
void JsonClientCameras::save(std::ostream& out) const {
    out << '[';
    bool first = true;
    for (const auto& camera : cameras_) {
        out << (first ? "{" : ",{");
        first = false;
        camera.second.save(out);
        out << '}';
    }
    out << ']';
}

}  // namespace json
}  // namespace varnello
