/*
 * Finds, edits and removes the user nodes in the vault's property tree, and seals and opens their
 * passwords. The lookups are built on two walkers, one for reading and one for writing, which pass
 * each "User" node to a callback. Changes are made in memory and not saved here, so the caller has
 * to save the vault. If a change of credentials fails halfway, the vault is read again to drop the
 * partial edit.
 */
#include <pellin_application/http_security/UserStore.h>

#include <ctime>
#include <exception>

#include <secure_vault/SecureVault.h>

namespace varnello {
namespace http_utils {

namespace {

const char* const CREDENTIALS = "Security.Credentials";

}  // namespace

// The callback returns true to stop, and the walk returns whether it was stopped. A tree without
// credentials gives false, the same as a walk that ran to its end.
bool iterateUserNodes(const Tree& tree, const std::function<bool(const Tree&)>& predicate) {
    const auto credentials = tree.get_child_optional(CREDENTIALS);
    if (!credentials) {
        return false;
    }
    for (const auto& child : *credentials) {
        if (child.first == "User" && predicate(child.second)) {
            return true;
        }
    }
    return false;
}

// Hands out references into the tree itself, so what the callback writes stays there.
bool iterateUserNodesWrt(Tree& tree, const std::function<bool(Tree&)>& predicate) {
    const auto credentials = tree.get_child_optional(CREDENTIALS);
    if (!credentials) {
        return false;
    }
    for (auto& child : *credentials) {
        if (child.first == "User" && predicate(child.second)) {
            return true;
        }
    }
    return false;
}

// Returns the first match or null. The pointer leads into the given tree and must not be used
// after that user is erased or the tree is replaced.
const Tree* findUser(const Tree& tree, const std::string& name) {
    const Tree* found = nullptr;
    iterateUserNodes(tree, [&](const Tree& node) {
        // Requiring the entry to exist keeps a search for an empty name from matching a node that
        // has no name at all.
        if (node.get("name", std::string()) == name && node.get_child_optional("name")) {
            found = &node;
            return true;
        }
        return false;
    });
    return found;
}

Tree* writableIteratorForUser(Tree& tree, const std::string& name) {
    Tree* found = nullptr;
    iterateUserNodesWrt(tree, [&](Tree& node) {
        if (node.get_child_optional("name") && node.get("name", std::string()) == name) {
            found = &node;
            return true;
        }
        return false;
    });
    return found;
}

std::size_t deleteUserNodes(Tree& tree, const std::function<bool(const Tree&)>& predicate) {
    const auto credentials = tree.get_child_optional(CREDENTIALS);
    if (!credentials) {
        return 0;
    }
    std::size_t removed = 0;
    for (auto it = credentials->begin(); it != credentials->end();) {
        if (it->first == "User" && predicate(it->second)) {
            // erase invalidates the iterator it is given, so the walk goes on from the one it
            // returns.
            it = credentials->erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

void secureVaultTree(Tree& tree, bool secured) {
    // The version is written only when the mode has never been set, so switching the mode later
    // leaves a stored version alone.
    if (!tree.get_child_optional("Security.Enabled")) {
        tree.put("Security.Version", 2);
    }
    tree.put("Security.Enabled", secured);
}

// A tree without the flag counts as secured.
bool systemSecureFlag(const Tree& tree) { return tree.get("Security.Enabled", true); }

// Returns a copy, empty if there is no section, so changing it does not change the vault.
Tree globalSettings(const Tree& tree) {
    const auto settings = tree.get_child_optional("Security.Settings");
    return settings ? *settings : Tree();
}

std::string localTimeText(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Goes 24 hours ahead and then cuts off the time of day: Tuesday 14:30 becomes Wednesday 00:00:00.
std::string nextLocalMidnight(TimePoint now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now + std::chrono::hours(24));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d 00:00:00", &local);
    return text;
}

namespace {

// For a rename, first is the old name and second the new one. Otherwise second names the user, and
// first appears only in a log line. The result is a set of flags saying what changed; on
// PWD_FAILED the tree may already be partly edited.
int changeUser(const UserStoreAccess& access, bool rename, const std::string& first, const std::string& second,
               const std::string& password, const std::string& type) {
    Tree& tree = access.vault.tree();
    if (!tree.get_child_optional("Security")) {
        tree.put_child("Security", Tree());
    }
    const std::string& key = rename ? first : second;
    int flags = 0;
    Tree fresh;
    // A new user is built in a separate node and joins the tree only at the end, so a failure on
    // the way leaves no half-made user behind.
    Tree* node = &fresh;
    if (tree.get_child_optional(CREDENTIALS)) {
        if (Tree* found = writableIteratorForUser(tree, key)) {
            // A taken name is refused because lookups stop at the first match and would hide the
            // second user. Renaming a user to the same name fails here as well.
            if (rename && writableIteratorForUser(tree, second) != nullptr) {
                access.logger.warnStream()
                    << "User " << first << " to be renamed to " << second << " which already exists";
                return PWD_FAILED;
            }
            node = found;
            flags = found->get("name", std::string()) != second ? PWD_NAME_CHANGED : 0;
        } else if (rename) {
            return PWD_FAILED;
        }
    } else {
        tree.put_child("Security.Settings", Tree());
        tree.put_child(CREDENTIALS, Tree());
        flags = PWD_USER_ADDED;
    }
    const bool added = node == &fresh;
    node->put("name", second);
    if (!rename && !password.empty()) {
        const std::string sealed = crypto::EncryptHelper<crypto::AES_256_CBC_Cipher>(access.storeKeys).encode(password);
        if (sealed.empty()) {
            return PWD_FAILED;
        }
        node->put("pwd", sealed);
        // Each stored password restarts the expiry period, counted from the coming midnight.
        node->put("startDate", nextLocalMidnight(access.now));
        flags |= PWD_PASSWORD_STORED;
    }
    const std::string storedType = node->get("userType", std::string());
    // An administrator's type cannot be changed to another. This check comes after the password
    // was written to the node, so it relies on setUserPwd to undo that.
    if (!rename && storedType == "Admin" && !type.empty() && type != "Admin") {
        access.logger.warnStream() << "Failed to edit the user type for admin " << first;
        return PWD_FAILED;
    }
    if (!type.empty() && type != storedType) {
        node->put("userType", type);
        flags |= PWD_TYPE_CHANGED;
    }
    if (added) {
        node->put("enabled", "true");
        // add_child stores a copy, so the node has to be complete by now. It also appends, where
        // put_child would replace an existing "User".
        tree.get_child(CREDENTIALS).add_child("User", *node);
        flags |= PWD_USER_ADDED;
    }
    return flags;
}

}  // namespace

// Turns exceptions into PWD_FAILED, so callers need to look only at the flags.
int setUserPwd(const UserStoreAccess& access, bool rename, const std::string& first, const std::string& second,
               const std::string& password, const std::string& type) {
    int flags = PWD_FAILED;
    try {
        flags = changeUser(access, rename, first, second, password, type);
    } catch (const std::exception& error) {
        access.logger.warnStream() << "Cannot secure store the username/password [" << error.what() << "]";
        flags = PWD_FAILED;
    } catch (...) {
        access.logger.warnStream() << "Cannot secure store the username/password [Unknown exception]";
        flags = PWD_FAILED;
    }
    if ((flags & PWD_FAILED) != 0) {
        // Discards whatever changeUser had already altered in memory. Node pointers taken before
        // the call should be looked up again.
        access.vault.read();
    }
    return flags;
}

// Returns the decrypted password or nothing, never an empty string. An unknown user, a missing
// entry and one that decodes to nothing all end in the same warning.
std::optional<std::string> storedPassword(const Tree& tree, const crypto::KeyMaterial& storeKeys,
                                          const std::string& name, const Logger& logger) {
    try {
        const Tree* node = findUser(tree, name);
        const std::string sealed = node != nullptr ? node->get("pwd", std::string()) : std::string();
        if (!sealed.empty()) {
            std::string password = crypto::DecryptHelper<crypto::AES_256_CBC_Cipher>(storeKeys).decode(sealed);
            if (!password.empty()) {
                return password;
            }
        }
    } catch (const std::exception& error) {
        logger.warnStream() << "Cannot parse secure storage for username/password [" << error.what() << "]";
        return std::nullopt;
    }
    logger.warnStream() << "Cannot find password in secure storage for " << name;
    return std::nullopt;
}

}  // namespace http_utils
}  // namespace varnello
