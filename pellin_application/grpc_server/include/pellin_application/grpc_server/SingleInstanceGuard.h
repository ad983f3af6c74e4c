#pragma once

// The single-instance guard: an exclusive advisory lock (flock) on "pellin.server.lock" in the
// server's root folder, so that a second server, console or service, does not start beside the
// first. The lock goes with its file descriptor: released by release(), by the destructor or by
// the end of the process, whatever way it ends.
//
// Threading: one thread at a time (the start-up thread, before other server threads exist).
// Failure mode: take() reports a result code and leaves the reason in lastError().

#include <string>

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The lock file's name in the root folder.
inline constexpr char SINGLE_INSTANCE_LOCK_FILE[] = "pellin.server.lock";

/// The guard's results.
enum GuardResult : int {
    GUARD_UNAVAILABLE = 0,  ///< the lock file cannot be made or opened safely: no guard
    GUARD_TAKEN = 1,        ///< this process holds the lock
    GUARD_HELD = 2,         ///< another process holds it
};

class SingleInstanceGuard {
public:
    SingleInstanceGuard() = default;
    /// Closes the lock file, which releases a lock held.
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    /// Creates `rootFolder` with its parents (mode 0750) when missing, opens the lock file in it
    /// (created 0644; a symbolic link, a file that is no regular file or a folder writable by
    /// everybody is refused) and tries the exclusive lock without waiting.
    GuardResult take(const std::string& rootFolder);
    /// Unlocks and closes; nothing when no file is open.
    void release();
    /// Closes without unlocking (the lock was not taken by this process).
    void close();

    const std::string& lockPath() const { return lockPath_; }
    /// The reason of the last GUARD_UNAVAILABLE.
    const std::string& lastError() const { return lastError_; }

private:
    GuardResult unavailable(const std::string& reason);

    int fd_ = -1;
    std::string lockPath_;
    std::string lastError_;
};

/// Creates the folder and its missing parents, each with `mode` (the umask still applies); an
/// existing folder is left as it is. False with the reason in `error` when a part cannot be made.
bool createFolders(const std::string& folder, unsigned mode, std::string& error);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
