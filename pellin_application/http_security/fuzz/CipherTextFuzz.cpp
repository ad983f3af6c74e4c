// Hex texts and ciphertexts from outside: the first byte picks how much of the input is the key's
// source, the rest is the text. unhex halves even texts; decode never throws and gives no zero byte.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/http_security/Cipher.h>
#include <pellin_application/http_security/HexCoding.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello;
    if (size == 0) {
        return 0;
    }
    const std::size_t split = data[0] % size;
    const std::string key = fuzz::text(data + 1, split);
    const std::string text = fuzz::text(data + 1 + split, size - 1 - split);
    const std::vector<std::uint8_t> bytes = util::unhex(text);
    fuzz::check(bytes.size() == (text.size() % 2 == 0 ? text.size() / 2 : 0), "unhex size");
    const std::string plain = crypto::decodePayload(key, key, text);
    fuzz::check(plain.find('\0') == std::string::npos, "decode stops at a zero byte");
    // What decodes is what the same key encodes back.
    if (!plain.empty()) {
        fuzz::check(crypto::decodePayload(key, key, crypto::encodePayload(key, key, plain)) == plain, "round trip");
    }
    return 0;
}
