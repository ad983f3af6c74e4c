/*
 * Cuts a received byte stream into blocks inside a growing buffer, one reader by a four-byte
 * length in front of each block, the other by a delimiter byte at its end. The caller gets room
 * from prepare, has the socket write there, and reports the byte count to commit, which tells
 * whether a block is complete; takeBlock or nextBlock then copies or moves it out. In both readers
 * the unconsumed bytes lie between begin_ and end_, and the rest of the vector is room for
 * reading. Nothing here locks, so calls on one reader must not overlap.
 */
#include <msg_asio/BlockReaders.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varnello {
namespace messaging {

namespace {
constexpr std::size_t MIN_DELIMITED_READ = 512;
constexpr std::size_t INITIAL_DELIMITED_BUFFER = 128;
constexpr std::size_t MIN_LENGTH_PREFIXED_READ = 512;
constexpr std::size_t INITIAL_LENGTH_PREFIXED_BUFFER = 4096;
}  // namespace

LengthPrefixedBlockReader::LengthPrefixedBlockReader(std::size_t maxBlockSize) : maxBlockSize_(maxBlockSize) {}

std::size_t LengthPrefixedBlockReader::announced() const {
    const unsigned char* header = buffer_.data() + begin_;
    // Big-endian: the bytes 0, 0, 1, 2 give 258. At least four bytes must be buffered from begin_
    // on. Each byte is widened before its shift, since a first byte of 128 or more shifted by 24
    // would not fit a signed int.
    return (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
           std::size_t{header[3]};
}

std::size_t LengthPrefixedBlockReader::prepare(unsigned char*& destination) {
    if (ready_) {
        throw std::logic_error("LengthPrefixedBlockReader::prepare with a block ready");
    }
    // Move the unfinished block to the front before growing, so that the buffer holds at most it
    // and one read: a peer pays for every byte we hold.
    if (begin_ > 0 && buffer_.size() - end_ < MIN_LENGTH_PREFIXED_READ) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < MIN_LENGTH_PREFIXED_READ) {
        const std::size_t grown = std::max(buffer_.size() * 2, INITIAL_LENGTH_PREFIXED_BUFFER);
        // Growth doubles the buffer, starting at 4096, but never goes further than one full read
        // past end_, so a large declared length alone reserves nothing.
        buffer_.resize(std::min(grown, end_ + MAX_READ_SIZE));
    }
    destination = buffer_.data() + end_;
    return std::min(buffer_.size() - end_, MAX_READ_SIZE);
}

BlockProgress LengthPrefixedBlockReader::commit(std::size_t count) {
    end_ += count;
    return progress();
}

// Consumes nothing, so it can also be asked after takeBlock whether the bytes left over already
// hold the next block.
BlockProgress LengthPrefixedBlockReader::progress() {
    if (ready_) {
        return BlockProgress::BlockReady;
    }
    if (end_ - begin_ < 4) {
        return BlockProgress::NeedMore;
    }
    const std::size_t length = announced();
    if (length > maxBlockSize_) {
        reset();  // the stream cannot be followed past a refused length
        return BlockProgress::TooLarge;
    }
    // The prefix is taken off the bytes held instead of being added to length, which could
    // overflow. With length 10, 13 buffered bytes leave 9 and need more, while 14 complete the
    // block; length 0 is complete with the prefix alone.
    ready_ = end_ - begin_ - 4 >= length;
    return ready_ ? BlockProgress::BlockReady : BlockProgress::NeedMore;
}

// Call only when a block is ready: the length is read again from the buffer and not checked
// against what has arrived.
std::vector<unsigned char> LengthPrefixedBlockReader::takeBlock() {
    const std::size_t length = announced();
    const std::size_t first = begin_ + 4;
    std::vector<unsigned char> block;
    if (length > MAX_READ_SIZE && buffer_.size() < 2 * (first + length)) {
        // A large block that fills most of the buffer becomes the block itself, so it is not held
        // twice; what follows it (less than one read) moves to a new buffer.
        std::vector<unsigned char> rest(buffer_.begin() + static_cast<std::ptrdiff_t>(first + length),
                                        buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
        block.swap(buffer_);
        block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(first));
        // Both the erase and this cut work in place, so the block keeps the old buffer's capacity.
        block.resize(length);
        buffer_ = std::move(rest);
        begin_ = 0;
        end_ = buffer_.size();
    } else {
        block.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(first),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(first + length));
        begin_ = first + length;
    }
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
    ready_ = false;
    return block;
}

void LengthPrefixedBlockReader::reset() {
    begin_ = end_ = 0;
    ready_ = false;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

DelimitedBlockReader::DelimitedBlockReader(char delimiter, std::size_t maxBlockSize)
    : maxBlockSize_(maxBlockSize), delimiter_(static_cast<unsigned char>(delimiter)),
      buffer_(INITIAL_DELIMITED_BUFFER) {}

// searched_ counts the bytes after begin_ known to hold no delimiter, so a block arriving in many
// reads is not scanned again from its start. With a newline as delimiter, "ab\ncd" yields the
// three bytes "ab\n"; the next call finds nothing and sets searched_ to 2.
bool DelimitedBlockReader::nextBlock(std::vector<unsigned char>& block) {
    const unsigned char* first = buffer_.data() + begin_;
    const unsigned char* from = first + searched_;
    const unsigned char* last = buffer_.data() + end_;
    const unsigned char* found = static_cast<const unsigned char*>(std::memchr(from, delimiter_, last - from));
    if (found == nullptr) {
        searched_ = end_ - begin_;
        return false;
    }
    block.assign(first, found + 1);
    begin_ += block.size();
    searched_ = 0;
    if (begin_ == end_) {
        begin_ = end_ = 0;
    }
    return true;
}

std::size_t DelimitedBlockReader::prepare(unsigned char*& destination) {
    // Move what is left to the front before growing, so that the buffer holds at most one
    // unfinished block and one read.
    if (begin_ > 0 && buffer_.size() - end_ < MIN_DELIMITED_READ) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    std::size_t room = std::min(std::max(buffer_.size() - end_, MIN_DELIMITED_READ), MAX_READ_SIZE);
    if (buffer_.size() < end_ + room) {
        // The first call finds 128 bytes, asks for room of 512 and resizes to 512. Room is then
        // computed again, as doubling may have given more.
        buffer_.resize(std::max(end_ + room, std::min(buffer_.size() * 2, end_ + MAX_READ_SIZE)));
        room = std::min(buffer_.size() - end_, MAX_READ_SIZE);
    }
    destination = buffer_.data() + end_;
    return room;
}

BlockProgress DelimitedBlockReader::commit(std::size_t count) {
    end_ += count;
    const unsigned char* from = buffer_.data() + begin_ + searched_;
    const bool hasDelimiter = std::memchr(from, delimiter_, buffer_.data() + end_ - from) != nullptr;
    if (hasDelimiter) {
        return BlockProgress::BlockReady;
    }
    searched_ = end_ - begin_;
    // Exactly maxBlockSize_ bytes without a delimiter still ask for more; one byte beyond is too
    // large. The buffer is kept in that case, unlike in the length-prefixed reader.
    return end_ - begin_ > maxBlockSize_ ? BlockProgress::TooLarge : BlockProgress::NeedMore;
}

}  // namespace messaging
}  // namespace varnello
