// The camera-models file and a camera's custom text on any input: the bounded reader, the table's
// parser and a driver's model record built from both. Nothing throws out of them; the accessors
// answer. Model keys are cut to two bytes so that the process-wide table, which is never cleared,
// stays small over a long run while the prefix and shortening rules are still met.

#include <sstream>
#include <string>

#include <boost/property_tree/exceptions.hpp>

#include <fuzz/FuzzSupport.h>
#include <settings_manager/DocumentReader.h>

#include "FakeDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const std::string text = fuzz::text(data, size);
    boost::property_tree::ptree models;
    std::string firstModel;
    try {
        std::istringstream input(text);
        settings_manager::readJson(input, models);
        boost::property_tree::ptree cut;
        for (const auto& model : models) {
            cut.push_back({model.first.substr(0, 2), model.second});
        }
        if (!cut.empty()) {
            firstModel = models.begin()->first;
        }
        ptz_test::FakeDriver::parseCameraModelData(cut);
    } catch (const boost::property_tree::ptree_error&) {
    }
    ptz_camera::CameraConfig cfg;
    cfg.camera_model = firstModel;
    cfg.custom = text;
    ptz_test::FakeDriver driver(cfg);
    driver.setCameraModelData();
    fuzz::check(driver.requestIntervalMs() <= 60000 || driver.requestIntervalMs() == 100, "intervals are bounded");
    (void)driver.panGain();
    (void)driver.counterClockWise();
    (void)driver.cameraProfileName();
    return 0;
}
