#pragma once

// Test support of the control logic's tests: a processor of the test's own (ControlHost) over fake
// drivers, with the processor lock, the recorded point tasks and returns home, and a try-locking
// periodic call that also gives up when the test pulls its emergency brake (so a deadlock fails
// the test instead of hanging it); trackable maps and zone rules by short names.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <camera_ptz/processor/CameraTasks.h>
#include <camera_ptz/processor/CameraTimingControl.h>
#include <camera_ptz/processor/ControlHost.h>
#include <camera_ptz/processor/ProcessorControl.h>
#include <camera_ptz/processor/ProcessorControlLogicInterface.h>
#include <pellin/rules_events/CameraTiming.h>
#include <pellin/rules_events/Rule.h>
#include <pellin_types/EventZoneViolation.h>
#include <pellin_types/TrackableValues.h>

#include "AssignmentTestSupport.h"

namespace ptz_test {

/// Where a point task aimed, and at which camera.
struct PointTarget {
    std::string ip;
    double x;
    double y;
    friend bool operator==(const PointTarget& a, const PointTarget& b) {
        return a.ip == b.ip && a.x == b.x && a.y == b.y;
    }
};

class FakeControlHost : public ptz_camera::ControlHost {
public:
    /// A started camera at a ground point, under its IP.
    std::shared_ptr<FakePtzDriver> addCamera(const std::string& ip, float x, float y, const FovPoints& fov = {}) {
        auto camera = cameraAt(x, y, fov);
        camera->config().ip = ip;
        camera->config().name = "cam " + ip;
        camera->activatePtzCamera(1, camera->config());
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        cameras[ip] = camera;
        return camera;
    }

    Cameras activeCameras() override {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        Cameras active;
        for (const auto& camera : cameras) {
            if (camera.second->isActive() && camera.second->isStarted()) {
                active.emplace(camera.first, camera.second);
            }
        }
        return active;
    }
    bool hasInactiveCamera() override {
        return any([](ptz_camera::ControlInterface& c) { return c.isStarted() && !c.isActive(); });
    }
    bool hasUnassignedCamera() override {
        return any([](ptz_camera::ControlInterface& c) { return c.isStarted() && c.trackableId() == 0u; });
    }
    bool getControlEnabled() override {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        return controlEnabled;
    }
    void stopFollowingAll() override {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        for (const auto& camera : cameras) {
            if (!camera.second->isActive()) {
                logic->unassignCamera(camera.second->trackableId());
            }
        }
    }
    void driveAllUnassignedHome() override { ++homeCalls; }
    bool sendCameraTask(std::unique_ptr<ptz_camera::CameraTask> task, TimePoint when) override {
        const std::lock_guard<std::mutex> lock(sentMutex);
        if (!workerRunning) {
            return false;
        }
        sent.emplace_back(when, std::move(task));
        return true;
    }
    bool assignCameras(const GiveUp& giveUp) override {
        const auto lock = ptz_camera::lockUnlessGivenUp(mutex, [&] {
            ++lockAttempts;
            return giveUp() || emergency;
        });
        if (!lock.owns_lock()) {
            ++gaveUp;
            return false;
        }
        logic->assignCameras();
        ++periods;
        return true;
    }

    /// The point tasks sent so far, taken out.
    std::vector<PointTarget> takePoints() {
        const std::lock_guard<std::mutex> lock(sentMutex);
        std::vector<PointTarget> points;
        for (const auto& task : sent) {
            if (const auto* point = dynamic_cast<const ptz_camera::PellinPointCameraTask*>(task.second.get())) {
                points.push_back({point->ip, point->x, point->y});
            }
        }
        sent.clear();
        return points;
    }
    std::size_t sentCount() {
        const std::lock_guard<std::mutex> lock(sentMutex);
        return sent.size();
    }

    /// Who follows what: trackable id -> camera IP, read from the cameras.
    std::map<std::uint64_t, std::string> following() {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        std::map<std::uint64_t, std::string> result;
        for (const auto& camera : cameras) {
            if (camera.second->trackableId() != 0u) {
                result[camera.second->trackableId()] = camera.first;
            }
        }
        return result;
    }

    std::recursive_mutex mutex;
    std::map<std::string, std::shared_ptr<FakePtzDriver>> cameras;
    ptz_camera::ProcessorControlLogicInterface* logic = nullptr;
    bool controlEnabled = true;
    std::mutex sentMutex;
    bool workerRunning = true;
    std::vector<std::pair<TimePoint, std::unique_ptr<ptz_camera::CameraTask>>> sent;
    std::atomic<int> homeCalls{0};
    std::atomic<int> lockAttempts{0};
    std::atomic<int> periods{0};
    std::atomic<int> gaveUp{0};
    std::atomic<bool> emergency{false};

private:
    template <class Test>
    bool any(Test test) {
        const std::lock_guard<std::recursive_mutex> lock(mutex);
        for (const auto& camera : cameras) {
            if (test(*camera.second)) {
                return true;
            }
        }
        return false;
    }
};

/// One trackable of an update.
struct Trackable {
    std::uint64_t id;
    varnello::core::StateValues state;
};

inline varnello::pellin::TrackableValuesMap trackables(const std::vector<Trackable>& rows, std::int64_t stamp = 1) {
    using namespace varnello;
    using Row =
        ytl::Compound<pellin::CoordinateFrame, ytl::TimeStamp, pellin::StateValuesRecord, pellin::Classification>;
    pellin::TrackableValuesMap map(pellin::TrackableValuesHeader(ytl::TimeStamp(stamp), ytl::SensorID("lidar")));
    for (const Trackable& row : rows) {
        map.insert(row.id,
                   Row(pellin::CoordinateFrame::World, ytl::TimeStamp(stamp),
                       pellin::StateValuesRecord(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), row.state),
                       pellin::Classification::person));
    }
    return map;
}

/// The uuid of zone number n.
inline boost::uuids::uuid zone(std::uint8_t n) {
    boost::uuids::uuid id{};
    id.data[15] = n;
    id.data[0] = 0x5a;
    return id;
}

/// A rules update of PTZ camera rules: zone number -> (order, enabled).
inline varnello::pellin::RuleTable ptzRules(const std::map<std::uint8_t, std::pair<int, bool>>& zones) {
    using namespace varnello::pellin;
    RuleMap rules;
    for (const auto& entry : zones) {
        auto rule = std::make_shared<Rule>();
        rule->type = RuleType::PtzCamera;
        rule->order = entry.second.first;
        rule->enabled = entry.second.second;
        rules[{boost::uuids::to_string(zone(entry.first)), SourceType::Zone}] = rule;
    }
    return {{RuleType::PtzCamera, rules}};
}

/// Every point with a negative x, as a field of view.
inline const FovPoints NEGATIVE_X = {{-1000, -1000}, {-1000, 1000}, {0, 1000}, {0, -1000}};

/// An entry of a trackable into zone number n.
inline varnello::pellin::EventZoneViolation violation(std::uint64_t id, std::uint8_t n = 1) {
    using varnello::pellin::EventZoneViolation;
    return EventZoneViolation(zone(n), id, EventZoneViolation::Entered, varnello::ytl::TimeStamp(1), boost::none,
                              varnello::pellin::Classification::person);
}

inline varnello::pellin::CameraTiming cameraTiming(bool on, std::int32_t interval = 10, std::uint64_t bufferSize = 3) {
    varnello::pellin::CameraTiming value;
    value.PTZTimeSwitching = on;
    value.interval = interval;
    value.bufferSize = bufferSize;
    return value;
}

/// Whether the logic's executor is the timed one.
inline bool timed(const ptz_camera::ProcessorControl& logic) {
    return dynamic_cast<const ptz_camera::CameraTimingControl*>(&logic.executor()) != nullptr;
}

}  // namespace ptz_test
