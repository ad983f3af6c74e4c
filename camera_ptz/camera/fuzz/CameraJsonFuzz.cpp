// The camera JSON on any text: one camera, a list, a GetCameras reply and an AddCamera command.
// Whatever loads is written, and the written text loads back to the same written text (the pose
// compared by its position: its angles pass through a quaternion each time; an empty control
// object reads back with its three members).

#include <sstream>
#include <string>

#include <boost/property_tree/exceptions.hpp>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/camera/JsonCameraConfig.h>
#include <fuzz/FuzzSupport.h>

namespace {

using varnello::json::JsonClientCameraConfig;
using varnello::json::JsonClientCameras;

// The written camera with the pose left at its position only.
std::string comparable(JsonClientCameraConfig camera) {
    if (camera.config_.is_pose()) {
        varnello::Pose at;
        at.setPosition(camera.config_.pose().position());
        camera.config_.pose(at);
    }
    return camera.save();
}

JsonClientCameraConfig reloaded(const JsonClientCameraConfig& camera) {
    const std::string written = camera.save();
    JsonClientCameraConfig back;
    back.load(written.substr(written.find(':') + 1));
    return back;
}

// A written control object always reads back with its three members, so an empty one comes back
// filled once; from then on the written text is stable.
void checkCamera(const JsonClientCameraConfig& camera) {
    const JsonClientCameraConfig once = reloaded(camera);
    const JsonClientCameraConfig twice = reloaded(once);
    fuzz::check(comparable(twice) == comparable(once), "a written camera loads back equal", once.save());
}

void checkList(const JsonClientCameras& list) {
    std::ostringstream out;
    list.save(out);
    JsonClientCameras back;
    back.load(out.str());
    fuzz::check(back.cameras_.size() == list.cameras_.size(), "a written list loads back whole", out.str());
    for (const auto& camera : back.cameras_) {
        checkCamera(camera.second);
    }
}

template <typename Load>
void tryLoad(const Load& load) {
    try {
        load();
    } catch (const boost::property_tree::ptree_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const std::string text = fuzz::text(data, size);
    tryLoad([&] {
        JsonClientCameraConfig camera;
        camera.load(text);
        checkCamera(camera);
    });
    tryLoad([&] {
        JsonClientCameras list;
        list.load(text);
        checkList(list);
    });
    tryLoad([&] {
        JsonClientCameras list;
        list.loadResult(text);
        checkList(list);
    });
    tryLoad([&] {
        ptz_camera::CameraConfig cfg;
        cfg.loadFromJsonAddCamera(text);
        checkCamera(cfg.toJsonClientCameraConfig());
    });
    return 0;
}
