#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <pellin_application/flatbuf/Messages.h>
#include <ytl/Producer.h>

namespace varnello {
namespace modules {

namespace detail {
struct FrameCompressor;
}

/**
 * Turns a value into its flatbuffers message and emits it as one frame:
 *
 *     bytes 0-15   the cloud-buffer separator of the security contract (its UUID bytes in order)
 *     bytes 16-19  the length of the message, unsigned 32-bit little-endian
 *     bytes 20-    the message as a zlib stream at level 0 (stored blocks: 78 01 ...)
 *
 * Slots receive the frame's first byte and its length; the bytes are valid while the slot runs,
 * so a slot that keeps the frame copies it. Builder, compressor and frame buffer are kept from one
 * call to the next: after the largest message so far nothing is allocated per frame.
 *
 * Instances exist for the world-frame XYZI cloud and the two trackable maps.
 *
 * Threading: no lock of its own; one thread at a time drives an instance (the LiDAR queue's
 * worker for a cloud, the thread emitting the trackable maps for a map). Slots run on that
 * thread, as the producer's signal runs them; a slot must not drive the same serialiser.
 * Failure: the constructor throws boost::bad_lexical_cast when the separator is not a UUID; a
 * compression failure prints one line on standard output and drops the frame.
 */
template <class T>
class Serialize_Flatbuf : public ytl::Producer<const void*, std::uint64_t> {
public:
    static constexpr std::size_t HEADER_SIZE = 20;

    Serialize_Flatbuf();
    ~Serialize_Flatbuf() override;

    /// FB is the message table of T (Cloud_XYZI for the cloud, TrackableValuesArray for the maps).
    template <class FB>
    void serializeAndCompress(const T& value) {
        static_assert(std::is_same<FB, typename flatbuf::MessageCodec<T>::table>::value, "FB is T's message table");
        serialize(value);
    }

private:
    void serialize(const T& value);
    /// Fills out with the frame of the size bytes at message (out may be longer than the frame)
    /// and outSize with the frame's length; false when zlib fails.
    bool compress(const void* message, std::size_t size, std::vector<std::uint8_t>& out, std::uint32_t& outSize);

    boost::uuids::uuid separator_;
    std::unique_ptr<flatbuffers::FlatBufferBuilder> builder_;
    std::unique_ptr<detail::FrameCompressor> compressor_;
    std::vector<std::uint8_t> frame_;
};

extern template class Serialize_Flatbuf<flatbuf::CloudXYZI<frames::World>>;
extern template class Serialize_Flatbuf<pellin::TrackableValuesMap>;
extern template class Serialize_Flatbuf<pellin::CameraTrackableValuesMap>;

}  // namespace modules
}  // namespace varnello
