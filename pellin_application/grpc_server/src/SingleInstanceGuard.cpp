/*
 * Lets one process at a time own a root folder by holding an exclusive flock on a lock file inside
 * it. take() creates the folder path, checks the folder and the opened file, then tries for the
 * lock without waiting. The lock is tied to the open descriptor in fd_, so that descriptor has to
 * stay open for as long as the guard is needed. A failed attempt leaves its reason in lastError_
 * and no descriptor behind.
 */
#include <pellin_application/grpc_server/SingleInstanceGuard.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

constexpr mode_t ROOT_FOLDER_MODE = 0750;
constexpr mode_t LOCK_FILE_MODE = 0644;

std::string systemText(int code) { return std::strerror(code); }

}  // namespace

// Creates each missing level in turn: "/a/b/" tries /a and then /a/b. The mode applies just to
// folders made here, less the umask; existing ones keep theirs.
bool createFolders(const std::string& folder, unsigned mode, std::string& error) {
    namespace fs = std::filesystem;
    fs::path target = fs::path(folder).lexically_normal();
    if (target.has_filename() == false && target.has_parent_path()) {
        target = target.parent_path();  // a trailing separator
    }
    fs::path partial;
    for (const fs::path& part : target) {
        partial /= part;
        if (partial == partial.root_path()) {
            continue;
        }
        if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) == 0) {
            continue;
        }
        // Saved before stat(), which may overwrite errno. EEXIST alone is not enough to go on, as
        // a plain file of that name gives it too.
        const int code = errno;
        struct stat info {};
        if (code == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            continue;
        }
        error = "cannot create " + partial.string() + ": " + systemText(code);
        return false;
    }
    return true;
}

SingleInstanceGuard::~SingleInstanceGuard() { close(); }

GuardResult SingleInstanceGuard::unavailable(const std::string& reason) {
    lastError_ = reason;
    close();
    return GUARD_UNAVAILABLE;
}

GuardResult SingleInstanceGuard::take(const std::string& rootFolder) {
    close();
    std::string folder = rootFolder.empty() ? std::string("./") : rootFolder;
    if (folder.back() != '/') {
        folder += '/';
    }
    lockPath_ = folder + SINGLE_INSTANCE_LOCK_FILE;
    lastError_.clear();

    std::string error;
    if (!createFolders(folder, ROOT_FOLDER_MODE, error)) {
        return unavailable(error);
    }
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        return unavailable(systemText(errno));
    }
    // Anybody could swap the lock file in such a folder, so the guard would guard nothing.
    if ((folderInfo.st_mode & S_IWOTH) != 0) {
        return unavailable("the folder " + folder + " is writable by everybody");
    }
    // O_NOFOLLOW refuses a symbolic link as the lock file, and O_CLOEXEC keeps a program started
    // with exec from inheriting the descriptor and so prolonging the lock.
    fd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, LOCK_FILE_MODE);
    if (fd_ < 0) {
        return unavailable(systemText(errno));
    }
    struct stat fileInfo {};
    if (::fstat(fd_, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode)) {
        return unavailable("not a regular file");
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return GUARD_TAKEN;
    }
    const int code = errno;
    if (code == EWOULDBLOCK) {
        // fd_ stays open here although the lock belongs to another holder; the caller drops it
        // with close().
        return GUARD_HELD;
    }
    return unavailable(systemText(code));
}

void SingleInstanceGuard::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
    }
    close();
}

void SingleInstanceGuard::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
