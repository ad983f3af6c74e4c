#pragma once

// The sealed form of a vault file, apart from any file handling: a 20-byte header (the bytes
// "PVLT", a format version as little-endian u32, a random 96-bit nonce), the property tree as
// XML encrypted with AES-256-GCM under the vault's key, and the 16-byte tag. The header is the
// associated data, so a changed byte anywhere fails the tag. Plain functions: any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace vault {

/// A vault that cannot be opened or sealed; the text never holds a secret.
class VaultError : public std::runtime_error {
public:
    explicit VaultError(const std::string& what) : std::runtime_error(what) {}
};

/// The 256-bit vault key; wiped when it goes.
class VaultKey {
public:
    static constexpr std::size_t kSize = 32;

    VaultKey() = default;
    VaultKey(const VaultKey& other) = default;
    VaultKey& operator=(const VaultKey& other) = default;
    ~VaultKey();

    /// A fresh key from the system's random source; throws VaultError when it has none.
    static VaultKey generate();
    /// Exactly kSize bytes, else VaultError.
    static VaultKey fromBytes(const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, kSize> bytes_{};
};

constexpr std::size_t kVaultHeaderSize = 20;
constexpr std::size_t kVaultTagSize = 16;
/// Vault files above this are refused unread.
constexpr std::size_t kMaxVaultFileSize = std::size_t{16} << 20;

/// The sealed bytes of the tree, under a fresh nonce.
std::vector<std::uint8_t> sealVault(const boost::property_tree::ptree& tree, const VaultKey& key);

/// The tree of sealed bytes; VaultError for a short or foreign file, a wrong key, any changed byte,
/// or contents that are no tree.
boost::property_tree::ptree openVault(const std::uint8_t* data, std::size_t size, const VaultKey& key);

}  // namespace vault
}  // namespace varnello
