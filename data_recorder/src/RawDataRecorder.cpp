/*
 * Keeps one LogFileWriter per source, made on first request, and drives them together: start,
 * stop, rollover, compression and buffer time fan out to the map. Starting picks or reuses a
 * session folder, saves the settings there, starts the writers, then launches a thread that polls
 * free disk space. mutex_ guards the writers and folders and is recursive because public calls
 * nest; diskMutex_ guards the flags and limit the polling thread reads. Where both are held,
 * mutex_ is taken first. A session folder lasts across stop and start until a path change or
 * segmentRecording clears it.
 */
#include <data_recorder/RawDataRecorder.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>
#include <varnello_client/DeviceInfo.h>

#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

namespace fs = std::filesystem;

namespace {
// "Not read-only": read and write for owner and group (search on folders), nothing for others,
// as the copied settings may hold credentials.
constexpr fs::perms FOLDER_PERMISSIONS = fs::perms::owner_all | fs::perms::group_all;
constexpr fs::perms FILE_PERMISSIONS =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write;

// Replaces the whole permission set rather than adding bits, and only when it differs. Failures
// are dropped: the error code is not passed on, so a folder whose mode cannot be changed does not
// stop a recording.
void ensurePermissions(const fs::path& path, fs::perms wanted) {
    std::error_code error;
    const fs::perms current = fs::status(path, error).permissions();
    if (!error && current != wanted) {
        fs::permissions(path, wanted, fs::perm_options::replace, error);
    }
}

// "%Y-%m-%d_%H-%M-%S.mmm" of the UTC time now.
std::string timeName() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Keeps just the part below one second, e.g. 61,234 ms since the epoch gives 234 and the
    // suffix ".234"; the whole seconds are formatted by strftime.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(milliseconds));
    return text;
}
}  // namespace

RawDataRecorder::RawDataRecorder(ECompressionType compression, std::int32_t compressionLevel,
                                 const std::wstring& rootFolder, bool startAtOnce, RecordingMode mode)
    : LoggedComponent("RawDataRecorder"), compression_(compression), compressionLevel_(compressionLevel),
      rootFolder_(rootFolder), mode_(mode) {
    // Must precede startLogging: the polling thread ends as soon as it sees alive_ false.
    alive_ = true;
    if (startAtOnce) {
        startLogging();
    }
}

RawDataRecorder::RawDataRecorder() : RawDataRecorder(UNCOMPRESSED, -1, L"", true, CONTINUOUS) {}

RawDataRecorder::~RawDataRecorder() {
    {
        // The flag changes under diskMutex_ so that the polling thread cannot test it, miss the
        // notification and then sleep out its full wait.
        std::lock_guard<std::mutex> lock(diskMutex_);
        alive_ = false;
    }
    stopLogging(true);
    diskCondition_.notify_all();
    // When a recording was active, stopLogging has already joined the thread and joinable() is
    // false here.
    if (diskWatcher_ && diskWatcher_->joinable()) {
        diskWatcher_->join();
    }
}

bool RawDataRecorder::log(const std::string& source, const std::vector<char>& bytes, std::chrono::nanoseconds stamp) {
    return log(fromUtf8(source), bytes, stamp);
}

// Returns the source's existing writer or builds one from the current settings. Device info and
// sensor type are looked up only at creation, and a source without an entry gets nullptr or
// UNSPECIFIED_SENSOR.
std::shared_ptr<LogFileWriter> RawDataRecorder::getLogFileWriter(const std::wstring& source, std::uint64_t) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = writers_.find(source);
    if (found != writers_.end()) {
        return found->second;
    }
    const auto info = deviceInfo_.find(source);
    const auto type = sensorTypes.find(source);
    auto writer = std::make_shared<LogFileWriter>(
        sessionFolder_, source, info == deviceInfo_.end() ? nullptr : info->second, compression_, compressionLevel_,
        type == sensorTypes.end() ? UNSPECIFIED_SENSOR : type->second, active_.load());
    // The callbacks capture a raw this, so the recorder must be alive whenever the writer raises
    // them.
    writer->connectOverflow([this](const std::wstring& name) { overflowSignal_(name); });
    writer->connectStartLogging([this] { startSignal_(); });
    writer->connectStopLogging([this] { stopSignal_(); });
    // The writer received active_ in its constructor, before any callback was connected, so the
    // start of a writer that joins a running recording is announced here.
    if (active_) {
        startSignal_();
    }
    writer->setBufferTime(bufferTime_);
    // Brings a late writer level with the others. rolloverNumber_ already holds the next number,
    // hence the minus one; a nonzero time means at least one rollover has been counted, so the
    // subtraction cannot wrap.
    if (lastRolloverTime_ != 0) {
        writer->setNextRollover(rolloverNumber_ - 1, lastRolloverTime_);
    }
    writers_[source] = writer;
    return writer;
}

void RawDataRecorder::rolloverFileWriters(std::uint64_t stamp) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A stamp a little older than the last rollover (another source's clock) is no reason to roll
    // over; one a period or more before it is a clock step and starts a new file.
    const bool due = lastRolloverTime_ == 0 ||
                     (stamp > lastRolloverTime_ && stamp - lastRolloverTime_ > ROLLOVER_PERIOD) ||
                     (stamp < lastRolloverTime_ && lastRolloverTime_ - stamp > ROLLOVER_PERIOD);
    if (!due) {
        return;
    }
    for (auto& [source, writer] : writers_) {
        writer->setNextRollover(rolloverNumber_, stamp);
    }
    lastRolloverTime_ = stamp;
    ++rolloverNumber_;
}

// Drops all writers and resets the numbering, so the next getLogFileWriter call for a source
// builds a new one. Clearing sessionFolder_ makes the next createLogDir choose a fresh timed
// folder.
void RawDataRecorder::segmentRecording() {
    std::map<std::wstring, std::shared_ptr<LogFileWriter>> finished;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        finished.swap(writers_);
        rolloverNumber_ = 0;
        lastRolloverTime_ = 0;
        segmentPending_ = false;
        sessionFolder_.clear();
    }
    // The writers finish their files after the lock is released: a writer thread that is still
    // emitting its stop signal may have a slot that calls back into this recorder.
    finished.clear();
}

void RawDataRecorder::startLogging() {
    logger.debugStream() << "Starting logging";
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (active_) {
        return;
    }
    // Both calls lock diskMutex_ themselves, so it must not be held here. A limit of zero or less
    // skips the check.
    if (getMinimumRecordingDiskSpace() > 0 && lowOnDisk()) {
        logger.errorStream() << "Cannot Record: Out of disk space.";
        notifyOutOfDisk();
        return;
    }
    // Has to come before the writers, which are handed sessionFolder_. If it throws, active_ is
    // still false and no thread has been created.
    createLogDir();
    for (auto& [source, writer] : writers_) {
        writer->setLogSessionPath(sessionFolder_);
        writer->startLogging();
    }
    {
        std::lock_guard<std::mutex> diskLock(diskMutex_);
        active_ = true;
        if (minimumDiskSpace_ > 0) {
            // Assigning over a joinable std::thread would terminate the process; stopLogging joins
            // the previous one before a new start can get here.
            diskWatcher_ = std::make_unique<std::thread>([this] { checkRecordingDiskSpace(); });
        }
    }
}

void RawDataRecorder::createLogDir() {
    for (;;) {
        // An empty sessionFolder_ means a new folder named by time under the root; otherwise the
        // given folder is used, even if it already exists.
        const bool timed = sessionFolder_.empty();
        const fs::path folder = timed ? detail::toPath(rootFolder_) / timeName() : detail::toPath(sessionFolder_);
        std::error_code error;
        const bool created = fs::create_directories(folder, error);
        if (error) {
            throw std::runtime_error("Failed to create recording directory [" + error.message() + "]");
        }
        if (created) {
            // create_directories applies the process umask, so the mode is set explicitly. Only
            // the last folder of the path is adjusted, not parents created along the way.
            ensurePermissions(folder, FOLDER_PERMISSIONS);
        } else if (timed) {
            // Another recording took this name in the same millisecond.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        logger.debugStream() << "Created new yrec directory: " << folder.string();
        sessionFolder_ = detail::fromPath(folder);
        break;
    }
    if (settings_) {
        writeSettingsFile();
    }
}

void RawDataRecorder::writeSettings(const std::shared_ptr<SettingsManager>& settings) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Kept so that createLogDir can save the settings again into each later session folder.
    settings_ = settings;
    if (!sessionFolder_.empty()) {
        writeSettingsFile();
    }
}

void RawDataRecorder::writeSettingsFile() {
    if (sessionFolder_.empty() || !settings_) {
        throw std::runtime_error("Failed to copy settings file into data recorder directory");
    }
    const fs::path folder = detail::toPath(sessionFolder_);
    ensurePermissions(folder, FOLDER_PERMISSIONS);
    const fs::path file = folder / "settings.xml";
    // A failed save is only logged, so recording goes on without the settings copy; a missing
    // folder or settings object throws instead.
    if (!settings_->saveXML(file.string())) {
        logger.warnStream() << "Failed to save settings into " << file.string() << ": " << settings_->getLastError();
        return;
    }
    ensurePermissions(file, FILE_PERMISSIONS);
}

void RawDataRecorder::stopLogging(bool useBufferTime) {
    logger.debugStream() << "Stop logging";
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!active_) {
        return;
    }
    {
        // Released again before the join below, because the polling thread needs diskMutex_ to
        // wake from its wait. Changing active_ under it prevents a lost notification.
        std::lock_guard<std::mutex> diskLock(diskMutex_);
        active_ = false;
    }
    for (auto& [source, writer] : writers_) {
        writer->stopLogging(useBufferTime);
    }
    if (mode_ == SEGMENT_ON_STOP) {
        segmentPending_ = true;
    }
    diskCondition_.notify_all();
    if (diskWatcher_ && diskWatcher_->joinable()) {
        diskWatcher_->join();
    }
}

bool RawDataRecorder::lowOnDisk() const {
    std::lock_guard<std::mutex> lock(diskMutex_);
    return lowOnDiskUnlocked();
}

// The caller must hold diskMutex_, which is not recursive; lowOnDisk is the locking variant. A
// missing root or a failed query counts as not low, and free space exactly equal to the limit
// counts as low.
bool RawDataRecorder::lowOnDiskUnlocked() const {
    std::error_code error;
    const fs::path root = detail::toPath(rootFolder_);
    if (!fs::exists(root, error)) {
        return false;
    }
    const fs::space_info space = fs::space(root, error);
    return !error && space.available <= static_cast<std::uintmax_t>(minimumDiskSpace_);
}

void RawDataRecorder::notifyOutOfDisk() {
    // An exception leaving the polling thread would terminate the process, so everything is caught
    // here.
    try {
        outOfDiskNotifier_.slot(nullptr);
    } catch (const std::exception& failure) {
        logger.errorStream() << "Out-of-disk notification failed: " << failure.what();
    } catch (...) {
        logger.errorStream() << "Out-of-disk notification failed";
    }
}

void RawDataRecorder::checkRecordingDiskSpace() {
    for (;;) {
        bool low = false;
        {
            std::unique_lock<std::mutex> lock(diskMutex_);
            // Wakes after 30 seconds or as soon as recording stops, so the first check comes 30
            // seconds after the start. While space stays low the notice repeats each round; this
            // loop does not stop the recording.
            diskCondition_.wait_for(lock, std::chrono::seconds(30), [this] { return !alive_ || !active_; });
            if (!alive_ || !active_) {
                return;
            }
            low = lowOnDiskUnlocked();
        }
        // Notifies after diskMutex_ is released, since a slot that calls
        // getMinimumRecordingDiskSpace would otherwise lock it twice on one thread.
        if (low) {
            logger.errorStream() << "Cannot Record: Out of disk space.";
            notifyOutOfDisk();
        }
    }
}

void RawDataRecorder::setBufferTime(std::chrono::nanoseconds bufferTime) {
    logger.debugStream() << "Setting buffer time to " << bufferTime.count();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bufferTime_ = static_cast<std::uint64_t>(bufferTime.count());
    for (auto& [source, writer] : writers_) {
        writer->setBufferTime(bufferTime_);
    }
}

void RawDataRecorder::setCompressionLevel(std::int32_t level) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    compressionLevel_ = level;
    // The level alone decides the type: 0 and -1 give UNCOMPRESSED, 1 and above GZIP, overriding
    // what the constructor was given.
    compression_ = level > 0 ? GZIP : UNCOMPRESSED;
    for (auto& [source, writer] : writers_) {
        writer->setCompression(compression_, compressionLevel_);
    }
}

void RawDataRecorder::setLidarInfo(const std::wstring& source,
                                   const std::shared_ptr<varnello::client::DeviceInfo>& info) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A null pointer is stored too, replacing earlier info. Only writers created afterwards pick
    // up the entry.
    deviceInfo_[source] = info;
    if (info) {
        logger.debugStream() << "Sensor driver used for recording " << info->property("driver");
    } else {
        logger.errorStream() << "No sensor device info provided!";
    }
}

void RawDataRecorder::setPath(const std::string& sessionFolder) { setPath(fromUtf8(sessionFolder)); }

void RawDataRecorder::setPath(const std::wstring& sessionFolder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sessionFolder == sessionFolder_) {
        return;
    }
    const bool wasActive = active_;
    // Stopping first joins the polling thread, which reads rootFolder_ without mutex_, before that
    // string changes.
    stopLogging(true);
    sessionFolder_ = sessionFolder;
    rootFolder_.clear();
    if (wasActive) {
        startLogging();
    }
}

void RawDataRecorder::setPathPrefix(const std::string& rootFolder) { setPathPrefix(fromUtf8(rootFolder)); }

void RawDataRecorder::setPathPrefix(const std::wstring& rootFolder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (detail::toPath(rootFolder) == detail::toPath(rootFolder_)) {
        return;
    }
    const bool wasActive = active_;
    stopLogging(true);
    // Without this, createLogDir would keep using the old session folder and ignore the new root.
    sessionFolder_.clear();
    rootFolder_ = rootFolder;
    if (wasActive) {
        startLogging();
    }
}

void RawDataRecorder::setMinimumRecordingDiskSpace(std::int32_t bytes) {
    std::lock_guard<std::mutex> lock(diskMutex_);
    minimumDiskSpace_ = bytes;
}

std::int32_t RawDataRecorder::getMinimumRecordingDiskSpace() const {
    std::lock_guard<std::mutex> lock(diskMutex_);
    return minimumDiskSpace_;
}

boost::signals2::connection
RawDataRecorder::connectOutOfDiskSpace(const sync::AsyncModule<void*>::Output::slot_type& slot) {
    return outOfDiskNotifier_.signal().connect(slot);
}

ytl::Connection RawDataRecorder::connectOverflow(const std::function<void(const std::wstring&)>& callback) {
    return overflowSignal_.connect(callback);
}

ytl::Connection RawDataRecorder::connectStartLogging(const std::function<void()>& callback) {
    return startSignal_.connect(callback);
}

ytl::Connection RawDataRecorder::connectStopLogging(const std::function<void()>& callback) {
    return stopSignal_.connect(callback);
}

bool RawDataRecorder::isLogging() const { return isWriting(); }

// Asks the writers instead of reading active_, so it is false during a recording that has no
// writers yet.
bool RawDataRecorder::isWriting() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& [source, writer] : writers_) {
        if (writer->isLogging()) {
            return true;
        }
    }
    return false;
}

// Returning a shared_ptr keeps the writer alive for the size getters, which use it after mutex_ is
// released, even if segmentRecording drops it meanwhile. Unknown sources give nullptr, which the
// getters report as 0.
std::shared_ptr<LogFileWriter> RawDataRecorder::findWriter(const std::wstring& source) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = writers_.find(source);
    return found == writers_.end() ? nullptr : found->second;
}

std::uint64_t RawDataRecorder::getBytesReceived(const std::wstring& source) const {
    const auto writer = findWriter(source);
    return writer ? writer->getBytesReceived() : 0;
}

std::uint64_t RawDataRecorder::getCurrentFileSize(const std::wstring& source) const {
    const auto writer = findWriter(source);
    return writer ? writer->getCurrentFileSize() : 0;
}

std::uint64_t RawDataRecorder::getTotalFileSize(const std::wstring& source) const {
    const auto writer = findWriter(source);
    return writer ? writer->getTotalFileSize() : 0;
}

std::chrono::nanoseconds RawDataRecorder::getTimestamp() {
    // Rounds down to 100 ns steps before converting back: 1,234,567 ns becomes 12,345 ticks and
    // returns as 1,234,500 ns.
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::chrono::duration_cast<std::chrono::nanoseconds>(ticks);
}

}  // namespace data_recorder
}  // namespace varnello
