// Any settings document (XML) as the settings of a sensor parser: refused with an exception, or a
// parser whose every LiDAR name has its slot and its three signals, with the cursor back in place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <clock/Clock.h>
#include <fuzz/FuzzSupport.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>

using namespace varnello;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    SettingsManager settings;
    std::istringstream xml(fuzz::text(data, size));
    if (!settings.loadStream(xml, "xml")) {
        return 0;
    }
    const std::string path = settings.path();
    try {
        modules::SensorParser parser(std::make_shared<Clock>(), settings, std::chrono::nanoseconds(0));
        for (const std::string& name : parser.getSensorNames(modules::SensorParser::SensorType::Lidar)) {
            parser.getSlot(name);
            parser.connectK7(name, [](modules::SensorParser::K7Cloud) {}).disconnect();
            parser.connectJ9(name, [](modules::SensorParser::J9Cloud) {}).disconnect();
            parser.connectLidar(name, [](modules::SensorParser::LidarCloud) {}).disconnect();
        }
    } catch (const std::exception&) {
    }
    fuzz::check(settings.path() == path, "the cursor is back where it was");
    return 0;
}
