// Any file and key bytes through the vault reader: a VaultError or a tree, never a crash. The
// first byte splits the input into key bytes and file bytes; a seed's key may be the real one.
#include <cstddef>
#include <cstdint>

#include <fuzz/FuzzSupport.h>
#include <secure_vault/VaultFormat.h>

using varnello::vault::VaultError;
using varnello::vault::VaultKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t keySize = std::min<std::size_t>(data[0], size - 1);
    try {
        const VaultKey key = VaultKey::fromBytes(data + 1, keySize);
        const auto tree = varnello::vault::openVault(data + 1 + keySize, size - 1 - keySize, key);
        // What opens seals again and opens to the same tree.
        const auto sealed = varnello::vault::sealVault(tree, key);
        fuzz::check(varnello::vault::openVault(sealed.data(), sealed.size(), key) == tree, "reseal round trip");
    } catch (const VaultError&) {
    }
    return 0;
}
