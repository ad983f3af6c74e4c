#pragma once

#include <type_traits>

namespace varnello {

/// Opt-in trait: specialise (or declare `enableFlagOperators(E)`) to give a flag
/// enumeration the bitwise operators below.
template <typename E>
struct EnableFlagOperators : std::false_type {};

template <typename E>
using FlagEnum = std::enable_if_t<std::is_enum<E>::value && EnableFlagOperators<E>::value, E>;

template <typename E>
constexpr FlagEnum<E> operator&(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}

template <typename E>
constexpr FlagEnum<E> operator|(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}

template <typename E>
constexpr FlagEnum<E> operator^(E a, E b) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) ^ static_cast<U>(b));
}

/// Flips every bit of the underlying value, not only the named ones.
template <typename E>
constexpr FlagEnum<E> operator~(E a) noexcept {
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(~static_cast<U>(a)));
}

template <typename E>
constexpr FlagEnum<E>& operator&=(E& a, E b) noexcept {
    return a = a & b;
}

template <typename E>
constexpr FlagEnum<E>& operator|=(E& a, E b) noexcept {
    return a = a | b;
}

}  // namespace varnello
