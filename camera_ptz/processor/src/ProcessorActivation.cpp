// Activation runs: the whole set at the pipeline's start, one camera after an edit. The processor
// lock is held only for the steps that touch the set and the connection table, never while a run
// waits; a closing processor ends the waits early.

#include <camera_ptz/processor/Processor.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <camera_ptz/processor/CameraTaskQueue.h>

namespace ptz_camera {

std::size_t Processor::startCameras() {
    CameraMap cameras;
    {
        const Lock lock(mutex_);
        cameras = cameras_;
    }
    prepareRun(cameras);
    stopWorker();
    return runActivation(cameras);
}

std::size_t Processor::startFewCameras(const CameraMap& cameras) {
    prepareRun(cameras);
    return runActivation(cameras);
}

void Processor::prepareRun(const CameraMap& cameras) {
    const Lock lock(mutex_);
    for (const auto& camera : cameras) {
        disconnectState(camera.first);
        camera.second->shutDown(false);
    }
}

std::size_t Processor::runActivation(const CameraMap& cameras) {
    std::size_t count = 0;
    try {
        {
            const Lock lock(mutex_);
            if (cameras.empty()) {
                throw std::runtime_error("No cameras to activate provided");
            }
            for (const auto& camera : cameras) {
                camera.second->setCameraModelData();
                // A camera an edit removed since the run began is not connected again.
                if (holds(camera.first, *camera.second)) {
                    connectState(camera.first, *camera.second);
                }
            }
        }
        ActivationRun run = activateCameras(cameras, options_.activationPasses, options_.activationPassWait,
                                            [this] { return closing(); });
        {
            const Lock lock(mutex_);
            for (const std::string& ip : run.shutDown) {
                // The connection under the address is another camera's once an edit put one there.
                const auto now = cameras_.find(ip);
                if (now == cameras_.end() || now->second == cameras.at(ip)) {
                    disconnectState(ip);
                }
            }
            // Activations of earlier runs that have ended since are dropped, so the list stays bounded.
            activationHandles_.erase(std::remove_if(activationHandles_.begin(), activationHandles_.end(),
                                                    [](const std::future<bool>& activation) {
                                                        return activation.wait_for(std::chrono::seconds(0)) ==
                                                               std::future_status::ready;
                                                    }),
                                     activationHandles_.end());
            for (std::future<bool>& activation : run.running) {
                activationHandles_.push_back(std::move(activation));
            }
        }
        if (run.failure) {
            std::rethrow_exception(run.failure);
        }
        count = finishRun(run, cameras);
    } catch (const std::exception& error) {
        getLogger().errorStream() << "ptz_camera::Processor::startCameras() " << error.what();
    } catch (...) {
        getLogger().errorStream() << "ptz_camera::Processor::startCameras() unknown exception";
    }
    clearActivationPending();
    return count;
}

std::size_t Processor::finishRun(const ActivationRun& run, const CameraMap& cameras) {
    // A closing processor starts no worker: its destructor has stopped it or is about to.
    if (run.started == 0 || closing()) {
        return run.started;
    }
    startWorker();
    for (const auto& camera : cameras) {
        const Lock lock(mutex_);
        if (camera.second->isStarted() && holds(camera.first, *camera.second)) {
            camera.second->setCameraModelData();
            driveUnassignedHome(camera.second, boost::none);
        }
    }
    return run.started;
}

void Processor::launchOneCameraActivation(const std::string& ip) {
    CameraMap one;
    {
        const Lock lock(mutex_);
        if (!activationPending_) {
            return;
        }
        const auto found = cameras_.find(ip);
        if (found == cameras_.end()) {
            getLogger().errorStream() << "launchOneCameraActivation(" << loggedText(ip) << ") missing camera data!";
            return;
        }
        found->second->setCameraModelData();
        one.insert(*found);
    }
    const auto done = std::make_shared<bool>(false);
    {
        const std::lock_guard<std::mutex> lock(closingMutex_);
        if (closing_) {
            return;
        }
        pruneFinishedRuns();
        oneCameraRuns_.push_back(std::async(std::launch::async, [this, one, done] {
            startFewCameras(one);
            {
                const std::lock_guard<std::mutex> finished(closingMutex_);
                *done = true;
            }
            closingChanged_.notify_all();
        }));
    }
    // Bounded by the run's own waiting; a closing processor ends it at once (the run itself then
    // ends within a pass, and the destructor waits for it).
    std::unique_lock<std::mutex> lock(closingMutex_);
    closingChanged_.wait(lock, [&] { return closing_ || *done; });
}

bool Processor::holds(const std::string& ip, const ControlInterface& driver) const {
    const auto found = cameras_.find(ip);
    return found != cameras_.end() && found->second.get() == &driver;
}

void Processor::pruneFinishedRuns() {
    std::vector<std::future<void>> running;
    for (std::future<void>& run : oneCameraRuns_) {
        if (run.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            running.push_back(std::move(run));
        }
    }
    oneCameraRuns_.swap(running);
}

void Processor::connectState(const std::string& ip, ControlInterface& driver) {
    if (stateConnections_.contains(ip)) {
        return;
    }
    const std::weak_ptr<StateSignal> signal = stateSignal_;
    stateConnections_.assign(ip, driver.connectToCameraStateUpdate([signal](StateReport report) {
        if (const std::shared_ptr<StateSignal> live = signal.lock()) {
            (*live)(std::move(report));
        }
    }));
}

void Processor::disconnectState(const std::string& ip) { stateConnections_.disconnect(ip); }

}  // namespace ptz_camera
