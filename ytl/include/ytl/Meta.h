#pragma once

#include <utility>

#include <ytl/Compound.h>

namespace varnello {
namespace ytl {

// A value (a table, a state) with an attached meta compound M, for example the
// time stamp and sensor of a whole table. The value comes first, then the
// meta compound; both are bases, so a wrapped table iterates like the table
// and the meta elements are read by type:
//
//     static_cast<const TimeStamp&>(trackableMap)
template <class M, class T>
class Meta : public T, public M {
public:
    using meta_type = M;
    using value_type = T;

    Meta() = default;
    explicit Meta(M meta) : T(), M(std::move(meta)) {}
    Meta(M meta, T value) : T(std::move(value)), M(std::move(meta)) {}

    Meta(const Meta&) = default;
    Meta(Meta&&) = default;
    Meta& operator=(const Meta&) = default;
    Meta& operator=(Meta&&) = default;
    ~Meta() = default;

    T& getValue() noexcept { return *this; }
    const T& getValue() const noexcept { return *this; }
    M& getMeta() noexcept { return *this; }
    const M& getMeta() const noexcept { return *this; }
};

}  // namespace ytl
}  // namespace varnello
