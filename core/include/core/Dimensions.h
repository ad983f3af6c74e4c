#pragma once

#include <ytl/Frames.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace core {

/// The size of an object's box and the offset of the object's reference point from the box centre,
/// in the object's own frame (x along the heading, y across it, z up).
template <typename T, typename Frame>
struct Dimensions {
    T length;
    T width;
    T height;
    ytl::Cart<T, Frame> anchor;

    Dimensions(const Dimensions& other) = default;
    Dimensions& operator=(const Dimensions& other) = default;
    Dimensions(T length_, T width_, T height_) : Dimensions(length_, width_, height_, ytl::Cart<T, Frame>(0, 0, 0)) {}
    Dimensions(T length_, T width_, T height_, const ytl::Cart<T, Frame>& anchor_)
        : length(length_), width(width_), height(height_), anchor(anchor_) {}
};

}  // namespace core
}  // namespace varnello
