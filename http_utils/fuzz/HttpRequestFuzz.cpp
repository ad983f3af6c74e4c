// The request reading over any byte stream: the first byte says where to split the rest into two
// pieces; both splits must agree, and a finished request keeps the layer's bounds.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>

#include "RequestReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using varnello::http_utils::RequestReader;
    if (size == 0) {
        return 0;
    }
    const std::string bytes = fuzz::text(data + 1, size - 1);
    const std::size_t split = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
    RequestReader whole;
    const RequestReader::State once = whole.feed(bytes.data(), bytes.size());
    RequestReader pieces;
    pieces.feed(bytes.data(), split);
    const RequestReader::State twice = pieces.feed(bytes.data() + split, bytes.size() - split);
    fuzz::check(once == twice, "a split never changes the outcome");
    if (once == RequestReader::State::Done) {
        fuzz::check(whole.request().body.size() <= RequestReader::BODY_LIMIT, "the body stays bounded");
        fuzz::check(whole.request().target == pieces.request().target, "same target either way");
    }
    return 0;
}
