#pragma once

// Test support of the assignment tests: a trackable state at a ground point (a 1 m box) and a fake
// camera at a ground point, with an optional field-of-view polygon and a followed trackable.

#include <cstdint>
#include <memory>
#include <vector>

#include <camera_ptz/camera/CameraConfig.h>
#include <core/StateValues.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <zone_detector/Polygon.h>

namespace ptz_test {

using FovPoints = std::vector<varnello::filter::detection::Point>;

inline varnello::core::StateValues at(float x, float y) {
    return varnello::core::StateValues(x, y, 0, 0, 0, 0, 0, 0, 0, x, y, 0, 1, 1, 1, 0, 0, 0, 0, 0);
}

inline std::shared_ptr<FakePtzDriver> cameraAt(float x, float y, const FovPoints& fov = {},
                                               std::uint64_t following = 0) {
    ptz_camera::CameraConfig cfg;
    cfg.name = "cam";
    cfg.ip = "10.0.0.1";
    cfg.pose.setPosition(x, y, 0);
    if (!fov.empty()) {
        cfg.fov = std::make_shared<varnello::filter::detection::Polygon>("fov", fov);
    }
    auto camera = std::make_shared<FakePtzDriver>(cfg);
    camera->setTrackableId(following);
    return camera;
}

}  // namespace ptz_test
