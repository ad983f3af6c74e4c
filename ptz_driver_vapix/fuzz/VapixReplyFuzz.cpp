// parseVapixReply with the position and device-information handlers on any body, called without
// the pool through the driver's handler seam. Properties: nothing leaves the handlers; a position
// is stored whole or not at all (pan, tilt and zoom of one reply, or the previous three).

#include <cmath>
#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <ptz_driver_vapix/ControlVapix.h>

namespace {

class Seam : public ptz_camera::ControlVapix {
public:
    using ControlVapix::ControlVapix;
    using ControlVapix::onDeviceInfo;
    using ControlVapix::onPositionRead;
};

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const std::string body = fuzz::text(data, size);
    std::string text;
    ptz_camera::ControlVapix::parseVapixReply(body, text);

    static const auto camera = std::make_shared<Seam>(ptz_camera::CameraConfig());
    ptz_camera::MoveStatus panTilt;
    ptz_camera::MoveStatus zoom;
    ptz_camera::PanTilt before;
    camera->ptzInfo(panTilt, zoom, before);
    bool called = false;
    camera->onPositionRead(200, body,
                           [&called](ptz_camera::MoveStatus&, ptz_camera::MoveStatus&, const ptz_camera::PanTilt&,
                                     const ptz_camera::PanTilt&) { called = true; });
    ptz_camera::PanTilt after;
    camera->ptzInfo(panTilt, zoom, after);
    if (!called) {
        fuzz::check(same(before.pan, after.pan) && same(before.tilt, after.tilt) && same(before.zoom, after.zoom),
                    "a failed reply stores nothing", body);
    }
    camera->onDeviceInfo(200, body);
    camera->onDeviceInfo(404, body);
    return 0;
}
