#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace varnello {
namespace ytl {

/// A compile-time list of indices of the integer type T.
template <typename T, T... I>
struct integer_sequence {
    using value_type = T;
    static constexpr std::size_t size() noexcept { return sizeof...(I); }
};

namespace detail {
template <typename T, typename StdSequence>
struct ToIntegerSequence;

template <typename T, T... I>
struct ToIntegerSequence<T, std::integer_sequence<T, I...>> {
    using type = integer_sequence<T, I...>;
};
}  // namespace detail

/// integer_sequence<T, 0, 1, ..., N-1>.
template <typename T, T N>
using make_integer_sequence = typename detail::ToIntegerSequence<T, std::make_integer_sequence<T, N>>::type;

template <std::size_t... I>
using index_sequence = integer_sequence<std::size_t, I...>;

template <std::size_t N>
using make_index_sequence = make_integer_sequence<std::size_t, N>;

namespace detail {
template <typename Function, typename Tuple, std::size_t... I>
void TupleApplyHelper(Function& function, Tuple& tuple, integer_sequence<std::size_t, I...>) {
    function(std::get<I>(tuple)...);
}
}  // namespace detail

/// Calls the function once with the tuple's elements in order, each as an lvalue reference.
template <typename Function, typename Tuple>
void TupleApply(Function& function, Tuple& tuple) {
    detail::TupleApplyHelper(function, tuple,
                             make_index_sequence<std::tuple_size<std::remove_const_t<Tuple>>::value>{});
}

}  // namespace ytl
}  // namespace varnello
