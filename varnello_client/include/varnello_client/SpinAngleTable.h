#pragma once

// The cosines and sines of the angles of an organised cloud's points, kept from point to point
// and from frame to frame: a spinning scanner's columns keep their horizontal angle and its rows
// their vertical angle, so each is computed once per distinct value instead of once per point. A
// point whose angle differs from the one its column (or row) had is computed afresh, and the
// table then keeps the new value. The results are ytl::polarK7ToCart's, bit for bit: the same
// double-precision functions of the same arguments (angles are compared by their bits, so 0 and
// -0, whose sines differ in sign, are told apart).
//
// Threading: none; one cloud at a time (its owner's). Memory: three values per column.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <ytl/PointTypes.h>

namespace varnello {
namespace client {

class SpinAngleTable {
public:
    // Starts a cloud of that many columns (a change of shape forgets the columns' angles).
    void startCloud(std::size_t columns) {
        if (columns_.size() != columns) {
            columns_.assign(columns, Angle{});
        }
    }
    // Starts a row: its vertical angle is looked at afresh.
    void startRow() { rowKnown_ = false; }

    // polarK7ToCart of the point in that column of the row at hand.
    template <class CartT, class PolarT>
    CartT k7ToCart(std::size_t column, const PolarT& polar) {
        using T = typename CartT::value_type;
        if (std::isnan(polar.range) || std::isnan(polar.horizontalAngle) || std::isnan(polar.verticalAngle)) {
            return CartT::createInvalid();
        }
        if (!rowKnown_ || bitsOf(polar.verticalAngle) != row_.bits) {
            row_ = angleOf(polar.verticalAngle);
            rowKnown_ = true;
        }
        Angle& h = columns_[column];
        if (!h.known || bitsOf(polar.horizontalAngle) != h.bits) {
            h = angleOf(polar.horizontalAngle);
        }
        const double r = static_cast<double>(polar.range);
        const double planar = r * row_.cos;
        return CartT(static_cast<T>(planar * h.cos), static_cast<T>(planar * h.sin), static_cast<T>(r * row_.sin));
    }

private:
    struct Angle {
        std::uint32_t bits = 0;
        bool known = false;
        double cos = 0.0;
        double sin = 0.0;
    };

    static std::uint32_t bitsOf(float angle) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &angle, sizeof bits);
        return bits;
    }
    static Angle angleOf(float angle) {
        const double a = static_cast<double>(angle);
        return Angle{bitsOf(angle), true, std::cos(a), std::sin(a)};
    }

    std::vector<Angle> columns_;
    Angle row_;
    bool rowKnown_ = false;
};

}  // namespace client
}  // namespace varnello
