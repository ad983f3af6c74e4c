/*
 * Turns a settings tree into one encrypted, authenticated block of bytes and back, with
 * AES-256-GCM from OpenSSL. sealVault writes the tree as XML, puts magic, version and a random
 * nonce in front, encrypts the XML and appends the tag. openVault checks size, magic and version,
 * decrypts, and parses the XML only after the tag has matched. The header passes through the
 * cipher as authenticated data, so both directions must feed it the same bytes in the same order.
 */
#include <secure_vault/VaultFormat.h>

#include <cstring>
#include <memory>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace varnello {
namespace vault {

namespace {

constexpr std::uint8_t kVaultMagic[4] = {'P', 'V', 'L', 'T'};
constexpr std::uint32_t kVaultFormatVersion = 1;
constexpr std::size_t kVaultNonceSize = 12;

// A byte buffer that holds secrets; wiped before it is freed.
struct WipedBytes {
    std::string bytes;
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newVaultCipher() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) {
        throw VaultError("cannot set up the cipher");
    }
    return context;
}

// The OpenSSL calls wrapped here return 1 on success; anything else becomes a VaultError that
// names the step.
void vaultCipherCheck(int result, const char* step) {
    if (result != 1) {
        throw VaultError(std::string("cipher failure: ") + step);
    }
}

// OpenSSL takes lengths as int, so a size over the limit is refused before the cast.
int asCipherLength(std::size_t size) {
    if (size > kMaxVaultFileSize) {
        throw VaultError("vault contents too large");
    }
    return static_cast<int>(size);
}

}  // namespace

VaultKey::~VaultKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

VaultKey VaultKey::generate() {
    VaultKey key;
    if (RAND_bytes(key.bytes_.data(), static_cast<int>(kSize)) != 1) {
        throw VaultError("no random source for a vault key");
    }
    return key;
}

VaultKey VaultKey::fromBytes(const std::uint8_t* data, std::size_t size) {
    // Tested before the copy, which reads kSize bytes from data whatever size says.
    if (size != kSize) {
        throw VaultError("a vault key is 32 bytes, the key file holds " + std::to_string(size));
    }
    VaultKey key;
    std::memcpy(key.bytes_.data(), data, kSize);
    return key;
}

std::vector<std::uint8_t> sealVault(const boost::property_tree::ptree& tree, const VaultKey& key) {
    WipedBytes plain;
    {
        // The stream buffers its output. The inner block ends its life, and so flushes the last
        // characters, before plain.bytes.size() is used below.
        boost::iostreams::stream<boost::iostreams::back_insert_device<std::string>> out(plain.bytes);
        boost::property_tree::write_xml(out, tree);
    }
    // GCM output is as long as its input, so the final size is known before encrypting.
    std::vector<std::uint8_t> sealed(kVaultHeaderSize + plain.bytes.size() + kVaultTagSize);
    std::memcpy(sealed.data(), kVaultMagic, 4);
    for (std::size_t i = 0; i < 4; ++i) {
        // Lowest byte first: version 1 is stored as 1, 0, 0, 0, which openVault puts together
        // again.
        sealed[4 + i] = static_cast<std::uint8_t>(kVaultFormatVersion >> (8 * i));
    }
    std::uint8_t* nonce = sealed.data() + 8;
    // Drawn anew for each seal, because GCM loses its protection when a nonce repeats under the
    // same key.
    if (RAND_bytes(nonce, static_cast<int>(kVaultNonceSize)) != 1) {
        throw VaultError("no random source for a nonce");
    }
    const CipherContext context = newVaultCipher();
    int length = 0;
    // Only the cipher is chosen here. The nonce length has to be set before the call that passes
    // key and nonce.
    vaultCipherCheck(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
    vaultCipherCheck(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kVaultNonceSize, nullptr), "nonce");
    vaultCipherCheck(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce), "key");
    // A null output pointer makes this authenticated data: the tag covers the header, which itself
    // stays readable.
    vaultCipherCheck(EVP_EncryptUpdate(context.get(), nullptr, &length, sealed.data(), kVaultHeaderSize), "header");
    vaultCipherCheck(EVP_EncryptUpdate(context.get(), sealed.data() + kVaultHeaderSize, &length,
                                       reinterpret_cast<const std::uint8_t*>(plain.bytes.data()),
                                       asCipherLength(plain.bytes.size())),
                     "encrypt");
    // GCM has no padding, so this adds no bytes, but it must run before the tag can be fetched.
    vaultCipherCheck(EVP_EncryptFinal_ex(context.get(), sealed.data() + kVaultHeaderSize + length, &length), "final");
    vaultCipherCheck(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kVaultTagSize,
                                         sealed.data() + sealed.size() - kVaultTagSize),
                     "tag");
    return sealed;
}

boost::property_tree::ptree openVault(const std::uint8_t* data, std::size_t size, const VaultKey& key) {
    // The size test comes first, so the magic, version and tag reads stay inside the data.
    if (size < kVaultHeaderSize + kVaultTagSize || size > kMaxVaultFileSize || std::memcmp(data, kVaultMagic, 4) != 0) {
        throw VaultError("not a vault file");
    }
    // Each byte is widened before its shift; a plain uint8_t would become a signed int, which a
    // byte of 128 or more overflows at 24 bits.
    const std::uint32_t version = std::uint32_t{data[4]} | (std::uint32_t{data[5]} << 8) |
                                  (std::uint32_t{data[6]} << 16) | (std::uint32_t{data[7]} << 24);
    if (version != kVaultFormatVersion) {
        throw VaultError("unknown vault format version " + std::to_string(version));
    }
    // Cannot wrap below zero after the size test above.
    const std::size_t cipherSize = size - kVaultHeaderSize - kVaultTagSize;
    WipedBytes plain;
    plain.bytes.resize(cipherSize);
    std::uint8_t tag[kVaultTagSize];
    std::memcpy(tag, data + size - kVaultTagSize, kVaultTagSize);
    const CipherContext context = newVaultCipher();
    int length = 0;
    vaultCipherCheck(EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
    vaultCipherCheck(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kVaultNonceSize, nullptr), "nonce");
    vaultCipherCheck(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), data + 8), "key");
    vaultCipherCheck(EVP_DecryptUpdate(context.get(), nullptr, &length, data, kVaultHeaderSize), "header");
    // The text written here is not yet authenticated and must not be used before
    // EVP_DecryptFinal_ex succeeds.
    vaultCipherCheck(EVP_DecryptUpdate(context.get(), reinterpret_cast<std::uint8_t*>(plain.bytes.data()), &length,
                                       data + kVaultHeaderSize, asCipherLength(cipherSize)),
                     "decrypt");
    vaultCipherCheck(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kVaultTagSize, tag), "tag");
    std::uint8_t rest[16];
    // This is where the tag is compared. A changed byte and a wrong key both show up only as a
    // mismatch, hence one message for the two.
    if (EVP_DecryptFinal_ex(context.get(), rest, &length) != 1) {
        OPENSSL_cleanse(plain.bytes.data(), plain.bytes.size());
        throw VaultError("the vault file is damaged or the key is wrong");
    }
    boost::property_tree::ptree tree;
    try {
        boost::iostreams::stream<boost::iostreams::array_source> in(plain.bytes.data(), plain.bytes.size());
        boost::property_tree::read_xml(in, tree);
    } catch (const boost::property_tree::xml_parser_error&) {
        // Turned into VaultError, so that callers need not know that the contents are XML.
        throw VaultError("the vault contents are not a settings tree");
    }
    return tree;
}

}  // namespace vault
}  // namespace varnello
