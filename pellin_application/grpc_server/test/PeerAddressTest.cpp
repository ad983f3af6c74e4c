/*
 * Checks, from tables of inputs and expected results, how a gRPC peer text is reduced to the bare
 * client address and how percent escapes are decoded.
 */
#include <gtest/gtest.h>

#include <pellin_application/grpc_server/PeerAddress.h>

namespace {

using namespace varnello::pellin::grpc_server;

TEST(PeerAddressTest, AddressOfPeerTexts) {
    struct Case {
        const char* peer;
        const char* address;
    };
    const Case cases[] = {
        {"ipv4:127.0.0.1:50698", "127.0.0.1"},
        {"ipv6:%5B::1%5D:45298", "::1"},  // gRPC 1.51 escapes the brackets
        {"ipv6:[::1]:50051", "::1"},
        {"ipv6:[fe80::1]:5012", "fe80::1"},
        {"ipv6:%5b::ffff:10.0.0.5%5d:1", "::ffff:10.0.0.5"},
        {"ipv4:10.0.0.5:5012", "10.0.0.5"},
        {"noColon", ""},
        {"ipv4:onlyone", ""},
        {"", ""},
        {"ipv6::", ""},
        {"ipv6:[]:1", ""},
        {"unix:/tmp/sock:", "/tmp/sock"},
    };
    // The address lies between the first and the last colon, so "ipv4:onlyone", with a single
    // colon, gives an empty result.
    for (const Case& c : cases) {
        EXPECT_EQ(clientIpFromPeer(c.peer), c.address) << c.peer;
    }
}

TEST(PeerAddressTest, DecodesOnlyCompleteEscapes) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    const Case cases[] = {
        {"%5B%5d", "[]"}, {"%", "%"}, {"%4", "%4"}, {"%zz", "%zz"}, {"a%41b", "aAb"}, {"%%41", "%A"},
    };
    // In "%%41" the first percent sign lacks two hex digits after it and stays, while "%41"
    // becomes "A".
    for (const Case& c : cases) {
        EXPECT_EQ(decodePercentEscapes(c.text), c.decoded) << c.text;
    }
}

}  // namespace
