#pragma once

// Configure-mode ownership: at most one client id owns the mode at a time. A client may hold it
// through several SwitchToConfigMode streams; each successful take is counted and the mode is free
// again only when every one of them has been released (so the end of one of two streams of the
// owner does not free it while the other is still open).
// Threading: every operation may run on any thread; the mutex is a leaf lock.

#include <cstdint>
#include <mutex>
#include <string>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

class ConfigModeOwner : public LoggedComponent {
public:
    ConfigModeOwner();

    /// The owner's id, empty when nobody owns the mode.
    std::string owner() const;
    /// Takes the mode for `client` (again, when it already owns it); false when another client owns it.
    bool take(const std::string& client);
    /// Gives back one take of `client`; frees the mode when it was the last. Others change nothing.
    void release(const std::string& client);
    /// Frees the mode whatever its grants.
    void reset();
    /// Number of takes the owner holds (0 when free).
    std::uint64_t grants() const;

private:
    mutable std::mutex mutex_;
    std::string owner_;
    std::uint64_t grants_ = 0;
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
