/*
 * Holds the one sensor vault of the process and answers login lookups from it. Opening reads and
 * decrypts into a local object first and takes the exclusive lock only to swap it in, so lookups
 * go on against the former vault during the file work. Each failed open drops the former vault,
 * leaving lookups empty. Lookups share the lock and hand out copies, which stay valid after the
 * vault is replaced or closed.
 */
#include <secure_vault/LidarSecureVaultManager.h>

#include <filesystem>
#include <mutex>

#include <settings_manager/Utf8.h>

#include <secure_vault/SecureVault.h>

namespace varnello {
namespace vault {
namespace lidar {

namespace {

// Whether anything (a link too) is at path; an entry that cannot be inspected counts as there, so
// that reading it says why.
bool exists(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    // A missing path gives not_found whether or not the error code is set. Other failures, such as
    // a denied directory, give another type and count as present.
    return error ? status.type() != std::filesystem::file_type::not_found : std::filesystem::exists(status);
}

}  // namespace

LidarSecureVaultManager& LidarSecureVaultManager::getInstance() {
    static LidarSecureVaultManager instance;
    return instance;
}

LidarSecureVaultManager::LidarSecureVaultManager() : LoggedComponent("LidarSecureVault") {}

// Defined here, where SecureVault is complete; the header only declares it, and the unique_ptr
// needs the full type to delete it.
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
    // Only the absence of both files is a normal set-up. If one of the two is there, read() runs
    // and its failure is reported.
    if (!exists(vault->path()) && !exists(vault->keyFile())) {
        // A server without sensor logins is a normal set-up, not a fault.
        getLogger().info("no sensor vault: sensors connect without logins");
        closeSecureVault();
        return false;
    }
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
    // Declared before the lock, so it is destroyed after the lock is released and the vault's tree
    // is freed without holding up lookups.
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
    // getLogin() takes the shared lock itself, so this method must not hold it already: locking a
    // shared_mutex twice in one thread is undefined.
    const std::optional<LidarLogin> login = getLogin(host);
    if (!login) {
        return std::nullopt;
    }
    return std::make_pair(login->user, login->password);
}

}  // namespace lidar
}  // namespace vault
}  // namespace varnello
