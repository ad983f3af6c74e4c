/*
 * Activates all given cameras in parallel, waits a bounded time, then sorts out the result. Each
 * camera gets its own asynchronous task; waitForAll polls the futures in rounds, and
 * activateCameras then collects failures and unfinished futures and shuts down every camera that
 * does not report itself started. Exceptions from an activation are carried in the returned run,
 * not thrown.
 */
#include <camera_ptz/processor/CameraActivation.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <camera_ptz/processor/ProcessorLogger.h>

namespace ptz_camera {

namespace {

constexpr std::size_t ATTEMPTS = 2;

bool finished(std::future<bool>& activation, std::chrono::milliseconds wait) {
    return activation.wait_for(wait) == std::future_status::ready;
}

// Waits at most passes rounds, each up to passWait on every activation not finished yet; fewer
// when stop answers true.
void waitForAll(std::vector<std::future<bool>>& activations, int passes, std::chrono::milliseconds passWait,
                const std::function<bool()>& stop) {
    for (int pass = 0; pass < passes && !(stop && stop()); ++pass) {
        bool all = true;
        for (std::future<bool>& activation : activations) {
            // The wait stands left of the && so that every activation gets its turn even after one
            // was unfinished. With 3 passes, 4 cameras and 100 ms, the rounds last at most about
            // 1.2 s; stop is asked only between rounds.
            all = finished(activation, passWait) && all;
        }
        if (all) {
            return;
        }
    }
}

}  // namespace

ActivationRun activateCameras(const CameraMap& cameras, int passes, std::chrono::milliseconds passWait,
                              const std::function<bool()>& stop) {
    if (cameras.empty()) {
        throw std::runtime_error("No cameras to activate provided");
    }
    std::vector<std::future<bool>> activations;
    activations.reserve(cameras.size());
    for (const auto& camera : cameras) {
        // The task holds its own shared pointer, since it may outlive this call.
        const std::shared_ptr<ControlInterface> driver = camera.second;
        activations.push_back(std::async(
            std::launch::async, [driver] { return driver->activatePtzCamera(ATTEMPTS, driver->configCopy()); }));
    }
    waitForAll(activations, passes, passWait, stop);

    ActivationRun run;
    for (std::future<bool>& activation : activations) {
        if (!finished(activation, passWait)) {
            // Destroying a future from std::async blocks until its task ends, so unfinished ones
            // move to the caller, who takes over that wait.
            run.running.push_back(std::move(activation));
            continue;
        }
        try {
            activation.get();
        } catch (...) {
            // Only the first exception is kept; the returned bool is ignored, as isStarted decides
            // below.
            if (!run.failure) {
                run.failure = std::current_exception();
            }
        }
    }
    for (const auto& camera : cameras) {
        ControlInterface& driver = *camera.second;
        if (driver.isStarted()) {
            ++run.started;
            continue;
        }
        processorLogger().errorStream() << "ptz_camera::Processor::startCameras() SHUT DOWN CAMERA: "
                                        << loggedText(driver.configCopy().name)
                                        << " as IP: " << loggedText(camera.first) << " not responding";
        driver.shutDown(false);
        run.shutDown.push_back(camera.first);
    }
    return run;
}

}  // namespace ptz_camera
