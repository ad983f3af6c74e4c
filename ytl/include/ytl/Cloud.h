#pragma once

#include <type_traits>
#include <utility>

#include <ytl/AoS.h>
#include <ytl/CloudErrors.h>
#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>

namespace varnello {
namespace ytl {

namespace detail {
template <class M>
struct DimOf;
template <class D, class... Rest>
struct DimOf<Compound<D, Rest...>> {
    using type = D;
};
}  // namespace detail

// A point cloud: the points in a layout (Layout<T...>) followed by a meta
// compound M whose first element is the Dim of the cloud. The layout's
// operations and the meta elements (by type) are reached on the cloud itself:
//
//     cloud.size(); static_cast<const SensorID&>(cloud);
//
// Copies, moves and narrowings share the columns. Every constructor that
// builds a cloud from parts checks it (MismatchedSlices, InvalidOrganized).
template <class M, template <class...> class Layout, class... T>
class Cloud : public Layout<T...>, public M {
public:
    using layout_type = Layout<T...>;
    using meta_type = M;
    using dim_type = typename detail::DimOf<M>::type;

    // An empty cloud with default meta (all extents 0).
    Cloud() = default;

    Cloud(M meta, Layout<T...> layout) : Layout<T...>(std::move(layout)), M(std::move(meta)) { check(); }

    // Narrowing: the columns of this cloud's types are shared with the
    // source, the others dropped; the meta compound is taken over.
    template <class... U, std::enable_if_t<!std::is_same<Cloud<M, Layout, U...>, Cloud>::value &&
                                               std::is_constructible<Layout<T...>, Layout<U...>>::value,
                                           int> = 0>
    Cloud(Cloud<M, Layout, U...> source)  // NOLINT(google-explicit-constructor)
        : Layout<T...>(std::move(static_cast<Layout<U...>&>(source))), M(std::move(static_cast<M&>(source))) {
        check();
    }

    // A new first column in front of the columns of another cloud, which
    // lacks that type.
    template <class First, class... Rest,
              std::enable_if_t<std::is_same<Cloud<M, Layout, First, Rest...>, Cloud>::value && (sizeof...(Rest) > 0),
                               int> = 0>
    Cloud(Slice<First> column, Cloud<M, Layout, Rest...> source)
        : Layout<T...>(std::move(column), std::move(static_cast<Layout<Rest...>&>(source))),
          M(std::move(static_cast<M&>(source))) {
        check();
    }

    Cloud(const Cloud&) = default;
    Cloud(Cloud&&) = default;
    Cloud& operator=(const Cloud&) = default;
    Cloud& operator=(Cloud&&) = default;
    ~Cloud() = default;

    Layout<T...>& getLayout() noexcept { return *this; }
    const Layout<T...>& getLayout() const noexcept { return *this; }
    M& getMeta() noexcept { return *this; }
    const M& getMeta() const noexcept { return *this; }

    // Validates the cloud against its Dim (after filling it, for example).
    void check() const { static_cast<const dim_type&>(getMeta()).check(getLayout()); }
};

}  // namespace ytl
}  // namespace varnello
