// Feeds arbitrary bytes, in arbitrary read sizes, through both block readers and checks that no
// block and no buffer ever exceeds the reader's maximum (plus one read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include <msg_asio/BlockReaders.h>

using varnello::messaging::BlockProgress;
using varnello::messaging::DelimitedBlockReader;
using varnello::messaging::LengthPrefixedBlockReader;
using varnello::messaging::MAX_READ_SIZE;

namespace {

constexpr std::size_t MAX_BLOCK = 4096;

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The first input byte chooses the read sizes; the rest is the stream.
template <typename Reader, typename Step>
void drive(Reader& reader, const std::uint8_t* data, std::size_t size, std::size_t readLimit, Step step) {
    std::size_t offset = 0;
    while (offset < size) {
        unsigned char* destination = nullptr;
        std::size_t room = reader.prepare(destination);
        check(room >= 1 && room <= MAX_READ_SIZE);
        // At least 1, since room and readLimit are at least 1 and offset is below size; each pass
        // therefore advances and the loop ends.
        const std::size_t count = std::min({room, readLimit, size - offset});
        std::memcpy(destination, data + offset, count);
        offset += count;
        if (!step(reader.commit(count))) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // Ranges from 1 to 64: byte 0 gives 1, byte 255 gives 1 + 63 = 64. A limit of 0 would leave
    // drive looping forever.
    const std::size_t readLimit = 1 + data[0] % 64;
    const char delimiter = static_cast<char>(data[1]);
    data += 2;
    size -= 2;

    LengthPrefixedBlockReader lengthReader(MAX_BLOCK);
    drive(lengthReader, data, size, readLimit, [&](BlockProgress progress) {
        // Room for a full block, its 4-byte length header and one read: 4096 + 4 + 65536 = 69636
        // bytes.
        check(lengthReader.buffered() <= MAX_BLOCK + 4 + MAX_READ_SIZE);
        while (progress == BlockProgress::BlockReady) {
            check(lengthReader.takeBlock().size() <= MAX_BLOCK);
            // One read can complete several blocks, and prepare must not be called while one is
            // ready, so all are taken before drive reads again.
            progress = lengthReader.progress();
        }
        return progress != BlockProgress::TooLarge;
    });

    DelimitedBlockReader delimitedReader(delimiter, MAX_BLOCK);
    std::vector<unsigned char> block;
    drive(delimitedReader, data, size, readLimit, [&](BlockProgress progress) {
        check(delimitedReader.buffered() <= MAX_BLOCK + MAX_READ_SIZE);
        while (delimitedReader.nextBlock(block)) {
            // The cast matters where char is signed: delimiter 0xFF would otherwise compare as -1
            // against 255.
            check(!block.empty() && block.back() == static_cast<unsigned char>(delimiter));
            // Leaves out the final byte, the delimiter itself; an earlier match would mean two
            // blocks were handed out as one.
            check(std::memchr(block.data(), delimiter, block.size() - 1) == nullptr);
        }
        return progress != BlockProgress::TooLarge;
    });
    return 0;
}
