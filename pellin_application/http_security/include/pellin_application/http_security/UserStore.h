#pragma once

// The users, passwords and secured-mode flag of the security API, in the vault's tree:
// "Security.Enabled", "Security.Settings" (expiryEnabled, expiry, secureTcp) and one
// "Security.Credentials.User" node per user (name, pwd, startDate, userType, enabled).
//
// Threading: plain functions over a tree; the caller holds the lock of the tree's owner.
// Failure mode: setUserPwd reports failure in its flags and reloads the vault, so no half-made
// change stays; nothing here logs a password.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include <logging_manager/Logger.h>
#include <pellin_application/http_security/Cipher.h>

namespace varnello {
namespace vault {
class SecureVault;
}  // namespace vault
namespace http_utils {

using Tree = boost::property_tree::ptree;
using TimePoint = std::chrono::system_clock::time_point;

/// Result bits of setUserPwd.
enum SetUserPwdFlags : int {
    PWD_FAILED = 1,
    PWD_USER_ADDED = 2,
    PWD_NAME_CHANGED = 4,
    PWD_PASSWORD_STORED = 8,
    PWD_TYPE_CHANGED = 16,
};

/// Calls the predicate on each user node in order; true at the first that returns true.
bool iterateUserNodes(const Tree& tree, const std::function<bool(const Tree&)>& predicate);
bool iterateUserNodesWrt(Tree& tree, const std::function<bool(Tree&)>& predicate);
/// The node whose "name" is name, or null.
const Tree* findUser(const Tree& tree, const std::string& name);
Tree* writableIteratorForUser(Tree& tree, const std::string& name);
/// Removes the user nodes the predicate picks; how many.
std::size_t deleteUserNodes(Tree& tree, const std::function<bool(const Tree&)>& predicate);

/// Creates "Security" with "Version" 2 when "Security.Enabled" is new, then sets the flag.
void secureVaultTree(Tree& tree, bool secured);
/// "Security.Enabled"; an absent flag counts as secured.
bool systemSecureFlag(const Tree& tree);
/// "Security.Settings", or an empty tree.
Tree globalSettings(const Tree& tree);

/// Local time text "%Y-%m-%d %H:%M:%S".
std::string localTimeText(TimePoint time);
/// Midnight of the local day after now.
std::string nextLocalMidnight(TimePoint now);

/// What setUserPwd needs besides the names.
struct UserStoreAccess {
    vault::SecureVault& vault;
    const crypto::KeyMaterial& storeKeys;
    const Logger& logger;  // "Secure Storage"
    TimePoint now;
};

/// Adds or changes a user (rename false: first the caller, second the user) or renames one
/// (rename true: first the old name, second the new). Returns the SetUserPwdFlags. An "Admin"
/// keeps its type; an empty type keeps the stored one. Does not save.
int setUserPwd(const UserStoreAccess& access, bool rename, const std::string& first, const std::string& second,
               const std::string& password, const std::string& type);

/// The user's password in plain text, when the node has a readable "pwd".
std::optional<std::string> storedPassword(const Tree& tree, const crypto::KeyMaterial& storeKeys,
                                          const std::string& name, const Logger& logger);

}  // namespace http_utils
}  // namespace varnello
