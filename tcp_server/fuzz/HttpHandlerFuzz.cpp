// Arbitrary bytes in arbitrary chunks through the HTTP request parser: no crash, the held bytes
// and every body stay within the caps, and no byte is handed on twice.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <tcp_server/HttpHandler.h>

#include "FuzzChunks.h"

using varnello::intercoms::http::HttpHandler;
using varnello::intercoms::http::HttpMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t maxRequest = 4096;
    constexpr std::size_t maxBody = 1024;
    HttpHandler handler(maxRequest, maxBody);
    std::size_t unrecognized = 0;
    handler.connectUnrecognized([&](std::vector<unsigned char> bytes) { unrecognized += bytes.size(); });
    handler.connectMessage([&](std::shared_ptr<HttpMessage> message) { fuzzCheck(message->body.size() <= maxBody); });
    feedInChunks(data, size, [&](const std::vector<unsigned char>& chunk) {
        handler.parse(chunk);
        fuzzCheck(handler.retained() <= maxRequest + chunk.size());
    });
    fuzzCheck(unrecognized <= size);
    return 0;
}
