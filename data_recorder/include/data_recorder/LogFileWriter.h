#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Signal.h>

#include <data_recorder/RecordingTypes.h>

// Generated protobuf stays in the sources: the packet type is only named here.
namespace varnello {
namespace io {
class RawDataPacket;
}  // namespace io
}  // namespace varnello

namespace varnello {
namespace client {
class DeviceInfo;
}

namespace data_recorder {

class IComposer;

/// Records the packets of one sensor source into numbered recording files, with an index file
/// beside each when it ends. Its bounded queue doubles as the pre-trigger buffer while logging is
/// off; its own thread writes the queued packets, opens the files at the scheduled rollovers and
/// writes their headers.
///
/// Threading: `log` comes from the packet-delivering threads, the control calls from the
/// recorder's callers; the writer thread holds the queue lock for the whole of a record write, so
/// `log` waits while a record is written. The overflow signal fires on the thread of the `log`
/// that dropped a packet, after the queue lock is released; the start signal and an immediate stop
/// signal fire on the caller's thread, a delayed stop signal on the writer thread.
///
/// Failure: a record that cannot be written (a file that does not open, a write or encoder error)
/// stops the writer for good, without index files (a reader rebuilds them); `log` then returns false.
class LogFileWriter : public LoggedComponent {
public:
    /// A rollover: the file with this number begins with the first packet at or after the due time.
    struct RolloverInfo {
        int fileNumber = 0;
        std::uint64_t dueTime = 0;  // nanoseconds since 1970-01-01 UTC
    };

    LogFileWriter(const std::wstring& sessionPath, const std::wstring& sourceName,
                  std::shared_ptr<varnello::client::DeviceInfo> deviceInfo, ECompressionType compression,
                  int compressionLevel, ESensorType sensorType, bool start);
    LogFileWriter(const std::wstring& sessionPath, const std::wstring& sourceName, ECompressionType compression,
                  int compressionLevel, ESensorType sensorType, bool start);
    /// Writes what is queued up to the newest packet when logging, then the index files.
    ~LogFileWriter() override;

    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    /// Queues one packet (time in nanoseconds); false only once the writer has stopped for good.
    bool log(const std::pair<std::uint64_t, std::vector<char>>& packet);
    /// The same for size bytes at data, copied once (into the queued record).
    bool log(std::uint64_t timestamp, const char* data, std::size_t size);
    void startLogging();
    /// Stops at once (false) or once the buffer time past the newest packet has been written (true).
    void stopLogging(bool useBufferTime);
    bool isLogging() const { return logging_; }

    void setBufferTime(std::uint64_t nanoseconds);
    void setCompression(ECompressionType compression, int level);
    void setLogSessionPath(const std::string& path);
    void setLogSessionPath(const std::wstring& path);
    void setMaxQueueSize(unsigned size);
    void setNextRollover(int fileNumber, std::uint64_t dueTime);

    /// The files opened so far, a copy: the writer thread adds to the list as it opens files. Any
    /// thread.
    std::vector<std::wstring> getFilenames() const;
    std::uint64_t getBytesReceived() const { return bytesReceived_; }
    std::uint64_t getCurrentFileSize() const { return currentFileSize_; }
    std::uint64_t getTotalFileSize() const { return totalFileSize_; }

    ytl::Connection connectOverflow(const std::function<void(const std::wstring&)>& callback);
    ytl::Connection connectStartLogging(const std::function<void()>& callback);
    ytl::Connection connectStopLogging(const std::function<void()>& callback);

private:
    using PacketPtr = std::unique_ptr<varnello::io::RawDataPacket>;

    void initialize(bool start);
    void run();
    /// One pass of the writer loop; false when the loop ends.
    bool writeNext();
    void endLogging(std::unique_lock<std::mutex>& lock);
    void failWriting(std::unique_lock<std::mutex>& lock, const std::string& reason);
    void applyDueRollovers(const varnello::io::RawDataPacket& packet);
    void rolloverFile(int fileNumber, std::uint64_t dueTime);
    void closeCurrentFile();
    bool writeHeader(std::uint64_t dueTime);
    bool writeDelimited(const varnello::io::RawDataPacket& packet);
    void setNextRollover_private(int fileNumber, std::uint64_t dueTime);
    void writeIndexFiles();
    void stop();

    std::shared_ptr<varnello::client::DeviceInfo> deviceInfo_;
    ECompressionType compression_;
    int compressionLevel_;
    ESensorType sensorType_;
    std::shared_ptr<std::ofstream> stream_;
    std::deque<PacketPtr> queue_;
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::atomic<bool> logging_{false};
    std::atomic<bool> running_{false};
    // Set by a stop without buffer time: logging ends once the queue is drained.
    bool stopWhenDrained_ = false;
    std::unique_ptr<std::thread> thread_;
    std::unique_ptr<IComposer> composer_;
    ECompressionType fileCompression_ = UNCOMPRESSED;  // layout of the file being written
    std::wstring sourceName_;
    std::wstring sessionPath_;
    std::atomic<std::uint64_t> currentFileSize_{0};
    std::atomic<std::uint64_t> totalFileSize_{0};
    std::atomic<std::uint64_t> bytesReceived_{0};
    std::uint64_t bufferTime_ = 0;
    std::atomic<std::uint64_t> stopTime_{0};
    std::atomic<std::uint64_t> lastTimestamp_{0};
    // Appended to by the writer thread only (which reads it without the lock), under
    // fileNamesMutex_, a leaf lock, so that getFilenames may copy it from any thread.
    std::vector<std::wstring> fileNames_;
    mutable std::mutex fileNamesMutex_;
    std::mutex rolloverMutex_;
    std::deque<RolloverInfo> rolloverSchedule_;
    TimestampOffsetMap timeIndex_;
    std::atomic<std::uint64_t> headerBytes_{0};
    std::uint32_t maxQueueSize_ = 100;
    ytl::Signal<const std::wstring&> overflowSignal_;
    ytl::Signal<> startSignal_;
    ytl::Signal<> stopSignal_;
    std::int64_t lastOverflowWarning_ = 0;  // 100 ns ticks
};

}  // namespace data_recorder
}  // namespace varnello
