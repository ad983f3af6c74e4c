#pragma once

// The caller's address from gRPC's peer text ("ipv4:127.0.0.1:50698", "ipv6:%5B::1%5D:45298").
// Pure functions over outside input: any text gives a result, never an exception.

#include <string>

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The text with every "%XY" (two hex digits) replaced by its byte; a "%" not followed by two hex
/// digits stays as it is.
std::string decodePercentEscapes(const std::string& text);

/// The address of a peer text after its escapes are decoded: for scheme "ipv6" the text between
/// the brackets, otherwise the text between the first and the last colon; empty when there is no
/// colon or the first colon is not before the last (or an "ipv6" text is too short to hold the
/// brackets).
std::string clientIpFromPeer(const std::string& peer);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
