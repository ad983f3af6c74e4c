#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnello {
namespace messaging {

/// The largest block a reader accepts unless told otherwise: generous for any message of the
/// system, small enough that a peer cannot make a reader reserve gigabytes.
constexpr std::size_t DEFAULT_MAX_BLOCK_SIZE = 64u * 1024u * 1024u;
/// No socket read asks for more than this many bytes.
constexpr std::size_t MAX_READ_SIZE = 65536;

/// What the bytes handed to a reader completed.
enum class BlockProgress {
    NeedMore,    ///< the block is not complete yet: prepare and commit more bytes
    BlockReady,  ///< a block is complete: take it
    TooLarge,    ///< the peer announced or sent a block beyond the maximum: the stream is unusable
};

/// Cuts a stream of length-prefixed blocks (a big-endian 32-bit length, then that many bytes)
/// without touching a socket: the caller reads into the space `prepare` hands out, reports the
/// bytes with `commit`, and takes every block that is complete before the next read. A read may
/// bring many blocks at once, so a stream of small blocks costs one read per buffer-full, not two
/// per block. Memory grows with the bytes that arrived (the unfinished block and one read), never
/// with the length a peer declares, and a declared length above the maximum is refused before
/// anything is reserved for it.
///
/// Not thread-safe: one reading thread at a time.
class LengthPrefixedBlockReader {
public:
    explicit LengthPrefixedBlockReader(std::size_t maxBlockSize = DEFAULT_MAX_BLOCK_SIZE);

    /// Where the next bytes go and how many at most (1 to MAX_READ_SIZE); the space stays valid
    /// until the next commit or take. Must not be called while a block is ready.
    std::size_t prepare(unsigned char*& destination);
    /// Accounts for `count` bytes written into the prepared space; then as `progress`.
    BlockProgress commit(std::size_t count);
    /// Whether the bytes received hold a complete block (take it), too large a block (everything
    /// received is forgotten), or not enough.
    BlockProgress progress();
    /// The completed block; the bytes after it stay for the next one.
    std::vector<unsigned char> takeBlock();
    /// Forgets everything received.
    void reset();

    std::size_t maxBlockSize() const { return maxBlockSize_; }
    /// Bytes received and not yet handed out as a block.
    std::size_t buffered() const { return end_ - begin_; }

private:
    /// The length announced by the header at begin_; the caller checked that it is there.
    std::size_t announced() const;

    const std::size_t maxBlockSize_;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;  ///< first byte not handed out (a header when a block is due)
    std::size_t end_ = 0;    ///< one past the last received byte
    bool ready_ = false;
};

/// Cuts a stream into blocks that end with (and include) a delimiter byte, without touching a
/// socket. Bytes after a delimiter stay buffered for the next block. A run of more than the
/// maximum without a delimiter makes the stream unusable. Each search starts where the previous
/// one ended, so the work stays linear in the bytes received.
///
/// Not thread-safe: one reading thread at a time.
class DelimitedBlockReader {
public:
    explicit DelimitedBlockReader(char delimiter, std::size_t maxBlockSize = DEFAULT_MAX_BLOCK_SIZE);

    /// Takes the next complete block out of the buffer if one is there.
    bool nextBlock(std::vector<unsigned char>& block);
    /// Space for the next read: the free space, but at least 512 and at most MAX_READ_SIZE bytes.
    std::size_t prepare(unsigned char*& destination);
    /// Accounts for `count` received bytes; TooLarge when the run without delimiter passed the maximum.
    BlockProgress commit(std::size_t count);

    std::size_t maxBlockSize() const { return maxBlockSize_; }
    /// Bytes received and not yet handed out as a block.
    std::size_t buffered() const { return end_ - begin_; }

private:
    const std::size_t maxBlockSize_;
    const unsigned char delimiter_;
    std::vector<unsigned char> buffer_;
    std::size_t begin_ = 0;     ///< first byte not handed out
    std::size_t end_ = 0;       ///< one past the last received byte
    std::size_t searched_ = 0;  ///< bytes from begin_ known to hold no delimiter
};

}  // namespace messaging
}  // namespace varnello
