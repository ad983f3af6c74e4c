// The zoom request path on any bytes in any chunks, HTTP and bare forms, without a socket: a
// connection gets at most one reply, always closing, in one of the reply forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <zoom/ZoomConnectionHandler.h>

using namespace varnello::zoom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size == 0) {
        return 0;
    }
    std::vector<std::string> replies;
    ZoomConnectionHandler handler([&](const std::vector<unsigned char>& bytes, bool closeAfter) {
        fuzz::check(closeAfter, "every reply closes");
        replies.emplace_back(bytes.begin(), bytes.end());
    });
    const auto onSet = handler.connectSetCommand([&](const ZoomData&) { handler.slotResponse(ZoomResponse()); });
    const auto onQuery =
        handler.connectQueryCommand([&] { handler.slotResponse(ZoomResponse(), SensorInfo(), ZoomData()); });
    const std::size_t step = 1 + data[0] % 64;
    for (std::size_t offset = 1; offset < size; offset += step) {
        const std::size_t end = offset + step < size ? offset + step : size;
        handler.receive(std::vector<unsigned char>(data + offset, data + end));
    }
    fuzz::check(replies.size() <= 1, "one reply a connection");
    if (!replies.empty()) {
        const std::string& reply = replies.front();
        fuzz::check(reply.rfind("HTTP/1.1 200 OK\n", 0) == 0 || reply.rfind("{\"Zoom\":", 0) == 0 ||
                        reply.rfind("<?xml", 0) == 0,
                    "a reply form", reply);
    }
    return 0;
}
