/*
 * Keeps a table of file names in use, by kind and owner, and deletes unlocked zip files from the
 * datasets folder in the background. Callers lock a name before using the file and unlock it with
 * the same owner value. The cleaner thread consults the same table under the same mutex, so a lock
 * also protects a cached file from deletion. A second mutex serves only to pace and stop that
 * thread.
 */
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds CLEANING_PERIOD{3600};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const std::map<int, std::unordered_set<std::string>> GRPCServerFileMonitor::ReservedFileNames = {
    {GENERAL_FILE_KIND,
     {pellin_constants::LOGGING_PROPERTIES_FILE, toUtf8(pellin_constants::SERVER_LOG_FILE),
      toUtf8(pellin_constants::SERVER_STATE_FILE)}},
};

// Rejects empty names, a lone separator and names with ".." as a whole path part, split at both
// slash kinds. "a/../b" is refused at its second part, while "a..b" passes because its only part
// is longer than two characters.
bool isUnsafeGeneralFileName(const std::string& name) {
    if (name.empty() || name == "/" || name == "\\") {
        return true;
    }
    std::size_t begin = 0;
    while (begin <= name.size()) {
        const std::size_t end = name.find_first_of("/\\", begin);
        const std::size_t stop = end == std::string::npos ? name.size() : end;
        if (name.compare(begin, stop - begin, "..") == 0 && stop - begin == 2) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        begin = end + 1;
    }
    return false;
}

// The static local is built on first use, exactly once even with concurrent callers, and that
// first call also starts the cleaner thread.
GRPCServerFileMonitor& GRPCServerFileMonitor::getInstance() {
    static GRPCServerFileMonitor monitor(toUtf8(pellinServerRootPathLog() + pellin_constants::DATASETS_FOLDER));
    return monitor;
}

GRPCServerFileMonitor::GRPCServerFileMonitor(std::string datasetsFolder)
    : LoggedComponent("GrpcServer"), datasetsFolder_(std::move(datasetsFolder)) {
    setLogger(logger.getSubLogger("GRPCServerFileMonitor"));
    // Started once the logger is set: the first pass logs at once.
    cleanerThread_ = std::thread([this] { cleanerLoop(); });
}

GRPCServerFileMonitor::~GRPCServerFileMonitor() {
    logger.traceStream() << "Stopping GRPCServerFileMonitor...";
    {
        std::lock_guard<std::mutex> lock(cleanerMutex_);
        // Changed under the mutex so that the cleaner cannot test the flag, miss the notify and
        // then sleep a whole period while the join below waits for it.
        running_.store(false);
    }
    cleanerCondition_.notify_all();
    cleanerThread_.join();
}

// Locks are not counted: an owner that takes the same name twice succeeds both times, yet one
// unlockFile frees it. A refusal leaves its reason in lastError_, which a later success does not
// clear.
bool GRPCServerFileMonitor::tryLockFile(int type, const std::string& name, std::uint64_t owner) {
    std::lock_guard<std::mutex> lock(fileLocksMutex_);
    const auto reserved = ReservedFileNames.find(type);
    if ((reserved != ReservedFileNames.end() && reserved->second.count(name) != 0) ||
        (type == GENERAL_FILE_KIND && isUnsafeGeneralFileName(name))) {
        lastError_ = "Can't use system reserved file name: " + name;
        return false;
    }
    auto& locks = fileLocks_[type];
    const auto held = locks.find(name);
    if (held == locks.end() || held->second == owner) {
        locks[name] = owner;
        return true;
    }
    lastError_ = "The file is alreay occupied by other threads:" + name;
    return false;
}

void GRPCServerFileMonitor::unlockFile(int type, const std::string& name, std::uint64_t owner) {
    std::lock_guard<std::mutex> lock(fileLocksMutex_);
    const auto locks = fileLocks_.find(type);
    if (locks == fileLocks_.end()) {
        return;
    }
    const auto held = locks->second.find(name);
    // Only the owner on record can free the name; a late unlock from another owner leaves the
    // current lock in place.
    if (held != locks->second.end() && held->second == owner) {
        locks->second.erase(held);
    }
}

bool GRPCServerFileMonitor::isLocked(int type, const std::string& name) const {
    std::lock_guard<std::mutex> lock(fileLocksMutex_);
    const auto locks = fileLocks_.find(type);
    return locks != fileLocks_.end() && locks->second.count(name) != 0;
}

std::string GRPCServerFileMonitor::getLastError() const {
    std::lock_guard<std::mutex> lock(fileLocksMutex_);
    return lastError_;
}

// One pass over the folder itself, without subfolders. An exception, such as a failed removal,
// ends the pass with a warning; remaining files wait for the next one.
void GRPCServerFileMonitor::cleanOnce() {
    try {
        std::error_code error;
        // The error-code form does not throw, so a missing folder ends the pass quietly.
        if (!fs::is_directory(datasetsFolder_, error)) {
            return;
        }
        bool announced = false;
        for (const fs::directory_entry& entry : fs::directory_iterator(datasetsFolder_)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || !endsWith(name, toUtf8(pellin_constants::ZIP_SUFFIX))) {
                continue;
            }
            if (!announced) {
                logger.traceStream() << "gRPC: found some cached files. Cleaning up...";
                announced = true;
            }
            // Held from the look-up through the removal, so tryLockFile cannot grant the name in
            // between. Taking it per file lets other callers in during a long pass.
            std::lock_guard<std::mutex> lock(fileLocksMutex_);
            const auto locks = fileLocks_.find(RECORDING_YREC_FILE_KIND);
            // The look-up uses the bare file name, so a lock protects a file here only if it was
            // taken under this kind and without a folder part.
            if (locks == fileLocks_.end() || locks->second.count(name) == 0) {
                fs::remove(entry.path());
            }
        }
    } catch (const std::exception& e) {
        logger.warnStream() << e.what();
    }
}

// The first pass runs at once, later ones an hour after the previous pass ended. The mutex is
// released while cleaning so that the destructor can clear running_ during a pass; the loop then
// ends without another wait period.
void GRPCServerFileMonitor::cleanerLoop() {
    std::unique_lock<std::mutex> lock(cleanerMutex_);
    while (running_.load()) {
        lock.unlock();
        cleanOnce();
        lock.lock();
        cleanerCondition_.wait_for(lock, CLEANING_PERIOD, [this] { return !running_.load(); });
    }
    logger.traceStream() << "Stopped Cache cleaner";
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
