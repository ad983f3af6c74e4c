/*
 * Encrypts texts to lowercase hex and back with AES through OpenSSL, and makes the MD5 digests
 * that the payload functions use as key and IV. A context must pass init before encode, decode or
 * generateKey can work; until then they return an empty string or false. encode and decode first
 * rewind the shared OpenSSL context to the stored key and IV, so one message does not depend on
 * the one before. Nothing here locks, so a context serves one thread at a time.
 */
#include <pellin_application/http_security/Cipher.h>

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <pellin_application/http_security/HexCoding.h>

namespace varnello {
namespace crypto {

// OPENSSL_cleanse is used because a plain memset just before the memory is released may be
// optimised away.
KeyMaterial::~KeyMaterial() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
}

namespace detail {

namespace {

const EVP_CIPHER* cipherOf(CipherKind kind) {
    switch (kind) {
    case CipherKind::Aes256Cbc:
        return EVP_aes_256_cbc();
    case CipherKind::Aes128Cbc:
        return EVP_aes_128_cbc();
    case CipherKind::Aes256Ctr:
        return EVP_aes_256_ctr();
    }
    // Reached only by a value outside the enumerators; init then refuses the context.
    return nullptr;
}

}  // namespace

struct CipherContext::Impl {
    // May be null when allocation fails; restart checks for that, and EVP_CIPHER_CTX_free accepts
    // null.
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const EVP_CIPHER* cipher = nullptr;
    bool encrypt = true;
    bool ready = false;
    Bytes key;
    Bytes iv;
    ~Impl() {
        EVP_CIPHER_CTX_free(context);
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(iv.data(), iv.size());
    }
    // A context is used for one message: each message starts from the key and IV again.
    bool restart() {
        return context != nullptr &&
               EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1;
    }
};

CipherContext::CipherContext(CipherKind kind, bool encrypt) : impl_(std::make_unique<Impl>()) {
    impl_->cipher = cipherOf(kind);
    impl_->encrypt = encrypt;
}

CipherContext::~CipherContext() = default;

bool CipherContext::init(const Bytes& key, const Bytes& iv) {
    // Cleared first, so a refused second init also disables a context that worked before.
    impl_->ready = false;
    // The key length follows the kind, 32 bytes for the 256-bit kinds and 16 for Aes128Cbc, while
    // the IV is 16 bytes for all three.
    if (impl_->cipher == nullptr || key.size() != static_cast<std::size_t>(EVP_CIPHER_key_length(impl_->cipher)) ||
        iv.size() != 16) {
        return false;
    }
    impl_->key = key;
    impl_->iv = iv;
    impl_->ready = impl_->restart();
    return impl_->ready;
}

std::string CipherContext::encode(const std::string& text) {
    if (!impl_->ready || !impl_->restart() || text.size() > (1u << 20)) {
        return {};
    }
    // CBC padding adds 1 to 16 bytes, so 32 spare bytes are enough: 20 bytes of text become 32
    // bytes and then 64 hex digits. The 1 MiB limit above also keeps the size within int.
    Bytes out(text.size() + 32);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(impl_->context, out.data(), &written, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) != 1 ||
        EVP_CipherFinal_ex(impl_->context, out.data() + written, &last) != 1) {
        return {};
    }
    return util::hexBytes(out.data(), static_cast<std::size_t>(written + last));
}

std::string CipherContext::decode(const std::string& hexText) {
    const Bytes in = util::unhex(hexText);
    // Malformed hex of odd length arrives here as an empty vector and gets the same empty result
    // as a failed decryption.
    if (!impl_->ready || in.empty() || in.size() > (1u << 20) || !impl_->restart()) {
        return {};
    }
    Bytes out(in.size() + 32);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(impl_->context, out.data(), &written, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(impl_->context, out.data() + written, &last) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return {};
    }
    const auto end = out.begin() + written + last;
    // The text ends at the first zero byte, so zero-filled plaintext loses its filling: a, b, 0, 0
    // gives "ab".
    std::string text(out.begin(), std::find(out.begin(), end, std::uint8_t{0}));
    OPENSSL_cleanse(out.data(), out.size());
    return text;
}

bool CipherContext::generateKey(std::array<std::uint8_t, 32>& key) {
    // Only a ready context with a 32-byte key length qualifies, so Aes128Cbc yields false. The
    // random key goes to the caller and does not replace the stored one.
    return impl_->ready && EVP_CIPHER_CTX_key_length(impl_->context) == 32 &&
           EVP_CIPHER_CTX_rand_key(impl_->context, key.data()) == 1;
}

}  // namespace detail

std::array<std::uint8_t, 16> MD5HashArray(const std::string& text) {
    std::array<std::uint8_t, 16> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr);
    return digest;
}

Bytes md5Bytes(const std::string& text) {
    const std::array<std::uint8_t, 16> digest = MD5HashArray(text);
    return Bytes(digest.begin(), digest.end());
}

std::string md5Hex(const std::string& text) { return util::hex(MD5HashArray(text)); }

std::string encodePayload(const std::string& userName, const std::string& password, const std::string& text) {
    // An MD5 digest has 16 bytes, which fits both an AES-128 key and its IV. decodePayload must
    // pass the two digests in this same order.
    return EncryptHelper<AES_128_CBC_Cipher>(md5Bytes(userName), md5Bytes(password)).encode(text);
}

std::string decodePayload(const std::string& userName, const std::string& password, const std::string& hexText) {
    return DecryptHelper<AES_128_CBC_Cipher>(md5Bytes(userName), md5Bytes(password)).decode(hexText);
}

}  // namespace crypto
}  // namespace varnello
