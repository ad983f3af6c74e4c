#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Signal.h>

#include <data_recorder/RecordingTypes.h>

// Protobuf and its generated types stay in the sources: they are only named here.
namespace google {
namespace protobuf {
namespace io {
class IstreamInputStream;
}  // namespace io
}  // namespace protobuf
}  // namespace google
namespace varnello {
namespace io {
class RawDataHeader;
class RawDataPacket;
}  // namespace io
}  // namespace varnello

namespace varnello {
namespace data_recorder {
namespace detail {
class GzipMemberLocator;
}
class IParser;
class IndexFileReader;

/// Reads the recording of one sensor source (one file, or the numbered files of a set in file
/// number order) with a short read-ahead queue; with its time index (loaded from the index files,
/// or built by scanning and then saved) it seeks to a time.
///
/// Threading: one thread at a time; only `cancelFileLoading` may come from another thread while
/// `init` runs. The properties signal fires on the reading thread.
/// Failure: a record that cannot be read ends its file; a later file with an invalid header ends
/// the recording; the operations named below throw std::runtime_error.
class LogFileReader : public LoggedComponent {
public:
    static constexpr unsigned DEFAULT_QUEUE_SIZE = 1;

    LogFileReader(const std::string& path, unsigned queueSize);
    LogFileReader(const std::wstring& path, unsigned queueSize);
    /// Throws std::runtime_error "yrec extension not found" for a name without a "." and the
    /// number-conversion errors for a file number that is not a number.
    LogFileReader(const std::vector<std::wstring>& paths, unsigned queueSize);
    ~LogFileReader() override;
    LogFileReader(const LogFileReader&) = delete;
    LogFileReader& operator=(const LogFileReader&) = delete;

    /// Clears the cancel flag; with `useIndex` loads or builds the time index; then `reset`.
    void init(bool useIndex);
    /// Back to the first file (throws "Failed to read first yrec file"), forward to the start time.
    void reset();
    bool loadNextReplayFile();
    /// The oldest queued packet, its time in nanoseconds; empty at the end.
    std::unique_ptr<varnello::io::RawDataPacket> pop();
    /// The next packet's time in nanoseconds; the largest value at the end.
    std::uint64_t peekNextTime() const;
    bool isThereMore() const { return !queue_.empty(); }
    bool isOpen() const { return file_.is_open(); }
    void setStartTime(std::uint64_t nanoseconds) { startTime_ = nanoseconds; }
    /// The time a reset advances to; 0 when it starts at the first packet.
    std::uint64_t startTime() const { return startTime_; }
    bool advanceToStartTime();
    /// Seeks to the first packet at or after the time; throws without a time index. Reading starts
    /// at the record's position in the file (in a gzip file at its member, found by probing the
    /// file or, when that fails, by one scan of the file); a position that is no record start is
    /// skipped to by reading up to it.
    void setTime(std::uint64_t nanoseconds);
    std::uint64_t getLastTimestamp() const;
    varnello::io::RawDataHeader getHeader() const;
    std::wstring getName() const { return name_; }
    std::wstring getSensorHardwareID() const { return hardwareId_; }
    ESensorType getSensorType() const { return sensorType_; }
    std::uint64_t replayFileByteCount() const;
    const TimestampOffsetMap& timeIndex() const { return timeIndex_; }

    ytl::Connection
    connectPropertiesRead(const std::function<void(std::string, std::map<std::string, std::string>)>& callback);

    static void cancelFileLoading() { loadingCancelled_ = true; }
    static bool isFileLoadingCancelled() { return loadingCancelled_; }

private:
    bool storeRootPath();
    bool loadReplayFile(int fileIndex);
    varnello::io::RawDataHeader readHeader();
    void publishProperties(const varnello::io::RawDataHeader& header);
    void loadPackets();
    void clearPackets();
    bool readDelimited(varnello::io::RawDataPacket& packet);
    void createTimestampOffsetMap();
    void buildAndSaveTimestampOffsetMap();
    // Positions the open file's records at the record-layer position without reading what lies
    // before it; false when that cannot be done directly (then the caller skips forward).
    bool jumpTo(std::uint64_t position);
    // The file offset of the open gzip file's member at the record-layer position: found by probing
    // the file (checked against the time index), else from every member start, found once.
    std::optional<std::uint64_t> gzipMemberAt(std::uint64_t position);
    /// The record-layer positions the time index holds for the open file.
    std::vector<std::uint64_t> indexedPositions() const;

    static std::atomic<bool> loadingCancelled_;

    std::uint64_t startTime_ = 0;
    std::ifstream file_;
    std::shared_ptr<google::protobuf::io::IstreamInputStream> recordStream_;
    // File offset at which the record stream started reading (not 0 after a jump).
    std::uint64_t recordStreamStart_ = 0;
    std::unique_ptr<IParser> parser_;
    std::wstring name_;
    std::wstring hardwareId_;
    std::uint32_t queueSize_;
    std::deque<std::unique_ptr<varnello::io::RawDataPacket>> queue_;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> indexFiles_;
    int fileIndex_ = -1;
    ESensorType sensorType_ = UNSPECIFIED_SENSOR;
    std::string rootPath_;
    bool gzip_ = false;
    TimestampOffsetMap timeIndex_;
    // Per file index, the member starts of a gzip file, found by one scan when probing fails, and
    // the prober with the starts it found.
    std::map<int, std::vector<GzipMemberStart>> gzipMembers_;
    std::map<int, std::unique_ptr<detail::GzipMemberLocator>> gzipLocators_;
    std::unique_ptr<IndexFileReader> indexReader_;
    std::unique_ptr<varnello::io::RawDataHeader> header_;
    ytl::Signal<std::string, std::map<std::string, std::string>> propertiesSignal_;
};

}  // namespace data_recorder
}  // namespace varnello
