/*
 * Moves one camera's settings between the CameraConfig fields and the camera JSON exchanged with
 * clients. An incoming command goes from text or a property tree into a JsonClientCameraConfig,
 * and from there into the fields. Add commands overwrite only what the JSON holds, while
 * calibration replaces the address and the pose alone. A parse error is thrown while that
 * intermediate object is being filled, before a field of the camera changes. On the way out,
 * toJsonClientCameraConfig fills the same kind of object and its save gives the text.
 */
#include <camera_ptz/camera/CameraConfig.h>

#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

#include <settings_manager/DocumentReader.h>
#include <zone_detector/Sector.h>

namespace ptz_camera {

const char* const SETTINGS_SENSORS_TAG = "Sensors";
const char* const PTZ_CAMERA_TAG = "PTZCamera";
// A property-tree path: the dot steps from the first tag to the second, so it has to change
// together with them.
const char* const SETTINGS_SENSORS_PTZ_CAMERA_TAG = "Sensors.PTZCamera";
const char* const WORLD_TO_FRAME_TAG = "world";
const char* const TRANSFORM_TAG = "Transform";
const char* const FROM_FRAME_TAG = "fromFrameName";
const char* const TO_FRAME_TAG = "toFrameName";

namespace js = varnello::json;
namespace detection = varnello::filter::detection;

namespace {

// A command without parameters is refused instead of read through an empty optional.
void requireParameters(const boost::optional<boost::property_tree::ptree>& params) {
    if (!params) {
        throw std::invalid_argument("the camera command has no parameters");
    }
}

}  // namespace

// Comparing the type name first is what makes the static_cast valid. The zone is changed in place,
// so other holders of the same pointer see the new origin too. The loaders below do not call this.
void CameraConfig::setSectorFOVOrigin() {
    if (fov && fov->type() == detection::Sector::TYPE_NAME) {
        static_cast<detection::Sector&>(*fov).setOrigin(pose.position().x(), pose.position().y());
    }
}

std::string CameraConfig::jsonAddCamera() const { return commandText("AddCamera", "CameraConfig::jsonAddCamera:\n"); }
std::string CameraConfig::jsonEditCamera() const {
    return commandText("EditCamera", "CameraConfig::jsonEditCamera:\n");
}
std::string CameraConfig::jsonRemoveCamera() const {
    return commandText("RemoveCamera", "CameraConfig::jsonRemoveCamera:\n");
}

void CameraConfig::loadFromJsonAddCamera(const std::string& commandText) {
    std::istringstream input(commandText);
    boost::property_tree::ptree tree;
    settings_manager::readJson(input, tree);
    // A missing "command.params" throws here, from get_child, so on this route requireParameters
    // always sees a filled optional.
    jsonLoadAddCamera(tree.get_child("command.params"));
}

void CameraConfig::jsonLoadAddCamera(const boost::optional<boost::property_tree::ptree>& params) {
    requireParameters(params);
    js::JsonClientCameraConfig json;
    json.load(params->get_child(PTZ_CAMERA_TAG));
    fromJsonClientCameraConfig(json);
}

void CameraConfig::jsonLoadAddCameraCalibration(const boost::optional<boost::property_tree::ptree>& params) {
    requireParameters(params);
    js::JsonClientCameraConfig json;
    json.loadCalibration(*params);
    fromJsonClientCameraCalibration(json);
}

// Copies present members only. The presence tests matter because the getters return an empty text,
// false or an empty pointer for an absent member, which would otherwise wipe the current value. A
// "new_ip" member is not applied here.
void CameraConfig::fromJsonClientCameraConfig(const js::JsonClientCameraConfig& json) {
    const js::JsonCameraConfig& c = json.config_;
    if (c.is_name())
        name = c.name();
    if (c.is_type())
        type = c.type();
    if (c.is_camera_model())
        camera_model = c.camera_model();
    if (c.is_video_url())
        video_url = c.video_url();
    if (c.is_activation_url())
        activation_url = c.activation_url();
    if (c.is_user_name())
        user_name = c.user_name();
    if (c.is_password())
        password = c.password();
    if (c.is_ip())
        ip = c.ip();
    if (c.is_counter_clockwise_rotation())
        counter_clockwise = c.counter_clockwise_rotation();
    if (c.is_fov())
        fov = c.fov();
    if (c.is_pose())
        pose = c.pose();
    if (c.is_custom())
        custom = c.custom();
    const js::JsonControlInterfaceData& k = json.control_;
    // The test is on presence (1 or 0), not on the position, so a home pan sent as 0 is still
    // taken.
    if (k.is_home_pan() != 0)
        control.home_pan = k.home_pan();
    if (k.is_home_tilt() != 0)
        control.home_tilt = k.home_tilt();
    if (k.is_home_zoom() != 0)
        control.home_zoom = k.home_zoom();
}

// Needs no presence tests, because loadCalibration requires both members.
void CameraConfig::fromJsonClientCameraCalibration(const js::JsonClientCameraConfig& json) {
    ip = json.config_.ip();
    pose = json.config_.pose();
}

// Leaves the password out. A client that sends this object back therefore does not alter the
// stored password, as absent members are skipped on reading.
js::JsonClientCameraConfig CameraConfig::toJsonClientCameraConfig() const {
    js::JsonClientCameraConfig json;
    js::JsonCameraConfig& c = json.config_;
    c.name(name);
    c.type(type);
    c.camera_model(camera_model);
    c.video_url(video_url);
    c.activation_url(activation_url);
    c.user_name(user_name);
    c.ip(ip);
    c.counter_clockwise_rotation(counter_clockwise);
    c.custom(custom);
    // An empty pointer stays an absent member instead of being written as an empty object.
    if (fov) {
        c.fov(fov);
    }
    c.pose(pose);
    json.control_.home_pan(control.home_pan);
    json.control_.home_tilt(control.home_tilt);
    json.control_.home_zoom(control.home_zoom);
    return json;
}

std::string CameraConfig::getCameraJson() const { return toJsonClientCameraConfig().save(); }

}  // namespace ptz_camera
