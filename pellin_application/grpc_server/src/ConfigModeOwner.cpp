/*
 * Lets one client id at a time hold a mode, with holder and grant count behind one mutex. The
 * holder may take the mode again, and each grant needs its own release before another id can take
 * it; reset drops the holder whatever the count.
 */
#include <pellin_application/grpc_server/ConfigModeOwner.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

ConfigModeOwner::ConfigModeOwner() : LoggedComponent("GrpcServer") {}

std::string ConfigModeOwner::owner() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_;
}

bool ConfigModeOwner::take(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    logger.debugStream() << "Trying to set client " << client << " as Configuration Mode...";
    // An empty id would leave the mode looking free while counted as held.
    if (client.empty() || (!owner_.empty() && owner_ != client)) {
        logger.debugStream() << "Failed";
        return false;
    }
    owner_ = client;
    ++grants_;
    logger.debugStream() << "Succeeded";
    return true;
}

// Two takes by one client make the count 2: its first release lowers it to 1, its second frees the
// mode. A release by another id changes nothing.
void ConfigModeOwner::release(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_.empty() || owner_ != client) {
        return;
    }
    if (grants_ > 1) {
        --grants_;
        return;
    }
    logger.debugStream() << "CONFIGURE Client " << client << " disconnected";
    owner_.clear();
    grants_ = 0;
}

void ConfigModeOwner::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    owner_.clear();
    grants_ = 0;
}

std::uint64_t ConfigModeOwner::grants() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return grants_;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
