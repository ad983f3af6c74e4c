/*
 * Checks the hex coding, the payload cipher that carries passwords and settings in login commands,
 * and the AES-256 helpers that work with a given key, by round trips and by known results. The
 * payload cipher is also held against the openssl command line, so the test needs a shell with
 * openssl, od and tr. Ciphers given bad input are expected to return an empty string.
 */
#include <pellin_application/http_security/Cipher.h>
#include <pellin_application/http_security/HexCoding.h>

#include <cstdio>

#include <gtest/gtest.h>

using namespace varnello;

TEST(HexCodingTest, HexAndUnhexCases) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa0};
    EXPECT_EQ(util::hex(bytes), "000fa0");
    EXPECT_EQ(util::hex(bytes, 2), "000f");
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint8_t> bytes;
    };
    // A bad digit does not stop the decoding: it shows in the byte, as 0xff for a bad second place
    // and as 0xf1 when the first place is bad and the second is 1. An odd count of digits is
    // refused as a whole.
    const Case cases[] = {
        {"lower and upper digits", "00fFA0", {0x00, 0xff, 0xa0}},
        {"odd length gives nothing", "abc", {}},
        {"bad second place gives 0xff", "1z", {0xff}},
        {"bad first place sets the high bits", "z1", {0xf1}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util::unhex(c.text), c.bytes) << c.name;
    }
}

TEST(CipherTest, PayloadCipherMatchesOpensslEncAndRefusesBadInput) {
    // One padded block for a one-byte text.
    EXPECT_EQ(crypto::encodePayload("admin1", "Pass#w0rd", "x").size(), 32U);
    const std::string sealed = crypto::encodePayload("admin1", "Pass#w0rd", "Secret#1");
    EXPECT_EQ(crypto::decodePayload("admin1", "Pass#w0rd", sealed), "Secret#1");
    EXPECT_EQ(crypto::decodePayload("admin1", "Pass#w0rd", sealed.substr(1)), "") << "odd length";
    // The password serves as the IV, which CBC mixes into the first block. The 8-byte text fills
    // just that one block, bytes 9 to 16 being padding, so another password damages the padding
    // itself.
    EXPECT_EQ(crypto::decodePayload("admin1", "other#W0rd", sealed), "") << "wrong key: broken padding";
    EXPECT_EQ(crypto::decodePayload("admin1", "Pass#w0rd", ""), "");

    // openssl enc with the same key and IV writes the same ciphertext.
    const std::string command = "printf 'Secret#1' | openssl enc -aes-128-cbc -K " + crypto::md5Hex("admin1") +
                                " -iv " + crypto::md5Hex("Pass#w0rd") + " | od -An -tx1 | tr -d ' \\n'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    // od and tr have reduced the command's output to bare lowercase hex on one line, the form
    // encodePayload gives.
    EXPECT_EQ(std::string(line), sealed);
}

TEST(CipherTest, StoreCipherRoundTripsAndTheTokenIsRandom) {
    const crypto::KeyMaterial keys(crypto::Bytes(32, 7), crypto::Bytes(16, 9));
    const std::string sealed = crypto::EncryptHelper<crypto::AES_256_CBC_Cipher>(keys).encode("Pass#w0rd");
    EXPECT_EQ(crypto::DecryptHelper<crypto::AES_256_CBC_Cipher>(keys).decode(sealed), "Pass#w0rd");
    // A key of the wrong size is refused rather than read past.
    EXPECT_EQ(crypto::EncryptHelper<crypto::AES_256_CBC_Cipher>(crypto::Bytes(16, 1), crypto::Bytes(16, 1)).encode("x"),
              "");
    crypto::EncryptHelper<crypto::AES_256_CTR_Cipher> ctr(keys);
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(ctr.generateKey(first));
    ASSERT_TRUE(ctr.generateKey(second));
    EXPECT_NE(first, second);
}
