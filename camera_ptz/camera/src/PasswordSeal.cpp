/*
 * Encrypts a camera password for storage and opens it again with a key kept in a private file.
 * Sealing reads the key, or makes the file on first use, seals a one-member tree holding the
 * password and stores the result as a prefix plus Base64 text. Opening returns text without the
 * prefix unchanged and otherwise runs these steps backwards. Standard exceptions from these steps
 * become an empty optional, with the reason in error. Text sealed with one key needs that same key
 * to open, so the key file has to be kept along with the settings.
 */
#include <camera_ptz/camera/PasswordSeal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <pellin/rules_events/FileLoggers.h>
#include <secure_vault/VaultFormat.h>
#include <settings_manager/Utf8.h>

namespace ptz_camera {

// Marks stored text as sealed. If it changes, text sealed under the old prefix is taken for a
// plain password and returned as it stands.
const char* const SEALED_PASSWORD_PREFIX = "enc1:";
const char* const PASSWORD_KEY_FILE_NAME = "ptz_camera.key";

namespace {

using varnello::vault::VaultError;
using varnello::vault::VaultKey;

const char* const SEALED_MEMBER = "password";

// Wipes a byte buffer when it goes.
struct Wiped {
    std::vector<std::uint8_t> bytes;
    // OPENSSL_cleanse is not optimised away as a plain memset before freeing may be. It wipes the
    // current buffer only, so the vector should get its full size before secret bytes go in;
    // growing it later could leave a copy behind.
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Closes the descriptor when it goes.
using KeyFd = std::unique_ptr<int, void (*)(int*)>;

KeyFd owning(int fd) {
    return KeyFd(new int(fd), [](int* held) {
        // The deleter also runs for a failed open, where the held value is -1 and there is nothing
        // to close.
        if (*held >= 0) {
            ::close(*held);
        }
        delete held;
    });
}

// errno stays the open's across the allocation.
KeyFd openKey(const std::string& path) {
    // O_NOFOLLOW makes the open fail with ELOOP if the last path component is a symbolic link;
    // readKey turns that into its own message.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    KeyFd owned = owning(fd);
    errno = error;
    return owned;
}

// Reads errno, so it must still hold the error to report; makeKey restores it before calling.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The key of an existing private key file; none when there is no file.
boost::optional<VaultKey> readKey(const std::string& path) {
    const KeyFd fd = openKey(path);
    if (*fd < 0) {
        // Only a missing file counts as no key. Other errors, such as denied access, throw, so
        // sealPassword does not go on to make a new key.
        if (errno == ENOENT) {
            return boost::none;
        }
        throw VaultError(errno == ELOOP ? path + " is a symbolic link; refused" : systemError("cannot open", path));
    }
    struct stat info {};
    // Checks the open descriptor and not the path, so the file examined is the one read below.
    if (::fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw VaultError(path + " is not a regular file; refused");
    }
    // Mode 0640 leaves 040 under the mask and is refused; 0600 leaves 0 and passes.
    if ((info.st_mode & 077) != 0) {
        throw VaultError(path + " is open to group or others; refused (chmod 600)");
    }
    Wiped key;
    // One byte more than a key, so that a longer file shows up as a wrong count instead of being
    // cut to size.
    key.bytes.resize(VaultKey::kSize + 1);
    const ssize_t got = ::read(*fd, key.bytes.data(), key.bytes.size());
    if (got != static_cast<ssize_t>(VaultKey::kSize)) {
        throw VaultError(path + " holds no key of " + std::to_string(VaultKey::kSize) + " bytes");
    }
    return VaultKey::fromBytes(key.bytes.data(), VaultKey::kSize);
}

// Written whole into a temporary file, then linked into place: a reader never sees half a key, and
// of two savers making it at once the one whose link finds the file takes the other's key.
VaultKey makeKey(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const VaultKey key = VaultKey::generate();
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the X characters in place. The file lies beside the target because a hard
    // link cannot cross file systems.
    const int raw = ::mkstemp(temporary.data());
    const int openError = errno;
    const KeyFd fd = owning(raw);
    if (*fd < 0) {
        errno = openError;
        throw VaultError(systemError("cannot create a temporary file for", path));
    }
    // The mode is set to what readKey accepts, and fsync comes before the link so that the key's
    // bytes are flushed before its name appears.
    const bool written = ::fchmod(*fd, S_IRUSR | S_IWUSR) == 0 &&
                         ::write(*fd, key.data(), VaultKey::kSize) == static_cast<ssize_t>(VaultKey::kSize) &&
                         ::fsync(*fd) == 0;
    // link fails with EEXIST if the target exists, where rename would replace a key already in
    // use.
    const int linked = written ? ::link(temporary.c_str(), path.c_str()) : -1;
    const int error = errno;
    ::unlink(temporary.c_str());
    if (linked == 0) {
        return key;
    }
    const boost::optional<VaultKey> made = written && error == EEXIST ? readKey(path) : boost::none;
    if (!made) {
        errno = error;
        throw VaultError(systemError("cannot create", path));
    }
    return *made;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    // Four characters for each started group of three bytes: 32 bytes give 4 * 11 = 44. The
    // closing NUL of EVP_EncodeBlock falls on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::vector<std::uint8_t> unbase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) {
        throw VaultError("the sealed password is no Base64 text");
    }
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        throw VaultError("the sealed password is no Base64 text");
    }
    // EVP_DecodeBlock counts padding as zero bytes: 44 characters ending in one = decode to 33
    // bytes, and dropping 1 leaves 32.
    const std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
    bytes.resize(static_cast<std::size_t>(written) - std::min<std::size_t>(padding, 2));
    return bytes;
}

bool isSealed(const std::string& stored) {
    return stored.compare(0, std::strlen(SEALED_PASSWORD_PREFIX), SEALED_PASSWORD_PREFIX) == 0;
}

}  // namespace

std::string passwordKeyFile() {
    return varnello::toUtf8(varnello::pellin::pellinServerRootPathLog(), varnello::InvalidCharacters::Replace) +
           PASSWORD_KEY_FILE_NAME;
}

boost::optional<std::string> sealPassword(const std::string& password, const std::string& keyFile, std::string& error) {
    // An empty password stays empty and needs no key file; openPassword hands it back the same
    // way, as it has no prefix.
    if (password.empty()) {
        return std::string();
    }
    try {
        boost::optional<VaultKey> key = readKey(keyFile);
        if (!key) {
            key = makeKey(keyFile);
        }
        boost::property_tree::ptree tree;
        tree.put(SEALED_MEMBER, password);
        const Wiped sealed{varnello::vault::sealVault(tree, *key)};
        // Wipes the tree's own copy of the password, which is no longer needed once sealVault has
        // run; the caller's string is not touched.
        std::string& plain = tree.get_child(SEALED_MEMBER).data();
        OPENSSL_cleanse(plain.data(), plain.size());
        return SEALED_PASSWORD_PREFIX + base64(sealed.bytes);
    } catch (const std::exception& failure) {
        error = failure.what();
        return boost::none;
    }
}

boost::optional<std::string> openPassword(const std::string& stored, const std::string& keyFile, std::string& error) {
    if (!isSealed(stored)) {
        return stored;
    }
    try {
        const boost::optional<VaultKey> key = readKey(keyFile);
        // No key is made here, since a new one could not open text sealed with another.
        if (!key) {
            throw VaultError(keyFile + " does not exist");
        }
        const Wiped sealed{unbase64(stored.substr(std::strlen(SEALED_PASSWORD_PREFIX)))};
        boost::property_tree::ptree tree = varnello::vault::openVault(sealed.bytes.data(), sealed.bytes.size(), *key);
        std::string& plain = tree.get_child(SEALED_MEMBER).data();
        // Copied first, because plain refers to the tree's string, which the next line wipes.
        std::string password = plain;
        OPENSSL_cleanse(plain.data(), plain.size());
        return password;
    } catch (const std::exception& failure) {
        error = failure.what();
        return boost::none;
    }
}

}  // namespace ptz_camera
