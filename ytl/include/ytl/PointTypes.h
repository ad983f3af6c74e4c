#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

#include <ytl/Frames.h>
#include <ytl/Identifiers.h>

// The plain element types of points. They are trivially copyable aggregates
// of their fields only, so that columns of them are dense arrays that can be
// copied bit for bit and handed to numeric code directly.
//
// An invalid element carries no measurement: every one of its fields is the
// quiet NaN (createInvalid). Elements are never invalidated field by field,
// because readers test different fields.

namespace varnello {
namespace ytl {

// A Cartesian position in metres in frame Frame.
template <class T, class Frame = Default>
struct Cart {
    using value_type = T;
    using frame_type = Frame;

    T x{};
    T y{};
    T z{};

    constexpr Cart() = default;
    constexpr Cart(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    static constexpr Cart createInvalid() {
        return Cart(std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::quiet_NaN(),
                    std::numeric_limits<T>::quiet_NaN());
    }

    // True when any coordinate is NaN; infinities are valid.
    bool isInvalid() const { return std::isnan(x) || std::isnan(y) || std::isnan(z); }

    constexpr Cart operator-(const Cart& other) const { return Cart(x - other.x, y - other.y, z - other.z); }
};

// The frame a stage template works in, whether it is spelled with the frame tag itself
// (`Tracker<frames::World>`) or with the Cartesian point of that frame
// (`Tracker<Cart<float, frames::World>>`): both name the same instantiation's frame.
template <class FrameOrPoint>
struct FrameOf {
    using type = FrameOrPoint;
};
template <class T, class Frame>
struct FrameOf<Cart<T, Frame>> {
    using type = Frame;
};
template <class FrameOrPoint>
using FrameOf_t = typename FrameOf<FrameOrPoint>::type;

// A sensor return in spherical form: range in metres, horizontal and vertical
// angle in radians. AxisA and AxisB are axis tags of the sensor family.
template <class T, class AxisA, class AxisB, class Frame = Default, std::size_t N = 3>
struct Polar {
    static_assert(N == 3, "a polar point has three components");
    using value_type = T;
    using frame_type = Frame;

    T range{};
    T horizontalAngle{};
    T verticalAngle{};

    constexpr Polar() = default;
    constexpr Polar(T range_, T horizontalAngle_, T verticalAngle_)
        : range(range_), horizontalAngle(horizontalAngle_), verticalAngle(verticalAngle_) {}

    static constexpr Polar createInvalid() {
        return Polar(std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::quiet_NaN(),
                     std::numeric_limits<T>::quiet_NaN());
    }
};

// The polar form of a Cartesian position: range sqrt(x² + y² + z²), horizontal
// angle atan2(y, x), vertical angle atan2(z, sqrt(x² + y²)); all three NaN when
// a coordinate is NaN. Computed in double precision (float squares are exact
// there, so contraction cannot change the result) and rounded to T once, so
// every caller gets the same bits whatever its floating-point flags.
template <class PolarT, class CartT>
PolarT toPolar(const CartT& cart) {
    using T = typename PolarT::value_type;
    if (std::isnan(cart.x) || std::isnan(cart.y) || std::isnan(cart.z)) {
        return PolarT::createInvalid();
    }
    const double x = static_cast<double>(cart.x);
    const double y = static_cast<double>(cart.y);
    const double z = static_cast<double>(cart.z);
    const double planar = std::sqrt(x * x + y * y);
    return PolarT(static_cast<T>(std::sqrt(x * x + y * y + z * z)), static_cast<T>(std::atan2(y, x)),
                  static_cast<T>(std::atan2(z, planar)));
}

// The Cartesian position of a K7 return (the inverse of toPolar): the sensor
// spins about +z, the horizontal angle runs from +x toward +y and the vertical
// angle rises from the x-y plane toward +z:
//     x = r cos(v) cos(h),  y = r cos(v) sin(h),  z = r sin(v).
// Computed in double precision and rounded to T once; all three NaN when a
// component is NaN (a return without a measurement).
template <class CartT, class PolarT>
CartT polarK7ToCart(const PolarT& polar) {
    using T = typename CartT::value_type;
    if (std::isnan(polar.range) || std::isnan(polar.horizontalAngle) || std::isnan(polar.verticalAngle)) {
        return CartT::createInvalid();
    }
    const double r = static_cast<double>(polar.range);
    const double h = static_cast<double>(polar.horizontalAngle);
    const double v = static_cast<double>(polar.verticalAngle);
    const double planar = r * std::cos(v);
    return CartT(static_cast<T>(planar * std::cos(h)), static_cast<T>(planar * std::sin(h)),
                 static_cast<T>(r * std::sin(v)));
}

// The Cartesian position of a J9 return (Polar<T, POS_Y, POS_X, ...>): the
// sensor spins about +y, the horizontal angle runs from +x toward -z (right-handed
// about +y) and the vertical angle rises from the x-z plane toward +y:
//     x = r cos(v) cos(h),  y = r sin(v),  z = -r cos(v) sin(h).
// It is the K7 formula with the spin axis turned from +z onto +y. Same
// precision and NaN rule as polarK7ToCart.
template <class CartT, class PolarT>
CartT polarJ9ToCart(const PolarT& polar) {
    using T = typename CartT::value_type;
    if (std::isnan(polar.range) || std::isnan(polar.horizontalAngle) || std::isnan(polar.verticalAngle)) {
        return CartT::createInvalid();
    }
    const double r = static_cast<double>(polar.range);
    const double h = static_cast<double>(polar.horizontalAngle);
    const double v = static_cast<double>(polar.verticalAngle);
    const double planar = r * std::cos(v);
    return CartT(static_cast<T>(planar * std::cos(h)), static_cast<T>(r * std::sin(v)),
                 static_cast<T>(-planar * std::sin(h)));
}

// The return intensity (strength of the reflection).
template <class T>
struct Intensity {
    using value_type = T;

    T intensity{};

    constexpr Intensity() = default;
    constexpr explicit Intensity(T intensity_) : intensity(intensity_) {}

    static constexpr Intensity createInvalid() { return Intensity(std::numeric_limits<T>::quiet_NaN()); }
};

// The distance of a return, as an organised range image delivers it.
template <class T, class Frame = Default>
struct Range {
    using value_type = T;
    using frame_type = Frame;

    T range{};

    constexpr Range() = default;
    constexpr explicit Range(T range_) : range(range_) {}
};

// The grid position of a return in an organised range image.
template <class T>
struct Index2D {
    using value_type = T;

    T row{};
    T column{};

    constexpr Index2D() = default;
    constexpr Index2D(T row_, T column_) : row(row_), column(column_) {}
};

// A straight segment between two points of one frame.
template <class T, class Frame = Default>
struct LineSegment {
    using value_type = T;
    using frame_type = Frame;

    Cart<T, Frame> start;
    Cart<T, Frame> end;

    constexpr LineSegment() = default;
    constexpr LineSegment(const Cart<T, Frame>& start_, const Cart<T, Frame>& end_) : start(start_), end(end_) {}

    static constexpr LineSegment createInvalid() {
        return LineSegment(Cart<T, Frame>::createInvalid(), Cart<T, Frame>::createInvalid());
    }
};

// The difference a - b wrapped into [-pi, pi). The subtraction is done in T,
// the wrapping in double precision with each step rounded back to T, so the
// result is reproducible bit for bit.
template <class T>
T angleDiff(T a, T b) {
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;
    const T difference = a - b;
    T d = static_cast<T>(std::fmod(static_cast<double>(difference) + pi, twoPi));
    if (d < 0) {
        d = static_cast<T>(static_cast<double>(d) + twoPi);
    }
    return static_cast<T>(static_cast<double>(d) - pi);
}

// The invalid value of an element type: its static createInvalid() by
// default. Element types without one may specialise this trait.
template <class T>
struct InvalidValue {
    static T get() { return T::createInvalid(); }
};

}  // namespace ytl
}  // namespace varnello
