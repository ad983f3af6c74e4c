// A settings document for the zone detector, as a client hands it over: validation either
// accepts it or refuses it with an exception, and never crashes or runs without bound.
#include <zone_detector/ZoneDetector.h>

#include <logging_manager/LoggingManager.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Refusals are logged; at this rate the console would be the bottleneck.
    static const bool quiet = [] {
        LoggingManager::getInstance().clearSinks();
        return true;
    }();
    (void)quiet;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        varnello::filter::detection::ZoneDetector::validate(in);
    } catch (const std::exception&) {
    }
    return 0;
}
