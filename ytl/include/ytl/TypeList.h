#pragma once

#include <type_traits>

// Compile-time helpers over lists of element types.

namespace varnello {
namespace ytl {
namespace detail {

template <class U, class... T>
struct Contains : std::disjunction<std::is_same<U, T>...> {};

template <class...>
struct Distinct : std::true_type {};
template <class T0, class... Rest>
struct Distinct<T0, Rest...> : std::bool_constant<!Contains<T0, Rest...>::value && Distinct<Rest...>::value> {};

template <class... T>
struct TypeList {};

// True when every type of Wanted appears in Offered.
template <class Wanted, class Offered>
struct IsSubset;
template <class... Wanted, class... Offered>
struct IsSubset<TypeList<Wanted...>, TypeList<Offered...>> : std::conjunction<Contains<Wanted, Offered...>...> {};

template <class T0, class... Rest>
struct Front {
    using type = T0;
};

}  // namespace detail
}  // namespace ytl
}  // namespace varnello
