#include <secure_vault/LidarSecureVaultManager.h>

#include <mutex>

#include <settings_manager/Utf8.h>

#include <secure_vault/SecureVault.h>

namespace varnello {
namespace vault {
namespace lidar {

LidarSecureVaultManager& LidarSecureVaultManager::getInstance() {
    static LidarSecureVaultManager instance;
    return instance;
}

LidarSecureVaultManager::LidarSecureVaultManager() : LoggedComponent("LidarSecureVault") {}

LidarSecureVaultManager::~LidarSecureVaultManager() = default;

bool LidarSecureVaultManager::openSecureVault(const std::wstring& path) {
    std::string narrow;
    try {
        narrow = toUtf8(path);
    } catch (const std::range_error&) {
        getLogger().error("Sensor vault path is not valid text; sensors connect without login");
        closeSecureVault();
        return false;
    }
    auto vault = std::make_unique<SecureVault>(narrow, getLogger());
    if (!vault->read()) {
        getLogger().warnStream() << "Sensor vault " << narrow << " not opened (" << vault->message()
                                 << "); sensors connect without login";
        closeSecureVault();
        return false;
    }
    getLogger().infoStream() << "Sensor vault " << narrow << " opened with " << listLogins(vault->tree()).size()
                             << " logins";
    std::unique_lock<std::shared_mutex> lock(mutex_);
    vault_ = std::move(vault);
    return true;
}

void LidarSecureVaultManager::closeSecureVault() {
    std::unique_ptr<SecureVault> old;
    std::unique_lock<std::shared_mutex> lock(mutex_);
    old = std::move(vault_);
}

std::optional<LidarLogin> LidarSecureVaultManager::getLogin(const std::string& host) const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (!vault_) {
        return std::nullopt;
    }
    return findLogin(vault_->tree(), host);
}

std::optional<std::pair<std::string, std::string>>
LidarSecureVaultManager::getUserAndPwd(const std::string& host) const {
    const std::optional<LidarLogin> login = getLogin(host);
    if (!login) {
        return std::nullopt;
    }
    return std::make_pair(login->user, login->password);
}

}  // namespace lidar
}  // namespace vault
}  // namespace varnello
