#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <ytl/AtomicAdvance.h>

// Scalar and text values that travel with points, clouds and tables. Each is
// a type of its own so that compounds can select them by type, while still
// reading and comparing like the number or text it holds.

namespace varnello {
namespace ytl {
namespace detail {

// A number with a distinct type. Converts implicitly from and to its
// underlying integer, so it orders, hashes and prints like that integer.
template <class Derived, class Int>
struct TaggedNumber {
    using value_type = Int;

    Int value = 0;

    constexpr TaggedNumber() = default;
    constexpr TaggedNumber(Int v) : value(v) {}       // NOLINT(google-explicit-constructor)
    constexpr operator Int() const { return value; }  // NOLINT(google-explicit-constructor)

    constexpr Derived& operator+=(Int d) {
        value += d;
        return static_cast<Derived&>(*this);
    }
    constexpr Derived& operator-=(Int d) {
        value -= d;
        return static_cast<Derived&>(*this);
    }
    constexpr Derived& operator++() {
        ++value;
        return static_cast<Derived&>(*this);
    }
    constexpr Derived& operator--() {
        --value;
        return static_cast<Derived&>(*this);
    }
};

// A text with a distinct type; it is a std::string in every other respect.
template <class Derived>
struct TaggedText : std::string {
    TaggedText() = default;
    TaggedText(const std::string& s) : std::string(s) {}        // NOLINT(google-explicit-constructor)
    TaggedText(std::string&& s) : std::string(std::move(s)) {}  // NOLINT(google-explicit-constructor)
    TaggedText(const char* s) : std::string(s) {}               // NOLINT(google-explicit-constructor)
};

}  // namespace detail

// A point in time (or a duration) as a count of nanoseconds.
struct TimeStamp : detail::TaggedNumber<TimeStamp, std::uint64_t> {
    using TaggedNumber::TaggedNumber;
};

// The sequence number of a cloud, one per sensor frame.
struct Sequence : detail::TaggedNumber<Sequence, std::uint64_t> {
    using TaggedNumber::TaggedNumber;
};

// The identifier of the LiDAR that produced a cloud.
struct SensorID : detail::TaggedText<SensorID> {
    using TaggedText::TaggedText;
};

// The identifier of a PTZ camera.
struct CameraID : detail::TaggedText<CameraID> {
    using TaggedText::TaggedText;
};

struct ClusterID;

namespace detail {
// The one process-wide cluster identifier counter. It is defined in exactly
// one shared library (varnello_core) so that every user sees the same one.
extern __attribute__((visibility("default"))) std::atomic<std::uint32_t> clusterIdCounter;
}  // namespace detail

// The identifier of a cluster of points; 0 means "in no cluster".
struct ClusterID : detail::TaggedNumber<ClusterID, std::uint32_t> {
    using TaggedNumber::TaggedNumber;

    // The next identifier of the process: 1 first, wrapping from the largest
    // value back to 1, never 0. Lock-free and safe from any thread.
    static ClusterID next() { return ClusterID(successor(advanceAtomically(detail::clusterIdCounter, successor))); }

    // The identifier after value under the counter's rule.
    static constexpr std::uint32_t successor(std::uint32_t value) noexcept {
        return value == UINT32_MAX ? 1U : value + 1U;
    }
};

}  // namespace ytl
}  // namespace varnello

namespace std {

template <>
struct hash<varnello::ytl::ClusterID> {
    size_t operator()(varnello::ytl::ClusterID id) const noexcept { return hash<uint32_t>()(id.value); }
};
template <>
struct hash<varnello::ytl::TimeStamp> {
    size_t operator()(varnello::ytl::TimeStamp t) const noexcept { return hash<uint64_t>()(t.value); }
};
template <>
struct hash<varnello::ytl::Sequence> {
    size_t operator()(varnello::ytl::Sequence s) const noexcept { return hash<uint64_t>()(s.value); }
};
template <>
struct hash<varnello::ytl::SensorID> {
    size_t operator()(const varnello::ytl::SensorID& s) const noexcept { return hash<string>()(s); }
};
template <>
struct hash<varnello::ytl::CameraID> {
    size_t operator()(const varnello::ytl::CameraID& s) const noexcept { return hash<string>()(s); }
};

}  // namespace std
