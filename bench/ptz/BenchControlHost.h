#pragma once

// The PTZ control logic's host in the benchmarks: started fake cameras at ground points and a task
// worker that takes each task and drops it (the logic's own cost, not the worker's). One thread.

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <camera_ptz/processor/ControlHost.h>
#include <camera_ptz/processor/ProcessorControlLogicInterface.h>
#include <pellin_types/TrackableValues.h>
#include <ptz_driver_fake/FakePtzDriver.h>

namespace ptz_bench {

class BenchControlHost : public ptz_camera::ControlHost {
public:
    ptz_camera::ControlInterface* addCamera(const std::string& ip, float x, float y) {
        ptz_camera::CameraConfig cfg;
        cfg.ip = ip;
        cfg.name = ip;
        cfg.pose.setPosition(x, y, 5.0f);
        return addCamera(cfg);
    }
    ptz_camera::ControlInterface* addCamera(const ptz_camera::CameraConfig& cfg) {
        auto camera = std::make_shared<ptz_test::FakePtzDriver>(cfg);
        camera->activatePtzCamera(1, cfg);
        cameras[cfg.ip] = camera;
        return camera.get();
    }

    Cameras activeCameras() override { return cameras; }
    bool hasInactiveCamera() override { return false; }
    bool hasUnassignedCamera() override { return false; }
    bool getControlEnabled() override { return true; }
    void stopFollowingAll() override {}
    void driveAllUnassignedHome() override {}
    bool sendCameraTask(std::unique_ptr<ptz_camera::CameraTask>, TimePoint) override {
        ++tasks;
        return true;
    }
    bool assignCameras(const GiveUp&) override {
        logic->assignCameras();
        return true;
    }

    Cameras cameras;
    ptz_camera::ProcessorControlLogicInterface* logic = nullptr;
    std::size_t tasks = 0;
};

/// An empty trackable map of the sensor "lidar" at time 1.
inline varnello::pellin::TrackableValuesMap emptyTrackableMap() {
    using namespace varnello;
    return pellin::TrackableValuesMap(pellin::TrackableValuesHeader(ytl::TimeStamp(1), ytl::SensorID("lidar")));
}

/// Adds a person with the state to the map.
inline void addTrackable(varnello::pellin::TrackableValuesMap& map, varnello::pellin::TrackableID id,
                         const varnello::core::StateValues& state) {
    using namespace varnello;
    using Row =
        ytl::Compound<pellin::CoordinateFrame, ytl::TimeStamp, pellin::StateValuesRecord, pellin::Classification>;
    map.insert(id, Row(pellin::CoordinateFrame::World, ytl::TimeStamp(1),
                       pellin::StateValuesRecord(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), state),
                       pellin::Classification::person));
}

}  // namespace ptz_bench
