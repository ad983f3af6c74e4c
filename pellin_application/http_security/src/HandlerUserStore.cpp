// The handler's side of the user store: passwords, the secured mode, expiry start dates.

#include <pellin_application/http_security/PellinHttpHandlerV2.h>

#include <exception>

#include <http_utils/PellinAuthContext.h>
#include <message_board/CyberSecurityContract.h>
#include <secure_vault/SecureVault.h>

#include "CmdCtxt.h"

namespace varnello {
namespace http_utils {

// An empty optional means no password could be had; acceptDigest then refuses the login.
std::optional<std::string> PellinHttpHandlerV2::getUserPwd(const std::string& userName) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return storedPassword(vault_->tree(), keys_.store, userName, storageLogger_);
}

// Changes the tree in memory through the free function of the same name, then saves it. The
// namespace before that call is needed because this member hides the free function.
int PellinHttpHandlerV2::setUserPwd(bool rename, const std::string& first, const std::string& second,
                                    const std::string& password, const std::string& type) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int flags = http_utils::setUserPwd(UserStoreAccess{*vault_, keys_.store, storageLogger_, config_.clock()}, rename,
                                       first, second, password, type);
    if ((flags & PWD_FAILED) == 0 && !vault_->save()) {
        // Nothing unsaved stays in memory.
        vault_->read();
        flags = PWD_FAILED;
    }
    // Refreshes the remembered administrator name, which the change may have affected, without
    // applying a new security mode.
    getSystemSecureMode(false);
    return flags;
}

bool PellinHttpHandlerV2::getSystemSecure() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    adminName_.clear();
    return systemSecureFlag(vault_->tree());
}

// Reads the secured flag and looks up the administrator's name again; with apply it also brings
// the running server to the stored mode. An exception is logged and gives false.
bool PellinHttpHandlerV2::getSystemSecureMode(bool apply) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        adminName_.clear();
        const Tree& tree = vault_->tree();
        const bool enabled = systemSecureFlag(tree);
        if (apply) {
            // 0 is unsecured, 1 secured and 2 secured with secureTcp set. secureTcp counts only
            // while security is enabled, so a disabled store gives 0 even with that setting on.
            const int mode = !enabled ? 0 : tree.get("Security.Settings.secureTcp", false) ? 2 : 1;
            if (mode != securityMode_) {
                // -1 means that no mode has been applied yet. Going from -1 to 1 at the first call
                // therefore revokes nobody, while going from 1 to 2 does.
                const bool change = securityMode_ != -1;
                securityMode_ = mode;
                messaging::CyberSecurityContract::instance().updateSecureMode(mode);
                if (context_ != nullptr) {
                    context_->setSecuredMode(mode);
                }
                if (change) {
                    // A new mode admits nobody from the old one.
                    revokeAll();
                }
            }
        }
        iterateUserNodes(tree, [this](const Tree& node) {
            // An Admin without a stored password is passed over, so adminName_ stays empty when no
            // Admin has one.
            if (node.get("userType", std::string()) == "Admin" && !node.get("pwd", std::string()).empty()) {
                adminName_ = node.get("name", std::string());
                return true;
            }
            return false;
        });
        return enabled;
    } catch (const std::exception& error) {
        storageLogger_.warnStream() << "Cannot parse secure storage for the Security.Enabled [" << error.what() << "]";
    } catch (...) {
        storageLogger_.warnStream() << "Cannot parse secure storage for the Security.Enabled [Unknown exception]";
    }
    return false;
}

int PellinHttpHandlerV2::securityMode() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Hides the internal -1 from callers, who see an unapplied mode as unsecured.
    return securityMode_ < 0 ? 0 : securityMode_;
}

// Saves before applying, so the running mode changes only when the stored one has. After a failed
// save the vault is read again to drop the unsaved edit, and the result is false.
bool PellinHttpHandlerV2::setSecureMode(bool secured) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        secureVaultTree(vault_->tree(), secured);
        if (!vault_->save()) {
            vault_->read();
            return false;
        }
        getSystemSecureMode(true);
        return true;
    } catch (const std::exception& error) {
        storageLogger_.warnStream() << "Cannot parse secure storage for the Security.Enabled [" << error.what() << "]";
    }
    return false;
}

void PellinHttpHandlerV2::resetSecurityToken(PellinHttpWorker& worker, bool secured) {
    worker.authContext().shutDown();
    if (secured) {
        worker.authContext().validateToken(true);
    }
}

// Refreshes the expiry period and then enters the user in the expiry table. With an empty address
// or name it stops after the first part, which is how the constructor loads the period.
void PellinHttpHandlerV2::userExpirationInit(const std::string& address, const std::string& userName, bool fromLogin) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto settings = vault_->tree().get_child_optional("Security.Settings");
    if (!settings) {
        storageLogger_.warnStream() << "Expiration not set for Pellin Server security. Defaulting to " << daysToExpiry_
                                    << " days.";
    } else if (const auto days = settings->get_optional<int>("expiry"); days && *days >= 1 && *days <= 36500) {
        daysToExpiry_ = *days;
    }
    if (address.empty() || userName.empty()) {
        return;
    }
    // A user with no readable start date begins the period now in the table.
    const TimePoint start = userStart(userName).value_or(config_.clock());
    expiration_.setClientExpiration(address, userName, start, "", fromLogin);
}

// Empty both for an unknown user and for a date that does not parse; the callers choose their own
// fallback.
std::optional<TimePoint> PellinHttpHandlerV2::userStart(const std::string& userName) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Tree* node = findUser(vault_->tree(), userName);
    if (node == nullptr) {
        return std::nullopt;
    }
    return timePointFrom_YmD_HMS(node->get("startDate", std::string()));
}

bool PellinHttpHandlerV2::confirmExpired(CmdCtxt& ctx, const Tree& node) {
    const bool enabled = vault_->tree().get("Security.Settings.expiryEnabled", false);
    // Passed on before the early return, so that switching expiry off reaches the helper too.
    expiration_.setEnabled(enabled);
    if (!enabled) {
        return false;
    }
    const TimePoint now = config_.clock();
    const std::optional<TimePoint> start = timePointFrom_YmD_HMS(node.get("startDate", std::string()));
    const std::string name = node.get("name", std::string());
    // Stays true when the start date is missing or unreadable, so such a user counts as expired.
    bool expired = true;
    if (start) {
        const long long hours = hoursLeft(*start, now, daysToExpiry_);
        // The same limit as in ExpirationHelper::update. With a period of 90 days, a start 88 days
        // ago leaves 24 hours, and one 89 days ago leaves 0 and is expired.
        expired = hours < 1;
        if (expired) {
            storageLogger_.warnStream() << "The user " << name << " expired for " << -hours << " hrs";
        } else {
            storageLogger_.debugStream() << "The user " << name << " not expired for " << hours << " more hrs";
        }
    } else {
        storageLogger_.warnStream() << "The user " << name << " has no valid start date: expired";
    }
    if (expired) {
        activity(ctx.clientIp, "expired", true);
    }
    // Uses the same instant as the decision above, so this user and the table are judged by one
    // clock reading.
    expiration_.update(now);
    return expired;
}

// Changes only the tree in memory; the dates last once the vault is saved. A start six hours ahead
// with a period of 90 days leaves 6 + 2136 = 2142 hours.
void PellinHttpHandlerV2::setAllUsersExpirationStartToNextDay() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::string start = nextLocalMidnight(config_.clock());
    iterateUserNodesWrt(vault_->tree(), [&start](Tree& node) {
        node.put("startDate", start);
        return false;
    });
}

}  // namespace http_utils
}  // namespace varnello
