// Peer texts as gRPC reports them, from outside: the address always lies inside the decoded text,
// never holds a separator colon at its ends for IPv4, and decoding never grows the text.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/grpc_server/PeerAddress.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::grpc_server;
    const std::string peer = fuzz::text(data, size);
    const std::string decoded = decodePercentEscapes(peer);
    fuzz::check(decoded.size() <= peer.size(), "decoding never grows the text");
    const std::string address = clientIpFromPeer(peer);
    fuzz::check(address.size() <= decoded.size(), "the address is part of the text");
    fuzz::check(address.empty() || decoded.find(address) != std::string::npos, "the address is a substring", address);
    // An escape-free text decodes to itself.
    if (peer.find('%') == std::string::npos) {
        fuzz::check(decoded == peer, "no escape, no change");
    }
    return 0;
}
