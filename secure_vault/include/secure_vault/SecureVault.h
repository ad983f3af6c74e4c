#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace vault {

/// Where a vault finds its key: a file of its own, by default the vault's path with ".key".
struct VaultAccess {
    std::string keyFile;
};

/// One encrypted property tree in one file (see VaultFormat.h), with its 256-bit key in a key file
/// made with the vault. Both files must be regular files of mode 0600 or stricter: a file that
/// group or others may access, or a symbolic link, is refused with a message. Saves write a
/// temporary 0600 file beside the vault and rename it over the old one, so a crash leaves the old
/// or the new vault, never half of one. Messages and log lines never hold a value of the tree.
///
/// Not locked: one thread at a time, or the owner's lock (LidarSecureVaultManager).
class SecureVault : public LoggedComponent {
public:
    SecureVault(std::string path, const Logger& logger, VaultAccess access = {});

    /// Loads the file into the tree; false (and message) when it cannot, leaving the tree as it was.
    bool read();
    /// Writes the tree; false (and message) when it cannot, leaving the old file in place.
    bool save();

    /// size bytes derived from the vault's key by HKDF-SHA256 with the label as its info, so that a
    /// user of the vault gets keys of its own without the vault's key leaving the library; the
    /// same label always gives the same bytes for one key file. False (and message) when the key
    /// cannot be read; out is then empty.
    bool deriveKey(const std::string& label, std::size_t size, std::vector<std::uint8_t>& out);

    boost::property_tree::ptree& tree() { return tree_; }
    const boost::property_tree::ptree& tree() const { return tree_; }
    /// Why the last read, save or creation failed; empty after a success.
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    const std::string& keyFile() const { return keyFile_; }

    /// Makes a new vault file holding the tree and a new key file. Refuses (false, message) when
    /// either file exists already. message may be null.
    static bool createVault(const Logger& logger, const boost::property_tree::ptree& tree, const std::string& path,
                            const VaultAccess& access = {}, std::string* message = nullptr);

private:
    bool fail(const std::string& text);

    std::string path_;
    std::string keyFile_;
    boost::property_tree::ptree tree_;
    std::string message_;
};

}  // namespace vault
}  // namespace varnello
