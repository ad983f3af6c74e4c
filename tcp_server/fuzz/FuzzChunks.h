#pragma once

// Splits a fuzz input into chunks: the first byte chooses the chunk size, the rest is the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

template <typename Feed>
void feedInChunks(const std::uint8_t* data, std::size_t size, Feed feed) {
    if (size == 0) {
        return;
    }
    const std::size_t step = 1 + data[0] % 40;
    for (std::size_t offset = 1; offset < size; offset += step) {
        const std::size_t end = std::min(size, offset + step);
        feed(std::vector<unsigned char>(data + offset, data + end));
    }
}

inline void fuzzCheck(bool condition) {
    if (!condition) {
        std::abort();
    }
}
