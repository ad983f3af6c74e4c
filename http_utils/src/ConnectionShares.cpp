/*
 * The overall count and the per-address counts change together under one mutex, so the overall
 * count equals the sum of the map's values.
 */
#include "ConnectionShares.h"

namespace varnello {
namespace http_utils {

bool ConnectionShares::take(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ >= total_) {
        return false;
    }
    std::size_t& held = byAddress_[address];
    if (held >= perAddress_) {
        // With a per-address cap of 0 the lookup has just inserted an empty entry; erasing it
        // keeps refused addresses out of the map.
        if (held == 0) {
            byAddress_.erase(address);
        }
        return false;
    }
    ++held;
    ++open_;
    return true;
}

void ConnectionShares::release(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto held = byAddress_.find(address);
    if (held == byAddress_.end()) {
        return;
    }
    --open_;
    if (--held->second == 0) {
        byAddress_.erase(held);
    }
}

std::size_t ConnectionShares::open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

}  // namespace http_utils
}  // namespace varnello
