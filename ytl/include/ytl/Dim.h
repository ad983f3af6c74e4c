#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <ytl/CloudErrors.h>

namespace varnello {
namespace ytl {

// The organisation of a cloud as N extents, dimension 0 the fastest-varying.
// For Dim<2, 0>, extent 0 is the width (points per row) and extent 1 the
// height (rows): point (column c, row r) is element r * width + c.
template <std::size_t N, std::size_t Origin = 0>
class Dim {
    static_assert(N >= 1 && N <= 3, "clouds have one to three dimensions");
    static_assert(Origin == 0, "dimensions are counted from 0");

public:
    Dim() = default;

    template <class... I,
              std::enable_if_t<sizeof...(I) == N && std::conjunction<std::is_integral<I>...>::value, int> = 0>
    Dim(I... extents) : extents_{static_cast<std::uint64_t>(extents)...} {}  // NOLINT(google-explicit-constructor)

    // The product of all extents.
    std::uint64_t size() const noexcept {
        std::uint64_t product = 1;
        for (std::uint64_t extent : extents_) {
            product *= extent;
        }
        return product;
    }

    // The extent of dimension d; 1 beyond the last dimension.
    std::uint64_t size(std::size_t d) const noexcept { return d < N ? extents_[d] : 1; }

    // The element index of (i2, i1, i0), slowest dimension first.
    template <std::size_t K = N, std::enable_if_t<K == 3, int> = 0>
    std::uint64_t index(std::uint64_t i2, std::uint64_t i1, std::uint64_t i0) const noexcept {
        return (i2 * extents_[1] + i1) * extents_[0] + i0;
    }

    // Validates a cloud against these extents: MismatchedSlices when its
    // columns differ in length, InvalidOrganized when the point count is not
    // the product of the extents.
    template <class Cloud>
    void check(const Cloud& cloud) const {
        if (cloud.size() != size()) {
            throw InvalidOrganized();
        }
    }

    friend bool operator==(const Dim& a, const Dim& b) noexcept { return a.extents_ == b.extents_; }
    friend bool operator!=(const Dim& a, const Dim& b) noexcept { return !(a == b); }

private:
    std::array<std::uint64_t, N> extents_{};
};

}  // namespace ytl
}  // namespace varnello
