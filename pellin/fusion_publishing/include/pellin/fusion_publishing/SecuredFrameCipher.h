#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnello {
namespace pellin_asio {

/// Seals the publisher frames of the secured TCP mode. A sealed frame is
///
///   16 bytes  the frame separator (the encrypted-buffer separator UUID, bytes in text order)
///    8 bytes  n, the plain length, unsigned 64-bit little-endian
///    n bytes  the plain bytes under AES-256-CTR, key = the 32-byte session token
///
/// The 16-byte initialisation vector of every frame is the MD5 digest of the 8 length bytes as
/// sent (little-endian), and the counter starts afresh with each frame; a client derives it from
/// the length field it has just read. Security debt kept for the clients' sake: the frames carry
/// no integrity check, and frames of equal length share one keystream.
///
/// Threading: one user at a time (the secured server seals under its client-list lock). The
/// OpenSSL context is created with the key and re-initialised per frame.
class SecuredFrameCipher {
public:
    using Key = std::array<std::uint8_t, 32>;
    using Separator = std::array<std::uint8_t, 16>;

    static constexpr std::size_t HEADER_SIZE = 24;

    /// Throws std::runtime_error when the crypto library cannot set up the context.
    SecuredFrameCipher(const Key& key, const Separator& separator);
    ~SecuredFrameCipher();
    SecuredFrameCipher(const SecuredFrameCipher&) = delete;
    SecuredFrameCipher& operator=(const SecuredFrameCipher&) = delete;

    const Key& key() const { return key_; }

    /// The sealed frame of the plain bytes; empty when the encryption fails.
    std::shared_ptr<std::vector<unsigned char>> seal(const std::vector<unsigned char>& plain);

    /// The separator of a UUID text of 32 hexadecimal digits, with or without its four hyphens;
    /// 16 zero bytes for a text of any other length or with a non-hexadecimal digit.
    static Separator parseSeparator(const std::string& uuidText);
    /// The initialisation vector of a frame: MD5 over the 8 little-endian length bytes.
    static std::array<std::uint8_t, 16> frameIv(std::uint64_t plainLength);

private:
    struct Context;
    Key key_;
    Separator separator_;
    std::unique_ptr<Context> context_;
};

}  // namespace pellin_asio
}  // namespace varnello
