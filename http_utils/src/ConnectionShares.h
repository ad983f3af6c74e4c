#pragma once

// The open connections of the HTTP server, counted in all and per client address: a connection is
// taken only while both the whole and its address stay within their caps, so that one host holding
// its share (a slow or flooding client) leaves room for every other.
//
// Threading: take and release lock the table's own mutex; any thread. Failure mode: none; an
// address leaves the table with its last connection, so the table holds at most the cap's count
// of addresses.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace varnello {
namespace http_utils {

class ConnectionShares {
public:
    ConnectionShares(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}

    /// Counts one more connection of the address; false (and nothing counted) when it would exceed
    /// either cap.
    bool take(const std::string& address);
    /// Returns a connection that take counted.
    void release(const std::string& address);
    std::size_t open() const;

private:
    const std::size_t total_;
    const std::size_t perAddress_;
    mutable std::mutex mutex_;
    std::size_t open_ = 0;
    std::unordered_map<std::string, std::size_t> byAddress_;
};

}  // namespace http_utils
}  // namespace varnello
