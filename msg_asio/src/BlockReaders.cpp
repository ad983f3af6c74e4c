#include <msg_asio/BlockReaders.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace varnello {
namespace messaging {

namespace {
constexpr std::size_t MIN_DELIMITED_READ = 512;
constexpr std::size_t INITIAL_DELIMITED_BUFFER = 128;
}  // namespace

LengthPrefixedBlockReader::LengthPrefixedBlockReader(std::size_t maxBlockSize) : maxBlockSize_(maxBlockSize) {}

std::size_t LengthPrefixedBlockReader::prepare(unsigned char*& destination) {
    if (ready_) {
        throw std::logic_error("LengthPrefixedBlockReader::prepare with a block ready");
    }
    if (!inBody_) {
        destination = header_ + filled_;
        return sizeof(header_) - filled_;
    }
    // Grow by at most one read at a time: a peer pays for every byte we hold.
    const std::size_t chunk = std::min(length_ - filled_, MAX_READ_SIZE);
    if (block_.size() < filled_ + chunk) {
        block_.resize(filled_ + chunk);
    }
    destination = block_.data() + filled_;
    return chunk;
}

BlockProgress LengthPrefixedBlockReader::commit(std::size_t count) {
    filled_ += count;
    if (!inBody_) {
        if (filled_ < sizeof(header_)) {
            return BlockProgress::NeedMore;
        }
        length_ = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16) | (std::size_t{header_[2]} << 8) |
                  std::size_t{header_[3]};
        filled_ = 0;
        if (length_ > maxBlockSize_) {
            return BlockProgress::TooLarge;
        }
        inBody_ = true;
        block_.clear();
    }
    if (filled_ < length_) {
        return BlockProgress::NeedMore;
    }
    ready_ = true;
    return BlockProgress::BlockReady;
}

std::vector<unsigned char> LengthPrefixedBlockReader::takeBlock() {
    std::vector<unsigned char> block;
    block.swap(block_);
    block.resize(length_);
    reset();
    return block;
}

void LengthPrefixedBlockReader::reset() {
    inBody_ = false;
    ready_ = false;
    length_ = 0;
    filled_ = 0;
    block_.clear();
}

DelimitedBlockReader::DelimitedBlockReader(char delimiter, std::size_t maxBlockSize)
    : maxBlockSize_(maxBlockSize), delimiter_(static_cast<unsigned char>(delimiter)),
      buffer_(INITIAL_DELIMITED_BUFFER) {}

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
    return end_ - begin_ > maxBlockSize_ ? BlockProgress::TooLarge : BlockProgress::NeedMore;
}

}  // namespace messaging
}  // namespace varnello
