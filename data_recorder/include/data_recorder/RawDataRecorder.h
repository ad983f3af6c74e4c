#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <sync/AsyncModule.h>
#include <ytl/Signal.h>

#include <data_recorder/LogFileWriter.h>
#include <data_recorder/RecordingTypes.h>

namespace varnello {
class SettingsManager;

namespace client {
class DeviceInfo;
}

namespace data_recorder {

/// Records the raw packets of every sensor source: one LogFileWriter per source, created with the
/// source's first packet, all files of a recording in one time-named session folder under the root
/// folder, all writers rolled over together every 300 s, the settings copied into each session
/// folder, and the free disk space watched while recording.
///
/// Threading: packets and source details come from the sensor threads, control calls from any
/// thread; the recursive recorder lock guards everything but the disk watch, which has its own
/// lock (taken inside the recorder lock, never the other way). The start signal fires on the
/// starting (or first-packet) thread under the recorder lock; the stop signal on the stopping thread
/// or, after a tail, on the writer's thread; the out-of-disk slots on the notifier's own thread.
/// Failure: `startLogging` throws std::runtime_error when the session folder cannot be created;
/// `log` returns false for a source whose writer stopped after a write error.
class RawDataRecorder : public LoggedComponent {
public:
    enum RecordingMode : std::int32_t {
        SEGMENT_ON_STOP = 0,  // a stop ends the recording; the next start makes a new session folder
        CONTINUOUS = 1        // a stop pauses; writers, files and folder stay
    };

    static constexpr std::uint64_t ROLLOVER_PERIOD = 300ULL * 1'000'000'000ULL;

    RawDataRecorder(ECompressionType compression, std::int32_t compressionLevel, const std::wstring& rootFolder,
                    bool startAtOnce, RecordingMode mode);
    RawDataRecorder();
    ~RawDataRecorder() override;

    RawDataRecorder(const RawDataRecorder&) = delete;
    RawDataRecorder& operator=(const RawDataRecorder&) = delete;

    /// Records one packet of the source (time stamp: nanoseconds since 1970-01-01 UTC).
    template <typename Duration>
    bool log(const std::wstring& source, const std::vector<char>& bytes, Duration stamp) {
        return log(source, bytes.data(), bytes.size(), stamp);
    }
    /// The same for size bytes at data (copied once, into the writer's queue).
    template <typename Duration>
    bool log(const std::wstring& source, const char* data, std::size_t size, Duration stamp) {
        const auto nanoseconds =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(stamp).count());
        if (segmentPending_ && !isWriting()) {
            segmentRecording();
        }
        rolloverFileWriters(nanoseconds);
        return getLogFileWriter(source, nanoseconds)->log(nanoseconds, data, size);
    }
    bool log(const std::string& source, const std::vector<char>& bytes, std::chrono::nanoseconds stamp);

    void startLogging();
    void stopLogging(bool useBufferTime);

    void setBufferTime(std::chrono::nanoseconds bufferTime);
    void setCompressionLevel(std::int32_t level);
    void setLidarInfo(const std::wstring& source, const std::shared_ptr<varnello::client::DeviceInfo>& info);
    template <typename Name>
    void setType(const Name& source, ESensorType type) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        sensorTypes[std::wstring(source)] = type;
    }
    void writeSettings(const std::shared_ptr<SettingsManager>& settings);
    void setPath(const std::string& sessionFolder);
    void setPath(const std::wstring& sessionFolder);
    const std::wstring& path() const { return sessionFolder_; }
    void setPathPrefix(const std::string& rootFolder);
    void setPathPrefix(const std::wstring& rootFolder);
    const std::wstring& pathPrefix() const { return rootFolder_; }
    void setMinimumRecordingDiskSpace(std::int32_t bytes);
    std::int32_t getMinimumRecordingDiskSpace() const;

    /// The slot runs on the notifier's thread with a null pointer for each out-of-disk report. The
    /// recorder is shared: a subscriber that ends before it disconnects through the result.
    boost::signals2::connection connectOutOfDiskSpace(const sync::AsyncModule<void*>::Output::slot_type& slot);
    ytl::Connection connectOverflow(const std::function<void(const std::wstring&)>& callback);
    ytl::Connection connectStartLogging(const std::function<void()>& callback);
    ytl::Connection connectStopLogging(const std::function<void()>& callback);

    bool isActiveLogging() const { return active_; }
    /// True while at least one writer is logging, a post-stop tail included.
    bool isLogging() const;
    bool isWriting() const;
    std::uint64_t getBytesReceived(const std::wstring& source) const;
    std::uint64_t getCurrentFileSize(const std::wstring& source) const;
    std::uint64_t getTotalFileSize(const std::wstring& source) const;

    /// The system clock in nanoseconds since 1970-01-01 UTC, in whole 100 ns steps.
    static std::chrono::nanoseconds getTimestamp();

    /// The sensor type of each source, handed to the source's writer when it is created.
    std::map<std::wstring, ESensorType> sensorTypes;

private:
    std::shared_ptr<LogFileWriter> getLogFileWriter(const std::wstring& source, std::uint64_t stamp);
    void rolloverFileWriters(std::uint64_t stamp);
    void segmentRecording();
    void createLogDir();
    void writeSettingsFile();
    void checkRecordingDiskSpace();
    bool lowOnDisk() const;
    bool lowOnDiskUnlocked() const;
    void notifyOutOfDisk();
    std::shared_ptr<LogFileWriter> findWriter(const std::wstring& source) const;

    std::wstring sessionFolder_;
    ECompressionType compression_;
    std::int32_t compressionLevel_;
    std::map<std::wstring, std::shared_ptr<varnello::client::DeviceInfo>> deviceInfo_;
    std::map<std::wstring, std::shared_ptr<LogFileWriter>> writers_;
    std::wstring rootFolder_;
    std::int32_t rolloverNumber_ = 0;
    mutable std::recursive_mutex mutex_;
    std::uint64_t lastRolloverTime_ = 0;
    std::atomic<bool> alive_{false};
    std::atomic<bool> active_{false};
    std::shared_ptr<SettingsManager> settings_;
    std::uint64_t bufferTime_ = 0;
    ytl::Signal<const std::wstring&> overflowSignal_;
    ytl::Signal<> startSignal_;
    ytl::Signal<> stopSignal_;
    sync::AsyncModule<void*> outOfDiskNotifier_{2};
    RecordingMode mode_;
    std::atomic<bool> segmentPending_{false};
    mutable std::mutex diskMutex_;
    std::condition_variable diskCondition_;
    std::unique_ptr<std::thread> diskWatcher_;
    std::int32_t minimumDiskSpace_ = 0;
};

}  // namespace data_recorder
}  // namespace varnello
