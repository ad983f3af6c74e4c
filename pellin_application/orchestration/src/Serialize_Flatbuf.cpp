#include <pellin_application/orchestration/Serialize_Flatbuf.h>

#include <cstring>
#include <iostream>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <flatbuffers/flatbuffers.h>
#include <zlib.h>

#include <message_board/CyberSecurityContract.h>

namespace varnello {
namespace modules {

namespace detail {

/// One deflate stream at level 0, reset for every frame instead of set up anew: the same bytes
/// as compress2 at that level, without its allocations per call. Level 0 never searches for
/// matches, so the smallest match table (memory level 1) serves and a reset clears 512 bytes of it
/// instead of 64 KiB; the window stays at 32 KiB, which the stream's header (78 01) states.
struct FrameCompressor {
    z_stream stream{};
    bool ready = false;

    ~FrameCompressor() {
        if (ready) {
            deflateEnd(&stream);
        }
    }

    /// Deflates size bytes into capacity bytes at target; Z_OK with the stream's length in
    /// written, or zlib's error code. After an error the next call starts afresh.
    int deflateInto(const void* source, std::size_t size, std::uint8_t* target, std::size_t capacity,
                    std::size_t& written) {
        int rc = Z_OK;
        if (!ready) {
            stream = z_stream{};
            rc = deflateInit2(&stream, 0, Z_DEFLATED, 15, 1, Z_DEFAULT_STRATEGY);
            if (rc != Z_OK) {
                return rc;
            }
            ready = true;
        } else if ((rc = deflateReset(&stream)) != Z_OK) {
            return fail(rc);
        }
        stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = target;
        stream.avail_out = static_cast<uInt>(capacity);
        rc = deflate(&stream, Z_FINISH);
        if (rc != Z_STREAM_END) {
            return fail(rc == Z_OK ? Z_BUF_ERROR : rc);
        }
        written = capacity - stream.avail_out;
        return Z_OK;
    }

    int fail(int rc) {
        deflateEnd(&stream);
        ready = false;
        return rc;
    }
};

}  // namespace detail

template <class T>
Serialize_Flatbuf<T>::Serialize_Flatbuf()
    : separator_(boost::lexical_cast<boost::uuids::uuid>(messaging::CyberSecurityContract::uuidStrCloudBufSeparator())),
      builder_(std::make_unique<flatbuffers::FlatBufferBuilder>()),
      compressor_(std::make_unique<detail::FrameCompressor>()) {}

template <class T>
Serialize_Flatbuf<T>::~Serialize_Flatbuf() = default;

template <class T>
void Serialize_Flatbuf<T>::serialize(const T& value) {
    flatbuf::toMsg(*builder_, value);
    std::uint32_t frameSize = 0;
    if (compress(builder_->GetBufferPointer(), builder_->GetSize(), frame_, frameSize)) {
        produce(static_cast<const void*>(frame_.data()), static_cast<std::uint64_t>(frameSize));
    }
}

template <class T>
bool Serialize_Flatbuf<T>::compress(const void* message, std::size_t size, std::vector<std::uint8_t>& out,
                                    std::uint32_t& outSize) {
    const std::size_t bound = compressBound(static_cast<uLong>(size));
    if (out.size() < bound + HEADER_SIZE) {
        out.resize(bound + HEADER_SIZE);
    }
    std::size_t written = 0;
    const int rc = compressor_->deflateInto(message, size, out.data() + HEADER_SIZE, bound, written);
    if (rc != Z_OK) {
        // Kept on standard output, where the operators of the server look for it.
        std::cout << "Cannot compress the buffer: zLib error =" << rc << " from size =" << size << std::endl;
        return false;
    }
    outSize = static_cast<std::uint32_t>(written + HEADER_SIZE);
    std::memcpy(out.data(), separator_.data, 16);
    const auto length = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) {
        out[16 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return true;
}

template class Serialize_Flatbuf<flatbuf::CloudXYZI<frames::World>>;
template class Serialize_Flatbuf<pellin::TrackableValuesMap>;
template class Serialize_Flatbuf<pellin::CameraTrackableValuesMap>;

}  // namespace modules
}  // namespace varnello
