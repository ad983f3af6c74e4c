#pragma once

// Wrappers over OpenSSL's EVP ciphers for the security API: the password store (AES-256-CBC), the
// per-user command payloads (AES-128-CBC) and the token generation (AES-256-CTR). OpenSSL stays in
// the source.
//
// Threading: one helper per thread at a time; helpers share nothing.
// Failure mode: nothing throws; encode gives an empty text when encryption fails, decode an empty
// text for a wrong key, broken padding or bad hex. There are no keys in the source: the caller
// passes them (the stored keys come from the vault's key, see SecurityKeys.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnello {
namespace crypto {

enum class CipherKind { Aes256Cbc, Aes128Cbc, Aes256Ctr };

struct AES_256_CBC_Cipher {
    static constexpr CipherKind kind = CipherKind::Aes256Cbc;
    static constexpr std::size_t keySize = 32;
};
struct AES_128_CBC_Cipher {
    static constexpr CipherKind kind = CipherKind::Aes128Cbc;
    static constexpr std::size_t keySize = 16;
};
struct AES_256_CTR_Cipher {
    static constexpr CipherKind kind = CipherKind::Aes256Ctr;
    static constexpr std::size_t keySize = 32;
};

using Bytes = std::vector<std::uint8_t>;

/// A key and its 16-byte IV; wiped when it goes.
struct KeyMaterial {
    Bytes key;
    Bytes iv;
    KeyMaterial() = default;
    KeyMaterial(Bytes k, Bytes i) : key(std::move(k)), iv(std::move(i)) {}
    KeyMaterial(const KeyMaterial&) = default;
    KeyMaterial& operator=(const KeyMaterial&) = default;
    ~KeyMaterial();
};

namespace detail {
/// One OpenSSL cipher context of one kind and direction.
class CipherContext {
public:
    CipherContext(CipherKind kind, bool encrypt);
    ~CipherContext();
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;

    /// False when the sizes do not fit the cipher or OpenSSL refuses.
    bool init(const Bytes& key, const Bytes& iv);
    std::string encode(const std::string& text);
    std::string decode(const std::string& hexText);
    bool generateKey(std::array<std::uint8_t, 32>& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace detail

template <typename Cipher>
class EncryptHelper {
public:
    explicit EncryptHelper(const KeyMaterial& keys) : context_(Cipher::kind, true) {
        ready_ = context_.init(keys.key, keys.iv);
    }
    EncryptHelper(const Bytes& key, const Bytes& iv) : context_(Cipher::kind, true) { ready_ = context_.init(key, iv); }
    bool setKeyAndIV(const Bytes& key, const Bytes& iv) { return ready_ = context_.init(key, iv); }
    /// Lower-case hex of the ciphertext (PKCS#7 padding for CBC); empty on failure.
    std::string encode(const std::string& text) { return ready_ ? context_.encode(text) : std::string(); }
    /// 32 random bytes from OpenSSL's cryptographic source.
    bool generateKey(std::array<std::uint8_t, 32>& key) { return ready_ && context_.generateKey(key); }

private:
    detail::CipherContext context_;
    bool ready_ = false;
};

template <typename Cipher>
class DecryptHelper {
public:
    explicit DecryptHelper(const KeyMaterial& keys) : context_(Cipher::kind, false) {
        ready_ = context_.init(keys.key, keys.iv);
    }
    DecryptHelper(const Bytes& key, const Bytes& iv) : context_(Cipher::kind, false) {
        ready_ = context_.init(key, iv);
    }
    /// The plaintext up to its first zero byte; empty on any failure.
    std::string decode(const std::string& hexText) { return ready_ ? context_.decode(hexText) : std::string(); }

private:
    detail::CipherContext context_;
    bool ready_ = false;
};

/// The 16-byte MD5 digest of the text.
std::array<std::uint8_t, 16> MD5HashArray(const std::string& text);
/// The same as a byte vector (a key or IV of the payload cipher).
Bytes md5Bytes(const std::string& text);
/// 32 lower-case hex digits of the MD5 digest (the digest login's form).
std::string md5Hex(const std::string& text);

/// The payload cipher of the security commands: key MD5(user name), IV MD5(password).
std::string encodePayload(const std::string& userName, const std::string& password, const std::string& text);
std::string decodePayload(const std::string& userName, const std::string& password, const std::string& hexText);

}  // namespace crypto
}  // namespace varnello
