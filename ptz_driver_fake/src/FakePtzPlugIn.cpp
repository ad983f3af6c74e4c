/*
 * Serves both sides of a test: the processor obtains its driver from create, and the test looks
 * the same object up with drivers.
 */
#include <ptz_driver_fake/FakePtzPlugIn.h>

#include <algorithm>

#include <ptz_driver_fake/FakePtzDriver.h>

namespace ptz_test {

FakePtzPlugIn::~FakePtzPlugIn() = default;

std::string FakePtzPlugIn::name() const { return "fake"; }

std::shared_ptr<ptz_camera::ControlInterface> FakePtzPlugIn::create(const ptz_camera::CameraConfig& config) {
    auto driver = std::make_shared<FakePtzDriver>(config);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Clearing dead entries on each create keeps the list from growing without end; remove_if
    // preserves the order of the rest.
    made_.erase(std::remove_if(made_.begin(), made_.end(), [](const auto& made) { return made.expired(); }),
                made_.end());
    made_.push_back(driver);
    return driver;
}

std::vector<std::shared_ptr<FakePtzDriver>> FakePtzPlugIn::drivers(const std::string& ip) {
    std::vector<std::shared_ptr<FakePtzDriver>> living;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& made : made_) {
        // The shared pointer keeps the driver alive while its address is compared.
        auto driver = made.lock();
        if (driver && (ip.empty() || driver->configCopy().ip == ip)) {
            living.push_back(std::move(driver));
        }
    }
    return living;
}

}  // namespace ptz_test
