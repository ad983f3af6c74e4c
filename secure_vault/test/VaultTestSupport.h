/*
 * Shared fixtures for the vault tests: a folder that lives as long as its object, a logger, and a
 * sample tree. A test makes the folder first, asks it for paths and creates its vaults there.
 */
#pragma once

// A private temporary folder for vault files, removed with everything in it.

#include <string>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggingManager.h>
#include <secure_vault/SecureVault.h>

class VaultFolder {
public:
    VaultFolder()
        : path_(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vault-%%%%-%%%%")) {
        boost::filesystem::create_directories(path_);
    }
    ~VaultFolder() {
        // The overload with an error code does not throw on a failed removal, which would end the
        // program from a destructor.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    VaultFolder(const VaultFolder&) = delete;
    VaultFolder& operator=(const VaultFolder&) = delete;

    // Only builds the path; nothing is created.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    boost::filesystem::path path_;
};

inline const Logger& vaultTestLogger() {
    static const Logger logger = LoggingManager::getInstance().getLogger("VaultTest");
    return logger;
}

// A tree with two sensor logins, written as a new vault at path.
inline boost::property_tree::ptree twoLogins() {
    boost::property_tree::ptree tree;
    tree.put("Security.Enabled", true);
    boost::property_tree::ptree lidar;
    lidar.put("host", "127.0.0.2");
    lidar.put("user", "operator");
    lidar.put("pwd", "Pa55word-alpha");
    tree.add_child("Lidars.Lidar", lidar);
    lidar.put("host", "127.0.0.3");
    lidar.put("user", "service");
    lidar.put("pwd", "Pa55word-beta");
    // add_child appends, so this second Lidar stands beside the first, which holds its own copy of
    // the values.
    tree.add_child("Lidars.Lidar", lidar);
    return tree;
}
