#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <ytl/PointTypes.h>
#include <ytl/TypeList.h>

// Records described by the list of their element types. Every element of a
// compound or of a row reference is reached by its exact type, through a
// conversion to a reference of that type:
//
//     const SensorID& sensor = static_cast<const SensorID&>(meta);

namespace varnello {
namespace ytl {

template <class... T>
class Compound;
template <class... T>
class CompoundRef;
template <class... T>
class CompoundConstRef;

namespace detail {

template <class U>
struct Element {
    U value{};

    operator U&() noexcept { return value; }              // NOLINT(google-explicit-constructor)
    operator const U&() const noexcept { return value; }  // NOLINT(google-explicit-constructor)
};

template <class U>
struct RefElement {
    U* ptr;

    operator U&() const noexcept { return *ptr; }  // NOLINT(google-explicit-constructor)
};

template <class U>
struct ConstRefElement {
    const U* ptr;

    operator const U&() const noexcept { return *ptr; }  // NOLINT(google-explicit-constructor)
};

// Compounds and row references: the types that can stand for a whole row.
template <class X>
struct IsRowType : std::false_type {};
template <class... T>
struct IsRowType<Compound<T...>> : std::true_type {};
template <class... T>
struct IsRowType<CompoundRef<T...>> : std::true_type {};
template <class... T>
struct IsRowType<CompoundConstRef<T...>> : std::true_type {};

template <class X>
struct IsRefType : std::false_type {};
template <class... T>
struct IsRefType<CompoundRef<T...>> : std::true_type {};
template <class... T>
struct IsRefType<CompoundConstRef<T...>> : std::true_type {};

// True for compounds and for types derived from one (clouds, metas).
template <class... U>
std::true_type derivesFromCompound(const Compound<U...>*);
std::false_type derivesFromCompound(...);
template <class X>
struct IsCompoundLike : decltype(derivesFromCompound(static_cast<X*>(nullptr))) {};

// Tag of the row-reference constructors that take element pointers.
struct FromPointers {};

// True when Row converts to a const reference of every type of T.
template <class Row, class... T>
struct ProvidesAll : std::conjunction<std::is_convertible<const Row&, const T&>...> {};

template <class U, class Row>
const U& element(const Row& row) noexcept {
    return static_cast<const U&>(row);
}

}  // namespace detail

template <>
class Compound<> {};

// A value holding one element of each listed type, in list order.
template <class T0, class... Rest>
class Compound<T0, Rest...> : public detail::Element<T0>, public detail::Element<Rest>... {
    static_assert(detail::Distinct<T0, Rest...>::value, "the element types of a compound must be distinct");

public:
    Compound() = default;

    // One value per element, in list order.
    template <std::size_t K = sizeof...(Rest), std::enable_if_t<(K > 0), int> = 0>
    // Implicit on purpose: a one-element compound stands for its element. NOLINTNEXTLINE(google-explicit-constructor)
    Compound(T0 first, Rest... rest)
        : detail::Element<T0>{std::move(first)}, detail::Element<Rest>{std::move(rest)}... {}

    // The single element of a one-element compound (never a whole row).
    template <
        class A, std::size_t K = sizeof...(Rest),
        std::enable_if_t<K == 0 && !detail::IsRowType<std::decay_t<A>>::value &&
                             !detail::IsCompoundLike<std::decay_t<A>>::value && std::is_constructible<T0, A&&>::value,
                         int> = 0>
    Compound(A&& first) : detail::Element<T0>{T0(std::forward<A>(first))} {}  // NOLINT(google-explicit-constructor)

    // A first element and a compound of the remaining ones.
    template <std::size_t K = sizeof...(Rest), std::enable_if_t<(K > 0), int> = 0>
    Compound(T0 first, Compound<Rest...> rest)
        : detail::Element<T0>{std::move(first)}, detail::Element<Rest>{std::move(static_cast<Rest&>(rest))}... {}

    // From a compound that holds at least these types; extra ones are dropped.
    template <class... U,
              std::enable_if_t<!std::is_same<Compound<U...>, Compound>::value &&
                                   detail::IsSubset<detail::TypeList<T0, Rest...>, detail::TypeList<U...>>::value,
                               int> = 0>
    Compound(const Compound<U...>& other)  // NOLINT(google-explicit-constructor)
        : detail::Element<T0>{static_cast<const T0&>(other)}, detail::Element<Rest>{
                                                                  static_cast<const Rest&>(other)}... {}

    template <class... U,
              std::enable_if_t<!std::is_same<Compound<U...>, Compound>::value &&
                                   detail::IsSubset<detail::TypeList<T0, Rest...>, detail::TypeList<U...>>::value,
                               int> = 0>
    Compound(Compound<U...>&& other)  // NOLINT(google-explicit-constructor)
        : detail::Element<T0>{std::move(static_cast<T0&>(other))}, detail::Element<Rest>{
                                                                       std::move(static_cast<Rest&>(other))}... {}

    Compound(const Compound&) = default;
    Compound(Compound&&) = default;
    Compound& operator=(const Compound&) = default;
    Compound& operator=(Compound&&) = default;
    ~Compound() = default;
};

// References to the elements of one row stored elsewhere (a column entry, a
// table value). Owns nothing; assignment re-binds, it never writes elements.
template <class T0, class... Rest>
class CompoundRef<T0, Rest...> : public detail::RefElement<T0>, public detail::RefElement<Rest>... {
    static_assert(detail::Distinct<T0, Rest...>::value, "the element types of a row must be distinct");

public:
    // Implicit on purpose, as the compound itself. NOLINTNEXTLINE(google-explicit-constructor)
    CompoundRef(T0& first, Rest&... rest)
        : detail::RefElement<T0>{std::addressof(first)}, detail::RefElement<Rest>{std::addressof(rest)}... {}

    template <std::size_t K = sizeof...(Rest), std::enable_if_t<(K > 0), int> = 0>
    CompoundRef(T0& first, const CompoundRef<Rest...>& rest)
        : detail::RefElement<T0>{std::addressof(first)}, detail::RefElement<Rest>{&static_cast<Rest&>(rest)}... {}

    // A narrower view of a mutable row reference.
    template <class... U,
              std::enable_if_t<!std::is_same<CompoundRef<U...>, CompoundRef>::value &&
                                   detail::IsSubset<detail::TypeList<T0, Rest...>, detail::TypeList<U...>>::value,
                               int> = 0>
    CompoundRef(const CompoundRef<U...>& other)  // NOLINT(google-explicit-constructor)
        : detail::RefElement<T0>{&static_cast<T0&>(other)}, detail::RefElement<Rest>{&static_cast<Rest&>(other)}... {}

    CompoundRef(detail::FromPointers, T0* first, Rest*... rest) noexcept
        : detail::RefElement<T0>{first}, detail::RefElement<Rest>{rest}... {}

    CompoundRef(const CompoundRef&) = default;
    CompoundRef& operator=(const CompoundRef&) = default;

    // A value compound with a copy of every referenced element.
    operator Compound<T0, Rest...>() const {  // NOLINT(google-explicit-constructor)
        return Compound<T0, Rest...>(static_cast<const T0&>(*this), static_cast<const Rest&>(*this)...);
    }

    // Sets every referenced element to its invalid value.
    void invalidate() const {
        static_cast<T0&>(*this) = InvalidValue<T0>::get();
        ((static_cast<Rest&>(*this) = InvalidValue<Rest>::get()), ...);
    }
};

template <class T0, class... Rest>
class CompoundConstRef<T0, Rest...> : public detail::ConstRefElement<T0>, public detail::ConstRefElement<Rest>... {
    static_assert(detail::Distinct<T0, Rest...>::value, "the element types of a row must be distinct");

public:
    // Implicit on purpose, as the compound itself. NOLINTNEXTLINE(google-explicit-constructor)
    CompoundConstRef(const T0& first, const Rest&... rest)
        : detail::ConstRefElement<T0>{std::addressof(first)}, detail::ConstRefElement<Rest>{std::addressof(rest)}... {}

    template <std::size_t K = sizeof...(Rest), std::enable_if_t<(K > 0), int> = 0>
    CompoundConstRef(const T0& first, const CompoundConstRef<Rest...>& rest)
        : detail::ConstRefElement<T0>{std::addressof(first)}, detail::ConstRefElement<Rest>{
                                                                  &static_cast<const Rest&>(rest)}... {}

    // A read-only (and possibly narrower) view of another row reference.
    template <class Other,
              std::enable_if_t<!std::is_same<Other, CompoundConstRef>::value && detail::IsRefType<Other>::value &&
                                   detail::ProvidesAll<Other, T0, Rest...>::value,
                               int> = 0>
    CompoundConstRef(const Other& other)  // NOLINT(google-explicit-constructor)
        : detail::ConstRefElement<T0>{&static_cast<const T0&>(other)}, detail::ConstRefElement<Rest>{
                                                                           &static_cast<const Rest&>(other)}... {}

    CompoundConstRef(detail::FromPointers, const T0* first, const Rest*... rest) noexcept
        : detail::ConstRefElement<T0>{first}, detail::ConstRefElement<Rest>{rest}... {}

    CompoundConstRef(const CompoundConstRef&) = default;
    CompoundConstRef& operator=(const CompoundConstRef&) = default;

    operator Compound<T0, Rest...>() const {  // NOLINT(google-explicit-constructor)
        return Compound<T0, Rest...>(static_cast<const T0&>(*this), static_cast<const Rest&>(*this)...);
    }
};

}  // namespace ytl
}  // namespace varnello
