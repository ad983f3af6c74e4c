#pragma once
// A Gaussian with the time it belongs to. Pulls in the filter library.

#include <localization/ModelPDF.h>

namespace varnello::localization::redesign::estimation {

struct StampedGaussian {
    StampedGaussian(Nanoseconds stamp, BFL::Gaussian gaussian) : timestamp(stamp), distribution(std::move(gaussian)) {}

    Nanoseconds timestamp;
    BFL::Gaussian distribution;

    /// Histories order by time alone.
    bool operator<(const StampedGaussian& other) const { return timestamp < other.timestamp; }
};

}  // namespace varnello::localization::redesign::estimation
