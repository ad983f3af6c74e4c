#include "GzipMembers.h"

#include <array>
#include <memory>

#include <zlib.h>

namespace varnello {
namespace data_recorder {
namespace detail {

namespace {
constexpr int AUTOMATIC_GZIP_OR_ZLIB = 15 + 32;
constexpr std::size_t INPUT_BYTES = 256 * 1024;
constexpr std::size_t OUTPUT_BYTES = 64 * 1024;

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, AUTOMATIC_GZIP_OR_ZLIB) == Z_OK; }
    ~Inflater() {
        if (ready) {
            inflateEnd(&stream);
        }
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};
}  // namespace

std::vector<GzipMemberStart> scanGzipMembers(std::istream& file, std::uint64_t fileOffset) {
    std::vector<GzipMemberStart> starts;
    Inflater inflater;
    if (!inflater.ready) {
        return starts;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(fileOffset));
    auto input = std::make_unique<std::array<unsigned char, INPUT_BYTES>>();
    auto output = std::make_unique<std::array<unsigned char, OUTPUT_BYTES>>();
    z_stream& z = inflater.stream;
    std::uint64_t chunkOffset = fileOffset;  // file offset of input[0]
    std::uint64_t decompressed = 0;          // before the member being inflated
    starts.push_back({0, fileOffset});
    bool memberOpen = false;
    for (;;) {
        if (z.avail_in == 0) {
            chunkOffset += static_cast<std::uint64_t>(z.next_in ? z.next_in - input->data() : 0);
            file.read(reinterpret_cast<char*>(input->data()), static_cast<std::streamsize>(input->size()));
            const auto got = static_cast<uInt>(file.gcount());
            if (got == 0) {
                break;
            }
            z.next_in = input->data();
            z.avail_in = got;
        }
        z.next_out = output->data();
        z.avail_out = static_cast<uInt>(output->size());
        memberOpen = true;
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            decompressed += z.total_out;
            const std::uint64_t next = chunkOffset + static_cast<std::uint64_t>(z.next_in - input->data());
            if (inflateReset(&z) != Z_OK) {
                break;
            }
            starts.push_back({decompressed, next});
            memberOpen = false;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            break;
        }
    }
    if (!memberOpen && starts.size() > 1) {
        starts.pop_back();  // the file ends right after the last member: no member starts there
    }
    return starts;
}

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
