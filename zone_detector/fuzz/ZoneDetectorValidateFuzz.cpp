// A settings document for the zone detector, as a client hands it over: validation either
// accepts it or refuses it with an exception, and never crashes or runs without bound.
#include <zone_detector/ZoneDetector.h>

#include <fuzz/FuzzSupport.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    std::istringstream in(fuzz::text(data, size));
    try {
        varnello::filter::detection::ZoneDetector::validate(in);
    } catch (const std::exception&) {
    }
    return 0;
}
