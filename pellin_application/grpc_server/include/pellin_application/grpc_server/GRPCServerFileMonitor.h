#pragma once

// The process-wide lock table of file transfers: a transfer locks a file name of a file type for
// its duration; the system's own files can never be locked as general files. Its cache cleaner
// removes zipped transfer copies left in the recordings folder (at once, then every hour).
// Threading: every operation may run on any thread (one mutex guards the table and the last error);
// the cleaner runs on its own thread, which the destructor wakes and joins.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

/// The transferred file's kind; the numbers are those of the service's FileType.
enum FileKind : int {
    CALIBRATION_FILE_KIND = 0,
    TAZMEL_SETTINGS_FILE_KIND = 1,
    LOG_FILE_KIND = 2,
    RECORDING_YREC_FILE_KIND = 3,
    USER_ACTIVITY_LOG_KIND = 4,
    GENERAL_FILE_KIND = 5,
    ZONE_VIOLATION_LOG_KIND = 6,
};

class GRPCServerFileMonitor : public LoggedComponent {
public:
    /// The names reserved per type: for GENERAL_FILE the server's logging properties, log and state file.
    static const std::map<int, std::unordered_set<std::string>> ReservedFileNames;

    /// The process-wide monitor, cleaning the root folder's "datasets"; made on the first call.
    static GRPCServerFileMonitor& getInstance();

    /// A monitor that cleans `datasetsFolder` (tests make their own); starts its cleaner.
    explicit GRPCServerFileMonitor(std::string datasetsFolder);
    ~GRPCServerFileMonitor() override;
    GRPCServerFileMonitor(const GRPCServerFileMonitor&) = delete;
    GRPCServerFileMonitor& operator=(const GRPCServerFileMonitor&) = delete;

    /// True when `owner` now holds the name; false with the reason in getLastError otherwise.
    bool tryLockFile(int type, const std::string& name, std::uint64_t owner);
    /// Releases the lock when `owner` holds it; otherwise nothing.
    void unlockFile(int type, const std::string& name, std::uint64_t owner);
    bool isLocked(int type, const std::string& name) const;
    std::string getLastError() const;

    /// One cleaning pass now, on the caller's thread (the cleaner runs the same pass).
    void cleanOnce();

private:
    void cleanerLoop();

    std::map<int, std::map<std::string, std::uint64_t>> fileLocks_;
    mutable std::mutex fileLocksMutex_;
    std::string lastError_;
    std::string datasetsFolder_;
    std::mutex cleanerMutex_;
    std::condition_variable cleanerCondition_;
    std::atomic<bool> running_{true};
    std::thread cleanerThread_;  // last: started once everything it uses exists
};

/// Whether `name` is unsafe as a general file's name (a path of the root folder): empty, "/" or
/// "\" alone, or holding a ".." component between separators.
bool isUnsafeGeneralFileName(const std::string& name);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
