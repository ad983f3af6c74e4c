/*
 * Records timestamped packets into a series of numbered files from a background thread. log()
 * appends to a queue that, while logging is off, acts as a short look-back of recent packets;
 * run() takes packets from its front, opens a new file when the rollover schedule says so and
 * writes the record through that file's composer. queueMutex_ guards the queue and is held during
 * a write, so settings change between packets, not within one. Shutdown drains what was being
 * logged, closes the file, then writes the indices. Packets store microseconds while due, buffer
 * and stop times are nanoseconds, hence the factors of 1000.
 */
#include <data_recorder/LogFileWriter.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <settings_manager/Utf8.h>
#include <varnello/io/header.pb.h>
#include <varnello/io/raw_data_packet.pb.h>
#include <varnello_client/DeviceInfo.h>

#include <data_recorder/Composers.h>
#include <data_recorder/IndexFileWriter.h>

#include "PropertiesText.h"
#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

namespace {
// The largest 64-bit value: no packet time compares greater than it, so run() never reaches a stop
// time while this is set.
constexpr std::uint64_t NO_STOP = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t OVERFLOW_WARNING_TICKS = 10'000'000;  // one second in 100 ns ticks

std::int64_t ticksNow() {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file name ending of a file number: ".y" and at least two digits.
std::wstring numberedName(const std::wstring& source, int fileNumber) {
    // Sixteen characters hold any 32-bit int with its sign and terminator. File number 7 gives
    // ".y07" and 123 gives ".y123", as the width of two is a minimum.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", fileNumber);
    return source + L".y" + fromUtf8(digits);
}

void fillLidarInfo(const varnello::client::DeviceInfo& device, varnello::io::RawDataHeader::LidarInfo& info,
                   const Logger& logger) {
    // Pairs each device property with the setter of its header field, so one loop can copy them
    // all. A property that comes back empty leaves its field unset instead of storing an empty
    // string.
    const std::pair<const char*, void (varnello::io::RawDataHeader::LidarInfo::*)(const std::string&)> fields[] = {
        {"model", &varnello::io::RawDataHeader::LidarInfo::set_model},
        {"revNumber", &varnello::io::RawDataHeader::LidarInfo::set_revision},
        {"serialNumber", &varnello::io::RawDataHeader::LidarInfo::set_serial_number},
        {"macAddress", &varnello::io::RawDataHeader::LidarInfo::set_hardware_id},
        {"firmwareVersion", &varnello::io::RawDataHeader::LidarInfo::set_firmware_version},
    };
    for (const auto& [key, setter] : fields) {
        const std::string value = device.getDeviceProperty(key);
        if (!value.empty()) {
            (info.*setter)(value);
        }
    }
    std::optional<std::uint64_t> ticks;
    if (device.encoderTicks(ticks) && ticks) {
        info.set_encoder_ticks(static_cast<std::uint32_t>(*ticks));
    }
    std::vector<float> lasers;
    if (device.calibration(lasers) && !lasers.empty()) {
        auto* record = info.mutable_calibration()->mutable_lasers();
        // A laser's id is its position in the calibration list, so the order delivered by the
        // device must be kept.
        for (std::size_t id = 0; id < lasers.size(); ++id) {
            auto* laser = record->add_laser();
            laser->set_id(static_cast<std::uint32_t>(id));
            laser->set_value(lasers[id]);
        }
        record->set_number(static_cast<std::uint32_t>(lasers.size()));
    }
    std::optional<varnello::client::DeviceInfo::CalibrationEncoderParams> params;
    if (device.encoderParams(params) && params) {
        auto* encoder = info.mutable_calibration()->mutable_encoder();
        encoder->set_amplitude(static_cast<float>(params->amplitude));
        encoder->set_phase(static_cast<float>(params->phase));
    }
    const std::map<std::string, std::string> properties = device.properties_to_publish();
    if (properties.empty()) {
        logger.infoStream() << "Sensor properties map empty!";
    } else {
        info.set_properties(detail::propertiesText(properties));
        logger.infoStream() << "Sensor properties to persist: " << info.properties();
    }
}
}  // namespace

LogFileWriter::LogFileWriter(const std::wstring& sessionPath, const std::wstring& sourceName,
                             std::shared_ptr<varnello::client::DeviceInfo> deviceInfo, ECompressionType compression,
                             int compressionLevel, ESensorType sensorType, bool start)
    : deviceInfo_(std::move(deviceInfo)), compression_(compression), compressionLevel_(compressionLevel),
      sensorType_(sensorType), sourceName_(sourceName), sessionPath_(sessionPath) {
    initialize(start);
}

LogFileWriter::LogFileWriter(const std::wstring& sessionPath, const std::wstring& sourceName,
                             ECompressionType compression, int compressionLevel, ESensorType sensorType, bool start)
    : LogFileWriter(sessionPath, sourceName, nullptr, compression, compressionLevel, sensorType, start) {}

// The order matters: startLogging() returns at once unless running_ is set, and the thread starts
// last so that run() finds the stream, the level and the logging state in place.
void LogFileWriter::initialize(bool start) {
    logger = logger.getSubLogger("LogFileWriter");
    running_ = true;
    stream_ = std::make_shared<std::ofstream>();
    // Any level outside 0 to 9 becomes -1 before a composer can be given it.
    if (compressionLevel_ > 9 || compressionLevel_ < 0) {
        compressionLevel_ = -1;
    }
    if (start) {
        startLogging();
    } else {
        stopTime_ = 0;
    }
    thread_ = std::make_unique<std::thread>([this] { run(); });
}

// The join lasts until run() has drained a recording in progress, closed the file and written the
// indices, so destruction can take as long as that work does.
LogFileWriter::~LogFileWriter() {
    stop();
    thread_->join();
}

// Only requests the end and does not wait for it. Changing running_ under the lock keeps the
// notification from falling between the writing thread's check of its condition and its going to
// sleep. The new stop time lets packets already queued through while cutting short any tail still
// awaited.
void LogFileWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        running_ = false;
        stopTime_ = lastTimestamp_.load();
    }
    queueCondition_.notify_all();
}

bool LogFileWriter::log(const std::pair<std::uint64_t, std::vector<char>>& packet) {
    return log(packet.first, packet.second.data(), packet.second.size());
}

bool LogFileWriter::log(std::uint64_t timestamp, const char* data, std::size_t size) {
    if (!running_) {
        return false;
    }
    // The record is built and the bytes are copied before the lock is taken, which keeps the
    // locked part short and lets the caller reuse its buffer after the call. A time of
    // 1'234'567'890 ns is stored as 1'234'567 us.
    auto record = std::make_unique<varnello::io::RawDataPacket>();
    record->set_timestamp(timestamp / 1000);
    record->set_length(static_cast<std::uint32_t>(size));
    record->set_data(data, size);
    bytesReceived_ += size;
    bool wake = false;
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(std::move(record));
        // Time covered by the queue, in nanoseconds. Packets that arrive out of order would make
        // the unsigned difference wrap to a huge value, so a newest time not above the oldest
        // counts as 0.
        const auto span = [this] {
            const std::uint64_t newest = queue_.back()->timestamp();
            const std::uint64_t oldest = queue_.front()->timestamp();
            return newest > oldest ? (newest - oldest) * 1000 : 0;
        };
        // While not logging, only packets less than bufferTime_ older than the newest are kept,
        // ready to be written if logging starts. With a buffer time of 0 the condition always
        // holds and the queue is emptied at once.
        if (!logging_) {
            while (!queue_.empty() && span() >= bufferTime_) {
                queue_.pop_front();
            }
        }
        // The size test comes first because span() needs a non-empty queue, and an empty one can
        // never exceed the maximum. The queue may grow past the maximum while it covers less than
        // bufferTime_; beyond that, one old packet goes for each new one, with at most about one
        // warning per second.
        if (queue_.size() > maxQueueSize_ && span() >= bufferTime_) {
            queue_.pop_front();
            const std::int64_t now = ticksNow();
            if (now - lastOverflowWarning_ > OVERFLOW_WARNING_TICKS) {
                logger.warnStream() << "Queue is larger than maximum size of " << maxQueueSize_
                                    << ". Dropping packets.";
                lastOverflowWarning_ = now;
            }
            overflowed = true;
        }
        // The last timestamp follows packets that were really queued; if the look-back has just
        // been emptied, it stays as it was.
        if (!queue_.empty()) {
            lastTimestamp_ = timestamp;
        }
        // The writing thread waits for logging and a packet: while not logging, waking it would
        // cost two context switches per packet and change nothing.
        wake = logging_;
    }
    if (wake) {
        queueCondition_.notify_one();
    }
    // Outside the queue lock, so that a slot may call back into this writer.
    if (overflowed) {
        overflowSignal_(sourceName_);
    }
    return true;
}

void LogFileWriter::startLogging() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!running_) {
            return;
        }
        if (logging_) {
            // A start during the post-stop tail keeps the writer logging instead of ending at the tail.
            stopTime_ = NO_STOP;
            stopWhenDrained_ = false;
            return;
        }
        // Packets already in the queue are not discarded, so the recording begins with the
        // look-back. The signal is sent after the lock is released, and only on a change from not
        // logging to logging.
        logging_ = true;
        stopTime_ = NO_STOP;
        stopWhenDrained_ = false;
    }
    queueCondition_.notify_all();
    startSignal_();
}

// Normally sets a stop time and leaves the ending, and the stop signal, to the writing thread.
// With the last packet at 5'000'000'000 ns and a buffer of 2'000'000'000 ns, packets up to
// 7'000'000'000 ns are still written, and the first later one ends the recording.
void LogFileWriter::stopLogging(bool useBufferTime) {
    if (!running_) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(queueMutex_);
        const std::uint64_t buffer = useBufferTime ? bufferTime_ : 0;
        if (!queue_.empty() || buffer != 0) {
            stopTime_ = lastTimestamp_ + buffer;
            // Without a buffer time nothing more is awaited: the writer ends once the queue is written.
            stopWhenDrained_ = buffer == 0;
            lock.unlock();
            queueCondition_.notify_all();
            return;
        }
        // Nothing is queued and no tail is wanted, so logging ends right here and the signal comes
        // from the caller's thread.
        logging_ = false;
        stopTime_ = 0;
    }
    stopSignal_();
}

void LogFileWriter::setBufferTime(std::uint64_t nanoseconds) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    bufferTime_ = nanoseconds;
}

void LogFileWriter::setCompression(ECompressionType compression, int level) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    compression_ = compression;
    compressionLevel_ = level;
}

void LogFileWriter::setLogSessionPath(const std::string& path) { setLogSessionPath(fromUtf8(path)); }

// Takes effect with the next file opened, since the path is put together in rolloverFile(); the
// current file stays where it is.
void LogFileWriter::setLogSessionPath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    sessionPath_ = path;
}

void LogFileWriter::setMaxQueueSize(unsigned size) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    maxQueueSize_ = size;
}

std::vector<std::wstring> LogFileWriter::getFilenames() const {
    const std::lock_guard<std::mutex> lock(fileNamesMutex_);
    return fileNames_;
}

void LogFileWriter::setNextRollover(int fileNumber, std::uint64_t dueTime) {
    // Both locks are needed because the schedule is pruned against the queue. The writing thread
    // holds queueMutex_ when it takes rolloverMutex_; scoped_lock acquires the pair without risk
    // of deadlock.
    std::scoped_lock lock(queueMutex_, rolloverMutex_);
    setNextRollover_private(fileNumber, dueTime);
}

// Expects both locks to be held. Drops entries no queued packet can need: with an empty queue only
// the newest remains, otherwise an entry goes once its successor is due for the oldest packet.
// With due times of 1 s and 2 s and an oldest packet at 2.5 s, the first entry is dropped.
void LogFileWriter::setNextRollover_private(int fileNumber, std::uint64_t dueTime) {
    rolloverSchedule_.push_back({fileNumber, dueTime});
    if (rolloverSchedule_.size() <= 1) {
        return;
    }
    if (queue_.empty()) {
        rolloverSchedule_.erase(rolloverSchedule_.begin(), rolloverSchedule_.end() - 1);
        return;
    }
    const std::uint64_t oldest = queue_.front()->timestamp();
    while (rolloverSchedule_.size() > 1 && oldest >= rolloverSchedule_[1].dueTime / 1000) {
        rolloverSchedule_.pop_front();
    }
}

ytl::Connection LogFileWriter::connectOverflow(const std::function<void(const std::wstring&)>& callback) {
    return overflowSignal_.connect(callback);
}

ytl::Connection LogFileWriter::connectStartLogging(const std::function<void()>& callback) {
    return startSignal_.connect(callback);
}

ytl::Connection LogFileWriter::connectStopLogging(const std::function<void()>& callback) {
    return stopSignal_.connect(callback);
}

void LogFileWriter::run() {
    bool failed = false;
    for (;;) {
        if (!running_ && !logging_) {
            break;
        }
        std::unique_lock<std::mutex> lock(queueMutex_);
        // Wakes for shutdown, for a packet while logging, or for a stop that waits only for the
        // queue to drain. The last case matters because the queue may already be empty, with no
        // further packet to cause a wake-up.
        queueCondition_.wait(lock, [this] { return !running_ || (logging_ && (!queue_.empty() || stopWhenDrained_)); });
        if (!running_ && !logging_) {
            break;
        }
        // An empty queue at this point means shutdown or a drained stop. A packet past the stop
        // time is not taken out, so it stays behind as look-back for a later start.
        if (queue_.empty() || queue_.front()->timestamp() * 1000 > stopTime_) {
            endLogging(lock);
            continue;
        }
        const PacketPtr packet = std::move(queue_.front());
        queue_.pop_front();
        try {
            applyDueRollovers(*packet);
            if (!writeDelimited(*packet)) {
                failWriting(lock, "the file stream failed");
                failed = true;
                break;
            }
        } catch (const std::exception& error) {
            failWriting(lock, error.what());
            failed = true;
            break;
        }
    }
    closeCurrentFile();
    // After a failed write no index is attempted; otherwise the files are closed first, so the
    // indices describe finished files.
    if (!failed) {
        writeIndexFiles();
    }
}

// Expects the lock held and releases it before signalling, so a slot may call back into the
// writer. During shutdown the signal is left out.
void LogFileWriter::endLogging(std::unique_lock<std::mutex>& lock) {
    logging_ = false;
    stopTime_ = 0;
    stopWhenDrained_ = false;
    lock.unlock();
    if (running_) {
        stopSignal_();
    }
}

// Clearing both flags makes later log() calls return false; the caller then leaves its loop.
void LogFileWriter::failWriting(std::unique_lock<std::mutex>& lock, const std::string& reason) {
    running_ = false;
    logging_ = false;
    logger.errorStream() << "LogFileWriter: Error writing protobuf message to file";
    logger.errorStream() << reason;
    lock.unlock();
    queueCondition_.notify_all();
}

void LogFileWriter::applyDueRollovers(const varnello::io::RawDataPacket& packet) {
    std::lock_guard<std::mutex> lock(rolloverMutex_);
    // Without any schedule the first packet opens file 0, with its own time as the due time.
    if (fileNames_.empty() && rolloverSchedule_.empty()) {
        rolloverSchedule_.push_back({0, packet.timestamp() * 1000});
    }
    bool due = false;
    RolloverInfo last;
    // If several entries are due, only the last one opens a file, so no empty files are made for
    // the ones passed over. Due times are cut to microseconds like the packets: a packet and a due
    // time both at 1'500 ns compare as 1 and 1, not as 1'000 against 1'500.
    while (!rolloverSchedule_.empty() && packet.timestamp() >= rolloverSchedule_.front().dueTime / 1000) {
        last = rolloverSchedule_.front();
        rolloverSchedule_.pop_front();
        due = true;
    }
    if (!due && !composer_ && !rolloverSchedule_.empty()) {
        // A packet older than the first scheduled file (another source's clock) opens that file
        // rather than finding no file to go into.
        last = rolloverSchedule_.front();
        rolloverSchedule_.pop_front();
        due = true;
    }
    if (due) {
        rolloverFile(last.fileNumber, last.dueTime);
    }
}

// The previous file is closed before stream_ is replaced, and an existing file of the same name is
// truncated. Exceptions thrown here reach run(), which ends the writer.
void LogFileWriter::rolloverFile(int fileNumber, std::uint64_t dueTime) {
    closeCurrentFile();
    const std::wstring path =
        detail::fromPath(detail::toPath(sessionPath_) / detail::toPath(numberedName(sourceName_, fileNumber)));
    stream_ = std::make_shared<std::ofstream>(detail::toPath(path), std::ios::binary | std::ios::out | std::ios::trunc);
    if (!stream_->good()) {
        throw std::runtime_error("Failed to open new file for writing");
    }
    {
        const std::lock_guard<std::mutex> lock(fileNamesMutex_);
        fileNames_.push_back(path);
    }
    currentFileSize_ = 0;
    // A file without its header could never be read, and its records' positions would count from
    // the previous file's header: the writer stops here rather than at the next record.
    if (!writeHeader(dueTime)) {
        composer_.reset();
        throw std::runtime_error("Failed to write the header of " + toUtf8(path, InvalidCharacters::Replace));
    }
}

void LogFileWriter::closeCurrentFile() {
    // The composer shares the stream, so it goes first: whatever it may still write then meets an
    // open stream.
    composer_.reset();
    if (stream_ && stream_->is_open()) {
        if (stream_->good()) {
            stream_->flush();
        }
        stream_->close();
    }
}

bool LogFileWriter::writeHeader(std::uint64_t dueTime) {
    varnello::io::RawDataHeader header;
    if (deviceInfo_) {
        fillLidarInfo(*deviceInfo_, *header.mutable_lidarinfo(), logger);
    }
    header.set_source(toUtf8(sourceName_));
    header.set_timestamp(dueTime / 1000);
    // Fixed for the whole file, so that a later setCompression() cannot change how positions in
    // this file are counted.
    fileCompression_ = compression_ == GZIP ? GZIP : UNCOMPRESSED;
    if (fileCompression_ == GZIP) {
        composer_ = std::make_unique<GzipComposer>(stream_, compressionLevel_);
        header.set_compression(varnello::io::RawDataHeader::GZIP);
    } else {
        composer_ = std::make_unique<UncompressedComposer>(stream_);
        header.set_compression(varnello::io::RawDataHeader::UNCOMPRESSED);
    }
    if (sensorType_ != UNSPECIFIED_SENSOR) {
        header.set_sensor_type(sensorType_);
    }
    std::uint64_t written = 0;
    bool failed = false;
    {
        // The header goes straight to the stream, not through the composer, and so stays
        // uncompressed: magic, length, message. ByteSizeLong() must run before
        // SerializeWithCachedSizes(), which relies on the sizes it caches. The block ends the two
        // protobuf streams, flushing their buffers before the file's state is checked and before
        // any record follows.
        google::protobuf::io::OstreamOutputStream output(stream_.get());
        google::protobuf::io::CodedOutputStream coded(&output);
        coded.WriteVarint32(detail::YREC_MAGIC);
        coded.WriteVarint32(static_cast<std::uint32_t>(header.ByteSizeLong()));
        header.SerializeWithCachedSizes(&coded);
        failed = coded.HadError();
        written = static_cast<std::uint64_t>(coded.ByteCount());
    }
    if (failed || !stream_->good()) {
        return false;
    }
    headerBytes_ = written;
    currentFileSize_ += written;
    totalFileSize_ += written;
    return true;
}

bool LogFileWriter::writeDelimited(const varnello::io::RawDataPacket& packet) {
    if (!composer_) {
        return false;
    }
    const std::uint64_t size = composer_->writeDelimited(packet);
    if (size == 0) {
        return false;
    }
    // For GZIP, positions count from the end of the header, otherwise from the start of the file.
    // With a 200-byte header and a first record of size 1'000, the first two positions are 0 and
    // 1'000 for GZIP, 200 and 1'200 uncompressed. A second packet with the same timestamp replaces
    // the first one's index entry.
    const std::uint64_t position =
        fileCompression_ == GZIP ? currentFileSize_.load() - headerBytes_.load() : currentFileSize_.load();
    timeIndex_[packet.timestamp() * 1000] = YrecOffset{static_cast<std::uint32_t>(fileNames_.size() - 1), position};
    currentFileSize_ += size;
    totalFileSize_ += size;
    return true;
}

// Runs on the writing thread, where an escaping exception would end the program; a failed index is
// therefore only logged, and the recorded files remain.
void LogFileWriter::writeIndexFiles() {
    try {
        IndexFileWriter(fileNames_, timeIndex_, compression_).writeIndices();
    } catch (const std::exception& error) {
        logger.errorStream() << error.what();
    }
}

}  // namespace data_recorder
}  // namespace varnello
