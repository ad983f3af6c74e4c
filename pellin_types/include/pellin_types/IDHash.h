#pragma once

#include <cstddef>
#include <cstdint>

#include <pellin_types/TrackableID.h>
#include <ytl/Identifiers.h>

namespace varnello {
namespace pellin {

/// 64-bit FNV-1a over the eight bytes of a value, least significant byte first.
constexpr std::uint64_t fnv1a64(std::uint64_t value) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (int byte = 0; byte < 8; ++byte) {
        hash ^= (value >> (8 * byte)) & 0xFFu;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

/// Hash of identifier keys in unordered maps and sets; one per identifier type.
template <typename ID>
struct IDHash;

template <>
struct IDHash<TrackableID> {
    std::size_t operator()(const TrackableID& id) const noexcept {
        return static_cast<std::size_t>(fnv1a64(id.value()));
    }
};

/// A 32-bit cluster identifier is hashed zero-extended to eight bytes.
template <>
struct IDHash<ytl::ClusterID> {
    std::size_t operator()(const ytl::ClusterID& id) const noexcept {
        return static_cast<std::size_t>(fnv1a64(static_cast<std::uint64_t>(id.value)));
    }
};

}  // namespace pellin
}  // namespace varnello
