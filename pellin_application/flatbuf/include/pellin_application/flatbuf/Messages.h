#pragma once

// The flatbuffers messages of the clients' streams: writers (toMsg), readers (fromMsg) and type
// tests (verifyMsg), one of each per value type. Every message is one finished buffer whose root
// is an AnyMessage holding the value's table under its union code.
//
// Only this library and the serialiser include the generated schema header: here the builder and
// the message tables are declared only, so this header stays light.
//
// Threading: the functions keep no state; a builder is used by one thread at a time.
// Failure: writers fail only when the builder cannot allocate. A reader expects a buffer that
// verifyMsg(data, size) accepted for its type: it reads an absent table, vector or string as
// empty and an absent scalar as 0, and the cloud readers throw the template library's
// InvalidOrganized or MismatchedSlices when the sizes do not fit together. On a buffer that was
// not verified a reader may read out of bounds. Buffers are read in place: their first byte must be
// aligned to 8 bytes, as a builder's is (copy received bytes into such storage first).

#include <cstddef>
#include <cstdint>

#include <core/Pose.h>
#include <core/State.h>
#include <pellin_types/TrackableValues.h>
#include <ytl/Cloud.h>
#include <ytl/Frames.h>
#include <ytl/OrganizedCloud.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>

namespace flatbuffers {
class FlatBufferBuilder;
}

namespace varnello {
namespace flatbuf {

// The message tables (generated from the schema), named here as tags only.
struct Cloud_XYZI;
struct Cloud_XYZK7I;
struct Cloud_XYZJ9I;
struct Cloud_K7I;
struct Cloud_J9I;
struct TrackableValuesArray;
struct State;
struct Pose;
struct UInt64Value;

using PolarK7 = ytl::Polar<float, ytl::POS_Z, ytl::POS_X, ytl::Default, 3>;
using PolarJ9 = ytl::Polar<float, ytl::POS_Y, ytl::POS_X, ytl::Default, 3>;

/// A Cartesian cloud with intensities; the frame tag is not recorded in the message.
template <class Frame>
using CloudXYZI = ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, ytl::Cart<float, Frame>, ytl::Intensity<float>>;
using CloudXYZK7I =
    ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, ytl::Cart<float, ytl::Default>, PolarK7, ytl::Intensity<float>>;
using CloudXYZJ9I =
    ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, ytl::Cart<float, ytl::Default>, PolarJ9, ytl::Intensity<float>>;
using CloudK7I = ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, PolarK7, ytl::Intensity<float>>;
using CloudJ9I = ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, PolarJ9, ytl::Intensity<float>>;

/// The union codes of the message kinds.
namespace code {
constexpr std::uint8_t NONE = 0;
constexpr std::uint8_t UINT64 = 1;
constexpr std::uint8_t CLOUD_K7I = 3;
constexpr std::uint8_t CLOUD_J9I = 4;
constexpr std::uint8_t CLOUD_XYZI = 5;
constexpr std::uint8_t CLOUD_XYZK7I = 6;
constexpr std::uint8_t CLOUD_XYZJ9I = 7;
constexpr std::uint8_t POSE = 12;
constexpr std::uint8_t STATE = 13;
constexpr std::uint8_t TRACKABLES = 18;
}  // namespace code

/// The codec of one value type: its message table, its union code, and its writer and reader.
template <class T>
struct MessageCodec;

#define VARNELLO_FLATBUF_CODEC(VALUE, TABLE, CODE)                                                                     \
    template <>                                                                                                        \
    struct MessageCodec<VALUE> {                                                                                       \
        using table = TABLE;                                                                                           \
        static constexpr std::uint8_t code = CODE;                                                                     \
        static void write(flatbuffers::FlatBufferBuilder& builder, const VALUE& value);                                \
        static VALUE read(const void* data);                                                                           \
    };

VARNELLO_FLATBUF_CODEC(CloudXYZI<frames::World>, Cloud_XYZI, code::CLOUD_XYZI)
VARNELLO_FLATBUF_CODEC(CloudXYZI<ytl::Default>, Cloud_XYZI, code::CLOUD_XYZI)
VARNELLO_FLATBUF_CODEC(CloudXYZK7I, Cloud_XYZK7I, code::CLOUD_XYZK7I)
VARNELLO_FLATBUF_CODEC(CloudXYZJ9I, Cloud_XYZJ9I, code::CLOUD_XYZJ9I)
VARNELLO_FLATBUF_CODEC(CloudK7I, Cloud_K7I, code::CLOUD_K7I)
VARNELLO_FLATBUF_CODEC(CloudJ9I, Cloud_J9I, code::CLOUD_J9I)
VARNELLO_FLATBUF_CODEC(pellin::TrackableValuesMap, TrackableValuesArray, code::TRACKABLES)
VARNELLO_FLATBUF_CODEC(pellin::CameraTrackableValuesMap, TrackableValuesArray, code::TRACKABLES)
VARNELLO_FLATBUF_CODEC(core::State, State, code::STATE)
VARNELLO_FLATBUF_CODEC(varnello::Pose, Pose, code::POSE)
VARNELLO_FLATBUF_CODEC(std::uint64_t, UInt64Value, code::UINT64)

#undef VARNELLO_FLATBUF_CODEC

/// Clears the builder and builds the value's message into it, finished with the AnyMessage as
/// root: afterwards the builder's buffer pointer and size delimit the whole message.
template <class T>
void toMsg(flatbuffers::FlatBufferBuilder& builder, const T& value) {
    MessageCodec<T>::write(builder, value);
}

/// The value of a finished buffer, read without looking at the type code (see the header note).
template <class T>
T fromMsg(const void* data) {
    return MessageCodec<T>::read(data);
}

/// The union code of the root (0 when absent); nothing else of the buffer is looked at.
std::uint8_t messageCode(const void* data);
/// The union code of the root once the FlatBuffers verifier has accepted the size bytes at data
/// (offsets, vectors, strings and the union member all inside them); 0 when it refuses them.
std::uint8_t verifiedMessageCode(const void* data, std::size_t size);

/// True when the root's code is the value type's; nothing else is checked.
template <class T>
bool verifyMsg(const void* data) {
    return messageCode(data) == MessageCodec<T>::code;
}

/// True when the buffer is a well-formed message (verifier) of the value type's code: the test a
/// receiver makes before it calls fromMsg on bytes from outside.
template <class T>
bool verifyMsg(const void* data, std::size_t size) {
    return verifiedMessageCode(data, size) == MessageCodec<T>::code;
}

}  // namespace flatbuf
}  // namespace varnello
