/*
 * Loads, saves and creates an encrypted vault file together with its separate key file. The
 * helpers throw VaultError, and the public methods turn it into false plus a message and a log
 * line. The key is read from its file anew for each operation and is not kept in the object.
 * Loading checks the opened file before reading it, saving goes through a temporary file and a
 * rename, and creation writes the key before the vault. The vault format itself lives behind
 * sealVault() and openVault().
 */
#include <secure_vault/SecureVault.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <secure_vault/VaultFormat.h>

namespace varnello {
namespace vault {

namespace {

std::string keyFileOf(const std::string& path, const VaultAccess& access) {
    return access.keyFile.empty() ? path + ".key" : access.keyFile;
}

// Owns one descriptor and closes it on every way out, exceptions included. release() gives up
// ownership, for a caller that has to see the result of close().
class VaultFd {
public:
    explicit VaultFd(int fd) : fd_(fd) {}
    ~VaultFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    VaultFd(const VaultFd&) = delete;
    VaultFd& operator=(const VaultFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Reads errno, so it must be called directly after the failed system call, before anything else
// can change it.
std::string vaultErrno(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The whole of a private regular file; refuses links and files that group or others may access.
std::vector<std::uint8_t> readPrivateFile(const std::string& path, std::size_t limit) {
    // O_NOFOLLOW makes open() fail with ELOOP when the last path component is a link. The checks
    // below use the descriptor, not the path, so the file inspected is the file read, even if the
    // path is replaced meanwhile.
    const VaultFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) {
            throw VaultError(path + " is a symbolic link; refused");
        }
        throw VaultError(vaultErrno("cannot open", path));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw VaultError(vaultErrno("cannot inspect", path));
    }
    if (!S_ISREG(info.st_mode)) {
        throw VaultError(path + " is not a regular file; refused");
    }
    // 077 covers all group and other bits: 0600 & 077 is 0 and passes, while 0640 & 077 is 040 and
    // is refused.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw VaultError(path + " has mode " + mode + ", open to group or others; refused (chmod 600)");
    }
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<std::size_t>(info.st_size) > limit) {
        throw VaultError(path + " is too large");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read() may deliver less than asked, so it repeats until the size seen by fstat is reached.
    // An interrupted call is retried; a file that ends early is a failure.
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw VaultError(vaultErrno("cannot read", path));
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Carries on after partial writes by moving the pointer forward, and retries interrupted calls.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw VaultError(vaultErrno("cannot write", path));
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    // Flushed before returning, so replacePrivateFile() renames only a file whose contents have
    // been pushed to the disk; renaming earlier could leave an incomplete vault under the real
    // name after a crash.
    if (::fsync(fd) != 0) {
        throw VaultError(vaultErrno("cannot flush", path));
    }
}

// Writes a 0600 temporary file beside path and renames it over path.
void replacePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Same directory as the target, hence the same file system, which rename() needs to replace
    // the file in one step. mkstemp() writes the chosen name into this string, so from then on it
    // names the real temporary file.
    std::string temporary = path + ".XXXXXX";
    VaultFd fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) {
        throw VaultError(vaultErrno("cannot create a temporary file for", path));
    }
    try {
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) {
            throw VaultError(vaultErrno("cannot restrict", temporary));
        }
        writeAll(fd.get(), bytes.data(), bytes.size(), temporary);
        // Ownership is released before closing, so a failed close is not followed by a second one
        // in the destructor. The result counts because close() can still report a write error, and
        // the old vault must not be replaced then.
        if (::close(fd.release()) != 0) {
            throw VaultError(vaultErrno("cannot close", temporary));
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throw VaultError(vaultErrno("cannot replace", path));
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// A new private file that must not exist yet.
void createPrivateFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // O_EXCL joins the existence check and the creation in one step, so a file that appears in
    // between is not overwritten. The open stands outside the try block: the cleanup below removes
    // only a file that this call created.
    const VaultFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
        throw VaultError(vaultErrno("cannot create", path));
    }
    try {
        writeAll(fd.get(), data, size, path);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

VaultKey loadVaultKey(const std::string& keyFile) {
    // The limit equals the key size, so a longer file is refused here and a shorter one by
    // fromBytes().
    std::vector<std::uint8_t> bytes = readPrivateFile(keyFile, VaultKey::kSize);
    VaultKey key = VaultKey::fromBytes(bytes.data(), bytes.size());
    // Wipes the intermediate buffer, as a vector frees its memory without clearing it.
    // OPENSSL_cleanse is not optimized away as a plain memset before a free may be.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

}  // namespace

// path_ is declared before keyFile_ and so initialized first; keyFileOf() must use the member,
// because the parameter has already been moved from.
SecureVault::SecureVault(std::string path, const Logger& logger, VaultAccess access)
    : path_(std::move(path)), keyFile_(keyFileOf(path_, access)) {
    setLogger(logger);
}

// Returns false in every case, so that callers can record, log and leave with a single return
// statement.
bool SecureVault::fail(const std::string& text) {
    message_ = text;
    getLogger().errorStream() << "Secure vault: " << text;
    return false;
}

bool SecureVault::read() {
    try {
        const VaultKey key = loadVaultKey(keyFile_);
        const std::vector<std::uint8_t> sealed = readPrivateFile(path_, kMaxVaultFileSize);
        // Assigned only after decryption and parsing have succeeded, so any failure before it
        // keeps the former tree.
        tree_ = openVault(sealed.data(), sealed.size(), key);
        message_.clear();
        return true;
    } catch (const VaultError& error) {
        return fail(error.what());
    } catch (const std::bad_alloc&) {
        return fail("out of memory reading " + path_);
    }
}

bool SecureVault::save() {
    try {
        // Needs the existing key file and never makes one; without it the save fails and the vault
        // file is not touched.
        const VaultKey key = loadVaultKey(keyFile_);
        // The tree is sealed completely before the file helper starts, so an error while sealing
        // leaves no temporary file behind.
        replacePrivateFile(path_, sealVault(tree_, key));
        message_.clear();
        return true;
    } catch (const VaultError& error) {
        return fail(error.what());
    } catch (const std::bad_alloc&) {
        return fail("out of memory saving " + path_);
    }
}

bool SecureVault::deriveKey(const std::string& label, std::size_t size, std::vector<std::uint8_t>& out) {
    // Cleared first, so every failure leaves it empty instead of holding bytes of an earlier call.
    out.clear();
    try {
        const VaultKey key = loadVaultKey(keyFile_);
        std::vector<std::uint8_t> derived(size);
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        std::size_t length = size;
        // The chain stops at the first step that fails, a null context included, and freeing a
        // null context does nothing. HKDF yields at most 255 hash blocks, with SHA-256 255 * 32 =
        // 8160 bytes, so a larger size ends in the failure branch.
        const bool ok = context != nullptr && EVP_PKEY_derive_init(context) == 1 &&
                        EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) == 1 &&
                        EVP_PKEY_CTX_set1_hkdf_key(context, key.data(), static_cast<int>(VaultKey::kSize)) == 1 &&
                        EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>(label.data()),
                                                    static_cast<int>(label.size())) == 1 &&
                        EVP_PKEY_derive(context, derived.data(), &length) == 1 && length == size;
        EVP_PKEY_CTX_free(context);
        if (!ok) {
            // A failed derivation may have left some key bytes in the buffer, so it is wiped
            // before it is freed.
            OPENSSL_cleanse(derived.data(), derived.size());
            return fail("cannot derive a key from " + keyFile_);
        }
        out = std::move(derived);
        message_.clear();
        return true;
    } catch (const VaultError& error) {
        return fail(error.what());
    }
}

bool SecureVault::createVault(const Logger& logger, const boost::property_tree::ptree& tree, const std::string& path,
                              const VaultAccess& access, std::string* message) {
    const std::string keyFile = keyFileOf(path, access);
    try {
        struct stat info {};
        // lstat() does not follow links, so even a dangling link counts as an existing vault.
        // Checking here refuses before a key file is made.
        if (::lstat(path.c_str(), &info) == 0) {
            throw VaultError(path + " exists already; not replaced");
        }
        const VaultKey key = VaultKey::generate();
        // Stands outside the inner try: if the key file exists already, this throws without
        // reaching the unlink below, which would delete the key of another vault.
        createPrivateFile(keyFile, key.data(), VaultKey::kSize);
        // From here on the key file is this call's own, so it is removed when sealing or writing
        // the vault fails; otherwise the leftover would make the next attempt refuse.
        try {
            const std::vector<std::uint8_t> sealed = sealVault(tree, key);
            createPrivateFile(path, sealed.data(), sealed.size());
        } catch (...) {
            ::unlink(keyFile.c_str());
            throw;
        }
        if (message != nullptr) {
            message->clear();
        }
        logger.infoStream() << "Secure vault: created " << path;
        return true;
    } catch (const VaultError& error) {
        logger.errorStream() << "Secure vault: " << error.what();
        if (message != nullptr) {
            *message = error.what();
        }
        return false;
    }
}

}  // namespace vault
}  // namespace varnello
