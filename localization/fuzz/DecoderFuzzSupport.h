#pragma once
// Runs one raw message through a decoder; a decoded record must carry its stamp.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <localization/RawMessage.h>

namespace varnello::localization::redesign::fuzz {

inline RawMessage messageOf(const std::uint8_t* data, std::size_t size) {
    return std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
}

template <class Record>
void requireStamped(bool decoded, const Record& record) {
    if (decoded && !record.timestamp.valid) {
        std::abort();
    }
}

}  // namespace varnello::localization::redesign::fuzz
