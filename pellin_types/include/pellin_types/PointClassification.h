/*
 * Defines a point label as a 32-bit set of flags, with helpers to build, combine and test labels.
 * Labels start from a factory or a single flag, change through `add` and `remove`, and are read
 * through `bits()`. Validity depends on one bit alone, while equality compares the whole set. The
 * end of the header switches on the bitwise operators for the enumeration itself.
 */
#pragma once

#include <cstdint>

#include <pellin_types/FlagOperators.h>

namespace varnello {
namespace pellin {

/// Per-point label: a set of flags carried in a column of every front-end cloud.
/// Bit 0 marks an invalid point, whatever else is set.
struct PointClassification {
    // Each flag has its own bit, so a label can carry several at once. Nothing here makes pairs
    // such as Ground and Nonground exclusive.
    enum class Classification : std::uint32_t {
        Invalid = 1u << 0,
        Unknown = 1u << 1,
        Ignore = 1u << 2,
        Ground = 1u << 3,
        Nonground = 1u << 4,
        Included = 1u << 5,
        Excluded = 1u << 6,
        Background = 1u << 7,
        Foreground = 1u << 8,
    };

    // A fresh label has the value 2, not 0.
    Classification flags = Classification::Unknown;

    constexpr PointClassification() noexcept = default;
    // Being implicit, it lets the factories below return a bare flag and lets a label be compared
    // with one.
    constexpr PointClassification(Classification value) noexcept  // NOLINT(google-explicit-constructor)
        : flags(value) {}

    static constexpr PointClassification invalid() noexcept { return Classification::Invalid; }
    static constexpr PointClassification createInvalid() noexcept { return Classification::Invalid; }
    static constexpr PointClassification unknown() noexcept { return Classification::Unknown; }
    static constexpr PointClassification ignore() noexcept { return Classification::Ignore; }
    static constexpr PointClassification ground() noexcept { return Classification::Ground; }
    static constexpr PointClassification nonground() noexcept { return Classification::Nonground; }
    static constexpr PointClassification included() noexcept { return Classification::Included; }
    static constexpr PointClassification excluded() noexcept { return Classification::Excluded; }
    static constexpr PointClassification background() noexcept { return Classification::Background; }
    static constexpr PointClassification foreground() noexcept { return Classification::Foreground; }

    constexpr bool isInvalid() const noexcept { return (bits() & bit(Classification::Invalid)) != 0; }
    constexpr bool isValid() const noexcept { return !isInvalid(); }

    // Flags already set stay set: adding Ground to a default label gives 2 | 8 = 10, which still
    // includes Unknown.
    constexpr void add(const PointClassification& other) noexcept {
        flags = static_cast<Classification>(bits() | other.bits());
    }
    // Removing the last flag leaves 0, not Unknown. Such a label counts as valid, because bit 0 is
    // clear, and overlaps nothing, not even itself.
    constexpr void remove(const PointClassification& other) noexcept {
        flags = static_cast<Classification>(bits() & ~other.bits());
    }
    /// Intersection test: true when the two labels share at least one bit.
    constexpr bool overlaps(const PointClassification& other) const noexcept { return (bits() & other.bits()) != 0; }

    constexpr std::uint32_t bits() const noexcept { return static_cast<std::uint32_t>(flags); }

private:
    static constexpr std::uint32_t bit(Classification c) noexcept { return static_cast<std::uint32_t>(c); }
};

// Needs the same set on both sides: 10 (Unknown and Ground) differs from 8 (Ground), although the
// two overlap.
constexpr bool operator==(const PointClassification& a, const PointClassification& b) noexcept {
    return a.bits() == b.bits();
}
constexpr bool operator!=(const PointClassification& a, const PointClassification& b) noexcept { return !(a == b); }

}  // namespace pellin

// A specialisation has to sit in a namespace enclosing the primary template, so `pellin` is closed
// first. It must also precede the first use of the operators on this enumeration.
template <>
struct EnableFlagOperators<pellin::PointClassification::Classification> : std::true_type {};

namespace pellin {
// Make the flag operators visible to argument-dependent lookup on the enumeration.
using varnello::operator&;
using varnello::operator|;
using varnello::operator^;
using varnello::operator~;
using varnello::operator&=;
using varnello::operator|=;
}  // namespace pellin

}  // namespace varnello
