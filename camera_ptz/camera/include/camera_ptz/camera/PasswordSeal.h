#pragma once

// The stored form of camera passwords: "enc1:" and the Base64 of the password sealed with the
// vault's AES-256-GCM format (secure_vault/VaultFormat.h) under a 32-byte key kept in
// "ptz_camera.key" of the server's root folder. The key file is made (0600) on the first seal; a key
// file that group or others may read, or a link, is refused with a message, as the vault's key files
// are. A text without the prefix is a plain password of older settings and is used as it is.
// Messages never hold a password. Plain functions over the file system: any thread; of two savers
// making the key at once, the one whose exclusive create fails reads the other's key.

#include <string>

#include <boost/optional.hpp>

namespace ptz_camera {

extern const char* const SEALED_PASSWORD_PREFIX;  // "enc1:"
extern const char* const PASSWORD_KEY_FILE_NAME;  // "ptz_camera.key"

/// The key file in the server's root folder.
std::string passwordKeyFile();

/// The stored text of a password (an empty password stays empty); none, with the reason in error,
/// when the key cannot be read or made.
boost::optional<std::string> sealPassword(const std::string& password, const std::string& keyFile, std::string& error);

/// The password of a stored text: a plain text as it is, a sealed one opened; none, with the reason
/// in error, when a sealed text does not open (wrong or missing key, changed bytes).
boost::optional<std::string> openPassword(const std::string& stored, const std::string& keyFile, std::string& error);

}  // namespace ptz_camera
