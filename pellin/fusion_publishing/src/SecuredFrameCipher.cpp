/*
 * Encrypts byte messages with AES-256-CTR and puts a clear header in front, so one call turns
 * plain bytes into a frame. The constructor loads the cipher and key into one OpenSSL context, and
 * seal restarts that context with the IV from frameIv. Because the context is shared state, seal
 * calls on one object must not overlap. The separator that opens a frame can be built from UUID
 * text with parseSeparator.
 */
#include <pellin/fusion_publishing/SecuredFrameCipher.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/endian/conversion.hpp>
#include <openssl/evp.h>

namespace varnello {
namespace pellin_asio {

struct SecuredFrameCipher::Context {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

SecuredFrameCipher::SecuredFrameCipher(const Key& key, const Separator& separator)
    : key_(key), separator_(separator), context_(std::make_unique<Context>()) {
    // The IV is left null here because seal supplies it. If this throws, context_ is already
    // built, so its destructor still frees the OpenSSL context.
    if (context_->ctx == nullptr ||
        EVP_EncryptInit_ex(context_->ctx, EVP_aes_256_ctr(), nullptr, key_.data(), nullptr) != 1) {
        throw std::runtime_error("AES-256-CTR context set-up failed");
    }
}

SecuredFrameCipher::~SecuredFrameCipher() = default;

std::shared_ptr<std::vector<unsigned char>> SecuredFrameCipher::seal(const std::vector<unsigned char>& plain) {
    if (plain.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return {};  // EVP_EncryptUpdate takes an int length
    }
    auto frame = std::make_shared<std::vector<unsigned char>>(HEADER_SIZE + plain.size());
    unsigned char* out = frame->data();
    std::memcpy(out, separator_.data(), separator_.size());
    const std::uint64_t length = plain.size();
    // A length of 300 is stored as 2C 01 followed by six zero bytes.
    boost::endian::store_little_u64(out + separator_.size(), length);
    const std::array<std::uint8_t, 16> iv = frameIv(length);
    int written = 0;
    // Passing a null cipher keeps the one chosen in the constructor. CTR adds no padding, so the
    // ciphertext is as long as the plain text and no final block call is needed.
    if (EVP_EncryptInit_ex(context_->ctx, nullptr, nullptr, key_.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(context_->ctx, out + HEADER_SIZE, &written, plain.data(), static_cast<int>(plain.size())) !=
            1 ||
        static_cast<std::size_t>(written) != plain.size()) {
        return {};
    }
    return frame;
}

// Two hex digits make one byte, so "3f" gives 3 * 16 + 15 = 63. A wrong length, a non-hex
// character or digits that do not fill the array exactly give the all-zero separator, which is the
// only sign of failure.
SecuredFrameCipher::Separator SecuredFrameCipher::parseSeparator(const std::string& uuidText) {
    Separator separator{};
    if (uuidText.size() != 32 && uuidText.size() != 36) {
        return separator;
    }
    std::size_t byte = 0;
    int high = -1;
    for (const char c : uuidText) {
        if (c == '-' && uuidText.size() == 36) {
            continue;
        }
        const int value = hexValue(c);
        if (value < 0 || byte >= separator.size()) {
            return Separator{};
        }
        if (high < 0) {
            high = value;
        } else {
            separator[byte++] = static_cast<std::uint8_t>(high * 16 + value);
            high = -1;
        }
    }
    return byte == separator.size() ? separator : Separator{};
}

std::array<std::uint8_t, 16> SecuredFrameCipher::frameIv(std::uint64_t plainLength) {
    unsigned char lengthBytes[8];
    boost::endian::store_little_u64(lengthBytes, plainLength);
    std::array<std::uint8_t, 16> iv{};
    unsigned int size = 0;
    if (EVP_Digest(lengthBytes, sizeof lengthBytes, iv.data(), &size, EVP_md5(), nullptr) != 1 || size != iv.size()) {
        throw std::runtime_error("MD5 digest failed");
    }
    return iv;
}

}  // namespace pellin_asio
}  // namespace varnello
