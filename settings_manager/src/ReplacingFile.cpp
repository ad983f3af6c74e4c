/*
 * Writes new contents into a temporary file and renames it over the target, so that a failure
 * leaves the old file in place. Callers fill the stream, then call close and, only if that
 * succeeded, replaceTarget; the destructor deletes a temporary file that was not renamed.
 */
#include <settings_manager/ReplacingFile.h>

#include <atomic>
#include <system_error>

#include <unistd.h>

namespace varnello {
namespace settings_files {

namespace fs = std::filesystem;

namespace {

// A symbolic link is kept: the file it points to is the one replaced.
fs::path resolvedTarget(const std::string& target) {
    std::error_code error;
    fs::path path(target);
    if (fs::is_symlink(path, error)) {
        fs::path resolved = fs::weakly_canonical(path, error);
        if (!error) {
            return resolved;
        }
    }
    return path;
}

// Same folder, so the rename stays within one file system; process id and counter keep names
// apart, as in "a.xml.tmp.4711.0".
fs::path temporaryBeside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path temporary = target;
    temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    return temporary;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target)
    : target_(resolvedTarget(target)), temporary_(temporaryBeside(target_)) {
    if (target.empty()) {
        return;
    }
    std::error_code error;
    if (fs::is_directory(target_, error)) {
        return;  // never replace a folder by a file
    }
    stream_.open(temporary_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (stream_.is_open()) {
        // The rename brings the temporary file's mode along, so the old file's mode is copied onto
        // it first.
        const fs::file_status old = fs::status(target_, error);
        if (!error && fs::exists(old)) {
            fs::permissions(temporary_, old.permissions(), fs::perm_options::replace, error);
        }
    }
}

ReplacingFile::~ReplacingFile() {
    if (stream_.is_open()) {
        stream_.close();
    }
    if (!committed_) {
        std::error_code error;
        fs::remove(temporary_, error);
    }
}

bool ReplacingFile::setPermissions(fs::perms permissions) {
    std::error_code error;
    fs::permissions(temporary_, permissions, fs::perm_options::replace, error);
    return !error;
}

bool ReplacingFile::close() {
    // Flushed before testing, so that a full disk shows here and not after the replacement.
    stream_.flush();
    const bool good = stream_.good();
    stream_.close();
    return good && !stream_.fail();
}

bool ReplacingFile::replaceTarget() {
    std::error_code error;
    fs::rename(temporary_, target_, error);
    committed_ = !error;
    return committed_;
}

}  // namespace settings_files
}  // namespace varnello
