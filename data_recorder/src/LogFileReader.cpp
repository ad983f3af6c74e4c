/*
 * Plays back a recording made of one or more files as a queue of packets in file order, and can
 * jump to a time. init opens the first file and, when asked, fills a time index from index files
 * or by reading the recordings; setTime needs that index. Opening a file reads its header and sets
 * up the parser that the queue is filled from. A jump moves the file to the wanted record and
 * rebuilds stream and parser there, or lets the parser skip forward when no direct offset is
 * found.
 */
#include <data_recorder/LogFileReader.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <settings_manager/Utf8.h>
#include <varnello/io/header.pb.h>
#include <varnello/io/raw_data_packet.pb.h>

#include <data_recorder/IndexFileReader.h>
#include <data_recorder/IndexFileWriter.h>
#include <data_recorder/Parsers.h>

#include "GzipMemberLocator.h"
#include "GzipMembers.h"
#include "PropertiesText.h"
#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

namespace {

// The file is read in blocks of this size: a full-size LiDAR's frame is about a megabyte (300 KB
// compressed), which 8 KiB blocks would read in a hundred system calls or more.
constexpr int FILE_BLOCK = 256 << 10;

// The number after the last "." and the one letter after it: ".y07" gives 7.
int fileNumber(const std::wstring& path) {
    const std::size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) {
        throw std::runtime_error("yrec extension not found");
    }
    return std::stoi(path.substr(dot + 2));
}

// Sorts by number rather than by text, so ".y9" comes before ".y10"; equal numbers keep the given
// order. The resulting position is the file index used in the time index and the caches.
std::vector<std::wstring> sortedByFileNumber(std::vector<std::wstring> paths) {
    std::vector<std::pair<int, std::wstring>> numbered;
    for (std::wstring& path : paths) {
        numbered.emplace_back(fileNumber(path), std::move(path));
    }
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::wstring> sorted;
    for (auto& entry : numbered) {
        sorted.push_back(std::move(entry.second));
    }
    return sorted;
}
}  // namespace

// One flag for all readers: init of any of them sets it back to false, and setting it stops each
// index build in progress at its next record.
std::atomic<bool> LogFileReader::loadingCancelled_{false};

LogFileReader::LogFileReader(const std::string& path, unsigned queueSize) : LogFileReader(fromUtf8(path), queueSize) {}

LogFileReader::LogFileReader(const std::wstring& path, unsigned queueSize)
    : queueSize_(queueSize == 0 ? 1 : queueSize), files_{path}, indexReader_(std::make_unique<IndexFileReader>()),
      header_(std::make_unique<varnello::io::RawDataHeader>()) {
    storeRootPath();
}

LogFileReader::LogFileReader(const std::vector<std::wstring>& paths, unsigned queueSize)
    : queueSize_(queueSize == 0 ? 1 : queueSize), files_(sortedByFileNumber(paths)),
      indexReader_(std::make_unique<IndexFileReader>()), header_(std::make_unique<varnello::io::RawDataHeader>()) {
    storeRootPath();
}

LogFileReader::~LogFileReader() = default;

varnello::io::RawDataHeader LogFileReader::getHeader() const { return *header_; }

void LogFileReader::clearPackets() { queue_.clear(); }

// Sets rootPath_ only when all files share one folder. An empty list gives false without a
// message.
bool LogFileReader::storeRootPath() {
    std::set<std::string> folders;
    for (const std::wstring& file : files_) {
        folders.insert(detail::toPath(file).parent_path().string());
    }
    if (folders.size() == 1) {
        rootPath_ = *folders.begin();
        return true;
    }
    if (folders.size() > 1) {
        logger.errorStream() << "Not all yrecs were in same directory. Failed to save yrec root path";
    }
    return false;
}

void LogFileReader::init(bool useIndex) {
    loadingCancelled_ = false;
    // Both caches are keyed by file index and describe the files as they were, so they are dropped
    // before the files are read anew.
    gzipMembers_.clear();
    gzipLocators_.clear();
    if (useIndex) {
        reset();
        indexFiles_.clear();
        for (const std::wstring& file : files_) {
            indexFiles_.push_back(IndexFileWriter::yrecPathToIndexPath(file));
        }
        createTimestampOffsetMap();
    }
    // Building the index leaves the reader at the last file it visited, so playback is put back to
    // the first file and the queue filled again.
    reset();
}

// Starts over at the first file and, when startTime_ is not 0, drops the packets before it. Throws
// when the first file cannot be opened or its header cannot be used.
void LogFileReader::reset() {
    if (file_.is_open()) {
        file_.close();
    }
    fileIndex_ = 0;
    if (!loadReplayFile(0)) {
        throw std::runtime_error("Failed to read first yrec file");
    }
    clearPackets();
    loadPackets();
    if (startTime_ != 0) {
        // The player says it once for all its readers; this is the reader's own detail.
        logger.debugStream() << "Advancing replay file of " << header_->source() << " to " << startTime_;
        advanceToStartTime();
    }
}

// Makes the given file current, positioned at its first record. Past the last file it returns
// false with no parser, which is how loadPackets learns that the recording has ended; a file that
// cannot be opened throws instead.
bool LogFileReader::loadReplayFile(int fileIndex) {
    if (fileIndex < 0) {
        throw std::runtime_error("Can't open yrec file with index < 0");
    }
    fileIndex_ = fileIndex;
    parser_.reset();
    if (file_.is_open()) {
        file_.close();
    }
    file_.clear();
    // The stream reads from file_ only on demand, so it can be made before the file is opened.
    recordStream_ = std::make_shared<google::protobuf::io::IstreamInputStream>(&file_, FILE_BLOCK);
    recordStreamStart_ = 0;
    if (static_cast<std::size_t>(fileIndex) >= files_.size()) {
        return false;
    }
    file_.open(detail::toPath(files_[fileIndex]), std::ios::binary | std::ios::in);
    if (!file_.is_open()) {
        throw std::runtime_error("Failed to open " + toUtf8(files_[fileIndex], InvalidCharacters::Replace));
    }
    *header_ = readHeader();
    // readHeader returns an empty header when it fails, so an empty source stands for an unusable
    // file.
    return !header_->source().empty();
}

bool LogFileReader::loadNextReplayFile() { return loadReplayFile(fileIndex_ + 1); }

// Besides returning the header, this sets the name, sensor type and compression and makes the
// parser. The parser comes last: it shares recordStream_, which by then stands at the end of the
// header, where the records begin.
varnello::io::RawDataHeader LogFileReader::readHeader() {
    std::uint32_t magic = 0;
    if (!detail::readVarint32(*recordStream_, magic)) {
        return {};
    }
    if (magic != detail::YREC_MAGIC) {
        std::cout << "Header does not match magic number. Can't process file" << std::endl;
        return {};
    }
    std::uint32_t length = 0;
    varnello::io::RawDataHeader header;
    if (!detail::readVarint32(*recordStream_, length) || !detail::parseExactly(*recordStream_, length, header)) {
        return {};
    }
    name_ = fromUtf8(header.source());
    if (header.has_lidarinfo() && header.lidarinfo().has_hardware_id()) {
        hardwareId_ = fromUtf8(header.lidarinfo().hardware_id());
    }
    publishProperties(header);
    sensorType_ = static_cast<ESensorType>(header.sensor_type());
    gzip_ = header.compression() == varnello::io::RawDataHeader::GZIP;
    if (gzip_) {
        parser_ = std::make_unique<GzipParser>(recordStream_);
    } else {
        parser_ = std::make_unique<UncompressedParser>(recordStream_);
    }
    return header;
}

// Runs each time a file is opened, so listeners are also called during an index build and after
// setTime. Text that cannot be parsed costs only the signal; the header stays valid.
void LogFileReader::publishProperties(const varnello::io::RawDataHeader& header) {
    if (!header.has_lidarinfo() || !header.lidarinfo().has_properties()) {
        return;
    }
    const std::string& text = header.lidarinfo().properties();
    logger.debugStream() << "Sensor properties recorded for '" << header.source() << "' " << text;
    std::map<std::string, std::string> properties;
    try {
        for (auto& [name, value] : detail::parseProperties(text)) {
            properties[name] = std::move(value);
        }
    } catch (const std::exception& error) {
        logger.warnStream() << "Cannot parse recorded sensor properties " << error.what();
        return;
    }
    propertiesSignal_(header.source(), properties);
}

bool LogFileReader::readDelimited(varnello::io::RawDataPacket& packet) {
    if (!parser_) {
        std::cerr << "readDelimited: No parser to read data" << std::endl;
        return false;
    }
    return parser_->readDelimited(packet);
}

// Fills the queue up to queueSize_, going on to the next file when the current one gives no more
// records. At the end of the last file the queue simply stays shorter.
void LogFileReader::loadPackets() {
    while (queue_.size() < queueSize_) {
        auto packet = std::make_unique<varnello::io::RawDataPacket>();
        if (readDelimited(*packet)) {
            // Records are stored in microseconds, while the queue, the index and setTime use
            // nanoseconds: a stored 1500 becomes 1500000.
            packet->set_timestamp(packet->timestamp() * 1000);
            queue_.push_back(std::move(packet));
        } else if (!loadNextReplayFile()) {
            return;
        }
    }
}

// Refills the queue after taking a packet, so the reader is ahead of its caller: the current file
// and getHeader may already belong to a later file than the packet returned. Null means that the
// recording has ended.
std::unique_ptr<varnello::io::RawDataPacket> LogFileReader::pop() {
    if (queue_.empty()) {
        return nullptr;
    }
    std::unique_ptr<varnello::io::RawDataPacket> packet = std::move(queue_.front());
    queue_.pop_front();
    loadPackets();
    return packet;
}

std::uint64_t LogFileReader::peekNextTime() const {
    // The largest value makes a finished reader compare as later than one that still has packets.
    return queue_.empty() ? std::numeric_limits<std::uint64_t>::max() : queue_.front()->timestamp();
}

// Reads and drops packets one at a time, without the index, until the front one is at or after
// startTime_. False means that no such packet is left.
bool LogFileReader::advanceToStartTime() {
    for (;;) {
        loadPackets();
        if (queue_.empty()) {
            return false;
        }
        if (queue_.front()->timestamp() >= startTime_) {
            return true;
        }
        queue_.pop_front();
    }
}

void LogFileReader::createTimestampOffsetMap() {
    timeIndex_.clear();
    for (int index = 0; index < static_cast<int>(files_.size()); ++index) {
        // The file is opened even when its index file exists, since a rebuild reads through the
        // current parser and uses gzip_ from the header.
        if (!loadReplayFile(index)) {
            return;
        }
        const std::filesystem::path indexPath = detail::toPath(indexFiles_[index]);
        std::error_code ignored;
        bool loaded = false;
        if (std::filesystem::is_regular_file(indexPath, ignored)) {
            try {
                // A failed read leaves timeIndex_ as it was, because entries are copied only after
                // a complete parse; the index is then rebuilt from the recording.
                loaded = indexReader_->readIndices(indexFiles_[index], timeIndex_, static_cast<std::uint16_t>(index));
            } catch (const std::runtime_error& error) {
                logger.warnStream() << error.what();
            }
        }
        if (!loaded) {
            logger.infoStream() << "Index file '" << toUtf8(indexFiles_[index], InvalidCharacters::Replace)
                                << "' does not exist or could not be loaded. Creating new file.";
            buildAndSaveTimestampOffsetMap();
            if (loadingCancelled_) {
                return;
            }
        }
    }
}

void LogFileReader::buildAndSaveTimestampOffsetMap() {
    // Holds the entries of this file alone for its index file, while timeIndex_ gathers those of
    // all files.
    TimestampOffsetMap local;
    varnello::io::RawDataPacket packet;
    for (;;) {
        if (loadingCancelled_) {
            // A cancelled build empties the index and writes no file, so a partial index is not
            // taken for a complete one later.
            timeIndex_.clear();
            return;
        }
        if (!parser_) {
            std::cerr << "readDelimited: No parser to read data" << std::endl;
            break;
        }
        // Taken before the read, because the index needs the place where the record starts. It
        // counts decompressed bytes for gzip; without compression it is the file offset.
        const std::uint64_t position = parser_->getByteCount();
        if (!parser_->readDelimited(packet)) {
            break;
        }
        const YrecOffset offset{static_cast<std::uint32_t>(fileIndex_), position};
        // Of several records with the same time stamp, the last one's position stays in the index.
        timeIndex_[packet.timestamp() * 1000] = offset;
        local[packet.timestamp() * 1000] = offset;
    }
    try {
        // All paths are passed because the entries carry the file index, but only this file's
        // index is written. A failed write is logged, and the index in memory still serves
        // setTime.
        IndexFileWriter(files_, local, gzip_ ? GZIP : UNCOMPRESSED).writeIndices();
    } catch (const std::runtime_error& error) {
        logger.errorStream() << error.what();
    }
}

// Goes to the first indexed time at or after the wanted one: with 1000, 2000 and 3000 indexed,
// 1500 leads to 2000. For 3500 it logs an error and leaves queue and position unchanged.
void LogFileReader::setTime(std::uint64_t nanoseconds) {
    if (timeIndex_.empty()) {
        throw std::runtime_error("yrec file not indexed. Cannot call setTime()");
    }
    const auto found = timeIndex_.lower_bound(nanoseconds);
    if (found == timeIndex_.end()) {
        logger.errorStream() << "[setTime] First timestamp in index: " << timeIndex_.begin()->first;
        logger.errorStream() << "[setTime] Last timestamp in index: " << timeIndex_.rbegin()->first;
        logger.errorStream() << "[setTime] Could not find requested time in index: " << nanoseconds;
        return;
    }
    // Reopening puts the parser at the first record, which jumpTo relies on. When jumpTo declines,
    // the parser skips forward to the position itself.
    if (loadReplayFile(static_cast<int>(found->second.fileIndex)) && parser_ && !jumpTo(found->second.offset)) {
        parser_->setBytePosition(found->second.offset);
    }
    clearPackets();
    loadPackets();
}

bool LogFileReader::jumpTo(std::uint64_t position) {
    const std::uint64_t consumed = parser_->getByteCount();
    if (position <= consumed) {
        return false;  // nothing to skip, or a position already passed, which the skip ignores
    }
    std::uint64_t fileOffset = position;
    if (gzip_) {
        // Every record is a member of its own, so the record at a position starts a member.
        const std::optional<std::uint64_t> member = gzipMemberAt(position);
        if (!member) {
            return false;  // not a member start (an index of another file): skip as before
        }
        fileOffset = *member;
    }
    // The first block may have reached the end of a short file and left the stream failed, in
    // which state seekg does nothing.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(fileOffset));
    // The old stream still buffers bytes from before the seek, so stream and parser are both
    // replaced. The parser also gets `position`, which for gzip differs from the file offset.
    recordStream_ = std::make_shared<google::protobuf::io::IstreamInputStream>(&file_, FILE_BLOCK);
    recordStreamStart_ = fileOffset;
    if (gzip_) {
        parser_ = std::make_unique<GzipParser>(recordStream_, position);
    } else {
        parser_ = std::make_unique<UncompressedParser>(recordStream_, position);
    }
    return true;
}

// Tries the cheapest source first: a full list from an earlier scan, then the locator, which keeps
// what it learnt for later jumps, then a full scan whose list is kept until init. Call it before
// any record is read, while the stream still stands at the header's end.
std::optional<std::uint64_t> LogFileReader::gzipMemberAt(std::uint64_t position) {
    const auto listed = gzipMembers_.find(fileIndex_);
    if (listed != gzipMembers_.end()) {
        return detail::memberAt(listed->second, position);
    }
    // The header's end is where the record stream stood before any record was read.
    const auto headerEnd = static_cast<std::uint64_t>(recordStream_->ByteCount());
    const std::filesystem::path path = detail::toPath(files_[static_cast<std::size_t>(fileIndex_)]);
    auto locator = gzipLocators_.find(fileIndex_);
    if (locator == gzipLocators_.end()) {
        locator = gzipLocators_.emplace(fileIndex_, std::make_unique<detail::GzipMemberLocator>(path, headerEnd)).first;
    }
    if (const std::optional<std::uint64_t> found =
            locator->second->find(position, timeIndex_, static_cast<std::uint32_t>(fileIndex_))) {
        return found;
    }
    // A stream of its own, since the scan seeks and ends in a failed state, which would disturb
    // file_.
    std::ifstream scanned(path, std::ios::binary);
    const std::vector<GzipMemberStart>& starts = gzipMembers_[fileIndex_] =
        detail::memberStarts(scanned, headerEnd, indexedPositions());
    return detail::memberAt(starts, position);
}

// The positions come in order of time, not of offset; holdsEvery looks each one up separately, so
// that does not matter.
std::vector<std::uint64_t> LogFileReader::indexedPositions() const {
    std::vector<std::uint64_t> positions;
    for (const auto& entry : timeIndex_) {
        if (entry.second.fileIndex == static_cast<std::uint32_t>(fileIndex_)) {
            positions.push_back(entry.second.offset);
        }
    }
    return positions;
}

std::uint64_t LogFileReader::getLastTimestamp() const {
    if (timeIndex_.empty()) {
        throw std::runtime_error("yrec file not indexed. Cannot return last timestamp");
    }
    return timeIndex_.rbegin()->first;
}

std::uint64_t LogFileReader::replayFileByteCount() const {
    // The record stream counts from where it was created, so after a jump the offset is added: a
    // stream begun at 5000 with 200 bytes taken gives 5200. For gzip these are compressed bytes.
    return recordStream_ ? recordStreamStart_ + static_cast<std::uint64_t>(recordStream_->ByteCount()) : 0;
}

// The constructors read no header, so a callback connected before init also gets the properties of
// the first file.
ytl::Connection LogFileReader::connectPropertiesRead(
    const std::function<void(std::string, std::map<std::string, std::string>)>& callback) {
    return propertiesSignal_.connect(callback);
}

}  // namespace data_recorder
}  // namespace varnello
