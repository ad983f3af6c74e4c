/*
 * Lets a test run a real Processor between fakes and look at both ends. Cameras are first written
 * to the settings, then a Processor is constructed over them with a factory callback that creates
 * a RecordingLogic, to which the fixture keeps a raw pointer. After driving the processor, a test
 * reads the recorded calls through that pointer, the drivers through the fake plug-in and the
 * messages through the log capture. Whether the lock check runs depends on a fixture flag read
 * when the factory is called.
 */
#pragma once

// What the processor tests share: a control logic that records what reaches it (and checks that
// the processor lock is held), cameras of the test-only fake plug-in stored in the settings, the
// fake drivers the processor made, and a camera-models file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/CameraConfig.h>
#include <camera_ptz/processor/ControlHost.h>
#include <camera_ptz/processor/Processor.h>
#include <camera_ptz/processor/ProcessorControlLogicInterface.h>
#include <core/TransformManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <plugin_manager/PluginManager.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <ptz_driver_fake/FakePtzPlugIn.h>
#include <settings_manager/SettingsManager.h>

#include "CameraTestSupport.h"

namespace ptz_test {

/// Records every call of the processor; manual follow as the real logic does it (the camera's
/// trackable set and cleared, released cameras active again).
class RecordingLogic : public ptz_camera::ProcessorControlLogicInterface {
public:
    // A null lock switches the check off, so unlockedCalls() stays empty. The mutex is not owned
    // and must outlive this object.
    explicit RecordingLogic(std::recursive_mutex* processorLock = nullptr) : processorLock_(processorLock) {}

    // The task is taken by value and never run; it is destroyed when the call ends.
    void pulse(std::unique_ptr<ptz_camera::CameraTask>) override { record("pulse"); }
    void zoneViolation(const varnello::pellin::EventZoneViolation&, const varnello::pellin::CameraFollow&) override {
        record("zoneViolation");
    }
    void containedTrackablesUpdate(const ContainedTrackablesMap&) override { record("containedTrackablesUpdate"); }
    varnello::pellin::CameraTrackableValuesMap
    trackableStateUpdate(const varnello::pellin::TrackableValuesMap&) override {
        record("trackableStateUpdate");
        return varnello::pellin::CameraTrackableValuesMap();
    }
    void rulesUpdate(const varnello::pellin::RuleTable&) override { record("rulesUpdate"); }
    void deletions(const std::vector<TrackableID>&) override { record("deletions"); }
    void reset() override { record("reset"); }
    void start() override { record("start"); }
    // Neither this call nor publishTrackableCamera is recorded, so they never show up in calls().
    varnello::ytl::Connection connectTrackackableCamera(const TrackableCameraSlot&) override {
        return varnello::ytl::Connection();
    }
    void publishTrackableCamera(const varnello::pellin::CameraTrackableValuesMap&) override {}
    void createExecutor(const varnello::pellin::CameraTiming& timing) override {
        record("createExecutor");
        // The call is already recorded here, so it appears in calls() however validate() ends.
        // Timing without PTZTimeSwitching is accepted unchecked.
        if (timing.PTZTimeSwitching) {
            timing.validate();
        }
    }
    void test(const std::vector<TrackableID>&, bool) override { record("test"); }
    void assignCameras() override { record("assignCameras"); }
    std::size_t activeCamerasSize() const override { return 0; }
    bool assignCamera(TrackableID id, ptz_camera::ControlInterface* camera) override {
        record("assignCamera");
        camera->setTrackableId(id);
        // Kept without ownership, so the camera must stay alive until it is unassigned. A second
        // assignment of the same id replaces the entry.
        following_[id] = camera;
        return true;
    }
    // Goes into unassigned() rather than calls(), even for an id that is not followed. After
    // assigning 7, unassigning it twice returns true, then false, and unassigned() holds 7, 7. The
    // camera's setters run with mutex_ held, and that mutex is not recursive, so they must not
    // call back into this logic on the same thread.
    bool unassignCamera(TrackableID id) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        unassigned_.push_back(id);
        const auto found = following_.find(id);
        if (found == following_.end()) {
            return false;
        }
        found->second->unsetTrackableId();
        found->second->setActive(true);
        following_.erase(found);
        return true;
    }

    std::vector<std::string> calls() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Matches the whole name against a copied snapshot, so "assignCamera" does not count
    // "assignCameras".
    std::size_t count(const std::string& call) const {
        const std::vector<std::string> all = calls();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
    }
    std::vector<TrackableID> unassigned() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return unassigned_;
    }
    /// The calls made while another thread could take the processor lock.
    std::vector<std::string> unlockedCalls() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return unlocked_;
    }

private:
    void record(const std::string& call) {
        // The probe needs its own thread: the mutex is recursive, so try_lock on a thread that
        // already owns it would succeed and prove nothing. get() blocks until the probe has
        // finished, so a caller holding the lock still holds it during the attempt. A successful
        // try_lock means the mutex was free, and it is released at once.
        const bool unlocked = processorLock_ != nullptr && std::async(std::launch::async, [this] {
                                                               if (!processorLock_->try_lock()) {
                                                                   return false;
                                                               }
                                                               processorLock_->unlock();
                                                               return true;
                                                           }).get();
        // Taken only after the probe, and held over both pushes, so a reader never finds a call in
        // unlocked_ that is absent from calls_.
        const std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        if (unlocked) {
            unlocked_.push_back(call);
        }
    }

    std::recursive_mutex* processorLock_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> unlocked_;
    std::vector<TrackableID> unassigned_;
    std::map<TrackableID, ptz_camera::ControlInterface*> following_;
};

inline ptz_camera::CameraConfig fakeCamera(const std::string& name, const std::string& ip) {
    ptz_camera::CameraConfig config;
    config.name = name;
    config.ip = ip;
    // The same type name that fakePlugIn() asks the plug-in manager for.
    config.type = ptz_camera::CameraType("fake");
    config.user_name = "user";
    config.password = "secret";
    return config;
}

/// The cameras, and no others, as the settings section "Sensors.PTZCamera" holds them (passwords sealed).
inline void storeCameras(varnello::SettingsManager& settings, const std::vector<ptz_camera::CameraConfig>& cameras) {
    settings.pathResetToRoot();
    // Deleting first keeps old entries from surviving a shorter list: storing one camera after
    // three leaves only index 0.
    settings.deletePath(ptz_camera::SETTINGS_SENSORS_PTZ_CAMERA_TAG);
    settings.pathPush(ptz_camera::SETTINGS_SENSORS_TAG);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        settings.pathPush(ptz_camera::PTZ_CAMERA_TAG, static_cast<int>(i));
        cameras[i].savePTZCamera(settings);
        // Returns to the sensors level, so the next index becomes a sibling instead of nesting
        // inside this camera.
        settings.pathPop();
    }
    settings.pathPop();
    settings.pathResetToRoot();
}

// Requires the fake plug-in to be present in the deployed library directory; there is no fallback.
inline FakePtzPlugIn& fakePlugIn() {
    ptz_camera::PtzPlugIn* plugin = varnello::PluginManager::instance().getPlugin<ptz_camera::PtzPlugIn>(
        varnello::PluginManager::deployedLibDir(), ".*ptz_driver.*", "PTZ", "fake", "PLUGIN_");
    return *dynamic_cast<FakePtzPlugIn*>(plugin);
}

/// The newest living fake driver of the address.
inline std::shared_ptr<FakePtzDriver> fakeDriver(const std::string& ip) {
    const std::vector<std::shared_ptr<FakePtzDriver>> drivers = fakePlugIn().drivers(ip);
    // Null when the address has no driver. The result shares ownership, so a test that holds it
    // keeps the driver alive.
    return drivers.empty() ? nullptr : drivers.back();
}

inline bool loggedAt(const std::string& level, const std::string& text,
                     const std::string& logger = "PTZ Camera Processor") {
    // Compares whole messages; a fragment of a logged line does not match.
    const std::vector<std::string> lines = LogCapture::instance().messagesOf(level, logger);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

/// A processor over fake cameras with a recording logic; short activation waits (what the tests
/// show is that a run ends, not how long it waits).
class ProcessorTest : public RootFolderTest {
protected:
    void SetUp() override {
        RootFolderTest::SetUp();
        modelsPath_ = folder_ + "/ptz_camera_models.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a processor is made. The two models differ only in the idle home flag.
        std::ofstream(modelsPath_)
            << R"({"FAKE CAM":{"idle_home_pos_enabled":true},"QUIET CAM":{"idle_home_pos_enabled":false}})";
    }

    ptz_camera::ProcessorOptions shortWaits() const {
        ptz_camera::ProcessorOptions options;
        options.activationPasses = 3;
        options.activationPassWait = std::chrono::milliseconds(20);
        return options;
    }

    std::unique_ptr<ptz_camera::Processor> makeProcessor(const std::vector<ptz_camera::CameraConfig>& cameras,
                                                         ptz_camera::ProcessorOptions options) {
        // Stored before construction, so the settings already hold these cameras when the
        // processor receives them. Its callbacks capture the fixture, which must therefore outlive
        // the processor.
        storeCameras(settings_, cameras);
        auto processor = std::make_unique<ptz_camera::Processor>(
            transforms_, settings_, modelsPath_, [this] { ++saves_; },
            [this](ptz_camera::ControlHost& host, const varnello::pellin::CameraTiming&) {
                // checkLock_ is read when the factory runs, so set it before calling
                // makeProcessor. The reference cast throws std::bad_cast if the host is not a
                // Processor.
                auto logic = std::make_unique<RecordingLogic>(
                    checkLock_ ? &dynamic_cast<ptz_camera::Processor&>(host).mutex() : nullptr);
                // Taken before ownership passes to the caller; it is valid only while that logic
                // lives, and a later factory run overwrites it.
                logic_ = logic.get();
                return logic;
            },
            options);
        return processor;
    }
    std::unique_ptr<ptz_camera::Processor> makeProcessor(const std::vector<ptz_camera::CameraConfig>& cameras) {
        return makeProcessor(cameras, shortWaits());
    }

    varnello::TransformManager transforms_;
    varnello::SettingsManager settings_;
    std::string modelsPath_;
    // Counts runs of the save callback over all processors of one test; makeProcessor does not
    // reset it.
    int saves_ = 0;
    RecordingLogic* logic_ = nullptr;
    bool checkLock_ = false;
};

}  // namespace ptz_test
