// A truth file from the bytes: it is read or refused with std::runtime_error, and every position
// asked for at a stamp within its times is finite, between the two samples around the stamp.

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include <fuzz/FuzzSupport.h>

#include "QualityTruth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(fuzz::text(data, size));
    varnello::bench::GroundTruth truth;
    try {
        truth = varnello::bench::GroundTruth::read(in);
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Stamps from the input's first bytes, and the extremes.
    std::uint64_t stamps[4] = {0, ~std::uint64_t{0}, 0, 0};
    for (std::size_t i = 0; i < size && i < 16; ++i) {
        stamps[2 + i / 8] = (stamps[2 + i / 8] << 8) | data[i];
    }
    for (const std::uint64_t stamp : stamps) {
        const auto objects = truth.at(stamp);
        if (!objects) {
            continue;
        }
        for (const varnello::bench::TrackedObject& object : *objects) {
            fuzz::check(std::isfinite(object.x) && std::isfinite(object.y), "interpolated positions are finite");
        }
    }
    return 0;
}
