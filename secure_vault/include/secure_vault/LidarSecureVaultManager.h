#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include <logging_manager/LoggedComponent.h>
#include <secure_vault/LidarVaultEntries.h>

namespace varnello {
namespace vault {

class SecureVault;

namespace lidar {

/// The process-wide vault of sensor logins (entry layout: LidarVaultEntries.h). Opened once at
/// start-up; read by every sensor task. Thread-safe: lookups share a lock, opening takes it alone.
class LidarSecureVaultManager : public LoggedComponent {
public:
    static LidarSecureVaultManager& getInstance();

    /// Opens and reads the vault at path (key file: path + ".key"); a later call replaces it.
    /// False (no vault) when neither file is there, said once at info level (a set-up without sensor
    /// logins), or when they are there and refused or unreadable, an error.
    bool openSecureVault(const std::wstring& path);
    /// Drops the vault: lookups answer empty.
    void closeSecureVault();

    /// The host's user and password; empty without vault or entry.
    std::optional<std::pair<std::string, std::string>> getUserAndPwd(const std::string& host) const;
    /// The host's whole entry (with its certificate pin and CA file); empty without vault or entry.
    std::optional<LidarLogin> getLogin(const std::string& host) const;

private:
    LidarSecureVaultManager();
    ~LidarSecureVaultManager() override;

    mutable std::shared_mutex mutex_;
    std::unique_ptr<SecureVault> vault_;
};

}  // namespace lidar
}  // namespace vault
}  // namespace varnello
