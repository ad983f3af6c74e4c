#pragma once

// Empty tag types. They carry no data: they only make values of different
// coordinate frames (and polar axis conventions) distinct types.

namespace varnello {
namespace frames {

struct World {};
struct Vehicle {};
struct Ground {};
struct Trackable {};

}  // namespace frames

// The frames the object road runs in. Every template that is instantiated explicitly once per
// frame takes its list from here: X is a macro of one frame type, called for each of them.
#define VARNELLO_FOR_EACH_ROAD_FRAME(X) X(::varnello::frames::World) X(::varnello::frames::Vehicle)

namespace ytl {

// The sensor's own frame: a point as the LiDAR reports it.
struct Default {};

// Axis tags of polar coordinates.
struct POS_X {};
struct POS_Y {};
struct POS_Z {};

}  // namespace ytl
}  // namespace varnello
