#pragma once

#include <cstdint>
#include <functional>

namespace varnello {
namespace pellin {

/// The identifier of a tracked object; 0 means none. Converts to and from its 64-bit value, so it
/// orders, compares and prints like that number.
struct TrackableID {
    std::uint64_t id = 0;

    constexpr TrackableID() noexcept = default;
    constexpr TrackableID(std::uint64_t value) noexcept : id(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator std::uint64_t() const noexcept { return id; }    // NOLINT(google-explicit-constructor)

    constexpr std::uint64_t value() const noexcept { return id; }

    /// The identifier that follows `current`: one more, except that the largest value is followed
    /// by 1, so 0 is never issued.
    static constexpr std::uint64_t successor(std::uint64_t current) noexcept {
        return current == UINT64_MAX ? 1u : current + 1u;
    }

    /// A fresh identifier from the one process-wide counter (1 first). Lock-free, any thread.
    static TrackableID next() noexcept;
};

}  // namespace pellin
}  // namespace varnello

namespace std {
template <>
struct hash<varnello::pellin::TrackableID> {
    size_t operator()(varnello::pellin::TrackableID id) const noexcept { return hash<uint64_t>()(id.id); }
};
}  // namespace std
