/*
 * Finds, adds, changes and removes sensor logins in a property tree held by the caller. Changes
 * happen in memory only; writing them to a file is left to the caller. Hosts match by exact text,
 * and where a host occurs twice the first entry is the one read, changed or removed. Absent
 * optional values read as empty strings.
 */
#include <secure_vault/LidarVaultEntries.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace vault {
namespace lidar {

namespace {

using boost::property_tree::ptree;

// The entry of the host in a const or writable tree; null when there is none.
template <typename Tree>
Tree* findEntry(Tree& tree, const std::string& host) {
    // The optional holds a reference into the tree, not a copy, so the returned pointer lets
    // setLogin() and setCertificatePin() edit in place. It is valid only as long as the entry
    // stays in the tree.
    const auto lidars = tree.get_child_optional("Lidars");
    if (!lidars) {
        return nullptr;
    }
    for (auto& [name, entry] : *lidars) {
        if (name == "Lidar" && entry.template get<std::string>("host", "") == host) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<LidarLogin> findLogin(const ptree& tree, const std::string& host) {
    const ptree* entry = findEntry(tree, host);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return LidarLogin{host, entry->get<std::string>("user", ""), entry->get<std::string>("pwd", ""),
                      entry->get<std::string>("certificatePin", ""), entry->get<std::string>("caFile", "")};
}

void setLogin(ptree& tree, const std::string& host, const std::string& user, const std::string& password) {
    ptree* entry = findEntry(tree, host);
    if (entry == nullptr) {
        ptree fresh;
        fresh.put("host", host);
        const auto lidars = tree.get_child_optional("Lidars");
        ptree& list = lidars ? *lidars : tree.put_child("Lidars", ptree());
        // add_child() copies the new node and returns the copy inside the tree; the puts below
        // must go to that one, not to the local object.
        entry = &list.add_child("Lidar", fresh);
    }
    // put() overwrites the value in place and leaves the other children alone, which is how a pin
    // and a CA file survive a change of password.
    entry->put("user", user);
    entry->put("pwd", password);
}

// The pin is lower-cased and checked before the host is looked up, so a malformed pin throws even
// for an unknown host. An empty pin skips the check and clears the stored one; clearing where none
// is stored still returns true.
bool setCertificatePin(ptree& tree, const std::string& host, const std::string& pin) {
    std::string normal = pin;
    std::transform(normal.begin(), normal.end(), normal.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!normal.empty() && (normal.size() != 64 || !std::all_of(normal.begin(), normal.end(), [](unsigned char c) {
                                return std::isxdigit(c) != 0;
                            }))) {
        throw std::invalid_argument("a certificate pin is the SHA-256 of the certificate: 64 hex digits");
    }
    ptree* entry = findEntry(tree, host);
    if (entry == nullptr) {
        return false;
    }
    if (normal.empty()) {
        entry->erase("certificatePin");
    } else {
        entry->put("certificatePin", normal);
    }
    return true;
}

bool removeHost(ptree& tree, const std::string& host) {
    const auto lidars = tree.get_child_optional("Lidars");
    if (!lidars) {
        return false;
    }
    // Walks the list itself because erase() needs an iterator, which findEntry() does not give. It
    // returns right after erasing, since the iterator is no longer valid then.
    for (auto it = lidars->begin(); it != lidars->end(); ++it) {
        if (it->first == "Lidar" && it->second.get<std::string>("host", "") == host) {
            lidars->erase(it);
            return true;
        }
    }
    return false;
}

// Leaves passwords out of the result. Duplicate hosts are listed as often as they occur.
std::vector<std::pair<std::string, std::string>> listLogins(const ptree& tree) {
    std::vector<std::pair<std::string, std::string>> result;
    const auto lidars = tree.get_child_optional("Lidars");
    if (lidars) {
        for (const auto& [name, entry] : *lidars) {
            if (name == "Lidar") {
                result.emplace_back(entry.get<std::string>("host", ""), entry.get<std::string>("user", ""));
            }
        }
    }
    return result;
}

}  // namespace lidar
}  // namespace vault
}  // namespace varnello
