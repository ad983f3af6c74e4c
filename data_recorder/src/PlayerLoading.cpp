/*
 * Finds the recordings under a path, opens a reader for each source and fixes the time range of
 * the replay. A path is either one recording file or a directory, where single files and numbered
 * parts are grouped into readers by name without extension. Loading again first stops the replay
 * and drops the old readers and time limits. Another thread may cancel a load; it is noticed
 * between the steps. Once the readers stand, relative start and stop times become absolute and
 * each reader is advanced to the start.
 */
#include <data_recorder/RawDataPlayer.h>

#include <filesystem>
#include <regex>

#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

namespace fs = std::filesystem;

namespace {
enum class YrecKind { None, Single, Numbered };

// By the extension of the file name (from its last "."), letter case included.
YrecKind kindOf(const std::wstring& fileName) {
    // Matched against the whole extension: ".y12" counts as numbered, ".y" and ".y12a" do not.
    // Static, so the pattern is compiled once.
    static const std::wregex numbered(L"\\.y\\d+");
    const std::size_t dot = fileName.rfind(L'.');
    if (dot == std::wstring::npos) {
        return YrecKind::None;
    }
    const std::wstring extension = fileName.substr(dot);
    if (extension == L".yrec") {
        return YrecKind::Single;
    }
    return std::regex_match(extension, numbered) ? YrecKind::Numbered : YrecKind::None;
}

// "front.y001" and "front.y002" both give "front", which is what joins the parts of one recording.
std::wstring keyOf(const std::wstring& fileName) { return fileName.substr(0, fileName.rfind(L'.')); }
}  // namespace

bool RawDataPlayer::validYrecPath() { return validYrecPath(path_); }

// For a directory, one matching regular file directly inside is enough; subdirectories are not
// entered. The error_code overloads keep a missing or unreadable path from throwing, so it ends as
// false with a log line.
bool RawDataPlayer::validYrecPath(const std::wstring& path) {
    const fs::path location = detail::toPath(path);
    const std::string text = toUtf8(path, InvalidCharacters::Replace);
    std::error_code error;
    const fs::file_status status = fs::status(location, error);
    if (fs::is_regular_file(status)) {
        if (kindOf(detail::fromPath(location.filename())) != YrecKind::None) {
            return true;
        }
        logger.errorStream() << "Not a Yrec file: " << text;
        return false;
    }
    if (fs::is_directory(status)) {
        for (fs::directory_iterator entry(location, error), end; !error && entry != end; entry.increment(error)) {
            // Kept apart from error, which ends the loop: an entry whose type cannot be read is
            // merely passed over.
            std::error_code ignored;
            if (entry->is_regular_file(ignored) &&
                kindOf(detail::fromPath(entry->path().filename())) != YrecKind::None) {
                return true;
            }
        }
        logger.errorStream() << "No Yrec file exists: " << text;
        return false;
    }
    logger.errorStream() << "Invalid Yrec path: " << text;
    return false;
}

void RawDataPlayer::cancelLoadingYrecs() {
    // Set before the readers are told, so a load whose reader returns because of the cancel
    // already finds the flag. loadYrecs clears it on entry, so a cancel sent before a load does
    // not affect that load.
    cancelLoading_ = true;
    LogFileReader::cancelFileLoading();
    logger.infoStream() << "Yrec file(s) loading was cancelled";
}

std::shared_ptr<LogFileReader> RawDataPlayer::makeReader(const std::vector<std::wstring>& files, bool indexed) {
    auto reader = files.size() == 1 ? std::make_shared<LogFileReader>(files.front(), 1)
                                    : std::make_shared<LogFileReader>(files, 1);
    // Connected before init, so the handler is in place for whatever init reads.
    if (sensorDriverHandler_) {
        reader->connectPropertiesRead(sensorDriverHandler_);
    }
    reader->init(indexed);
    return reader;
}

bool RawDataPlayer::loadYrecs(const std::string& path, bool indexed) {
    logger.debugStream() << "Loading yrecs";
    cancelLoading_ = false;
    path_ = fromUtf8(path);
    // An invalid path returns before the readers of an earlier load are stopped or dropped.
    if (!validYrecPath(path_)) {
        return false;
    }
    if (!readers_.empty()) {
        // Joins the playback threads first: they use the readers, pending packet and timestamps
        // that are cleared next.
        stop();
        pending_.reset();
        readers_.clear();
        clock_->reset();
        startTimestamp_ = 0;
        // With a start of 0 marked relative, fixTimeFrame sets the start to the first packet of
        // the new recordings.
        startRelative_ = true;
        currentTimestamp_ = 0;
        paused_ = startPaused_;
        stopTimestamp_ = 0;
        stopRelative_ = false;
        logger.infoStream() << "Yrec file(s) already loaded. Resetting user defined start/stop time";
    }
    // A load cancelled at any point, also while the last reader is indexed, keeps nothing.
    const auto cancelled = [this] {
        if (!cancelLoading_) {
            return false;
        }
        readers_.clear();
        path_.clear();
        return true;
    };
    const fs::path location = detail::toPath(path_);
    std::error_code error;
    if (fs::is_regular_file(location, error)) {
        auto reader = makeReader({path_}, indexed);
        if (cancelled()) {
            return false;
        }
        readers_[keyOf(detail::fromPath(location.filename()))] = reader;
    } else {
        // Directory order is unspecified, so parts of one recording may turn up anywhere; they are
        // collected over the whole scan before a reader is made from them.
        std::map<std::wstring, std::vector<std::wstring>> sets;
        for (fs::directory_iterator entry(location, error), end; !error && entry != end; entry.increment(error)) {
            std::error_code ignored;
            if (!entry->is_regular_file(ignored)) {
                continue;
            }
            if (cancelled()) {
                return false;
            }
            const std::wstring name = detail::fromPath(entry->path().filename());
            const YrecKind kind = kindOf(name);
            if (kind == YrecKind::Single) {
                auto reader = makeReader({detail::fromPath(location / entry->path().filename())}, indexed);
                // Checked again after the reader is made, since indexing may take long and a
                // cancel can arrive during it.
                if (cancelled()) {
                    return false;
                }
                if (reader->isOpen()) {
                    readers_.emplace(keyOf(name), reader);
                }
            } else if (kind == YrecKind::Numbered) {
                sets[keyOf(name)].push_back(detail::fromPath(location / entry->path().filename()));
            }
        }
        for (const auto& [key, files] : sets) {
            if (cancelled()) {
                return false;
            }
            auto reader = std::make_shared<LogFileReader>(files, 1);
            if (sensorDriverHandler_) {
                reader->connectPropertiesRead(sensorDriverHandler_);
            }
            reader->init(indexed);
            if (cancelled()) {
                return false;
            }
            if (reader->isOpen()) {
                // emplace keeps an existing entry: when a directory holds both "front.yrec" and
                // "front.y001", the single file, added during the scan, keeps the key "front".
                readers_.emplace(key, reader);
            }
        }
    }
    return fixTimeFrame(indexed);
}

// Relies on pending_ being empty, so that getNextTimestamp gives the earliest packet among the
// readers. If the start is relative and no reader opened, that value is the largest 64-bit number,
// no packet is found and the load fails.
bool RawDataPlayer::fixTimeFrame(bool indexed) {
    // Without an index the last timestamp is left as it was, and getLastTimestamp throws while it
    // is 0.
    if (indexed) {
        lastTimestamp_ = 0;
        for (const auto& entry : readers_) {
            lastTimestamp_ = std::max(lastTimestamp_, entry.second->getLastTimestamp());
        }
    }
    logger.debugStream() << "Loaded " << readers_.size() << " replay file(s)";
    firstTimestamp_ = getNextTimestamp();
    // A relative start is an offset in nanoseconds: 5,000,000,000 with a first packet at
    // 1,000,000,000,000 becomes 1,005,000,000,000. The flags are cleared after the conversion so
    // that the first timestamp is not added twice.
    if (startRelative_) {
        startTimestamp_ += firstTimestamp_;
    }
    currentTimestamp_ = startTimestamp_;
    startRelative_ = false;
    if (stopRelative_) {
        stopTimestamp_ += firstTimestamp_;
        stopRelative_ = false;
    }
    // A stop time of 0 means no limit, as in getNextPacket. A start equal to the stop is accepted.
    if (stopTimestamp_ != 0) {
        if (startTimestamp_ != 0 && startTimestamp_ > stopTimestamp_) {
            logger.errorStream() << "Start time of raw data player cannot be after stop time";
            return false;
        }
        if (stopTimestamp_ < firstTimestamp_) {
            logger.errorStream() << "Stop time is before first timestamp in yrecs";
            return false;
        }
    }
    if (startTimestamp_ != 0) {
        if (startTimestamp_ < firstTimestamp_) {
            logger.warnStream() << "Start time has been set before first timestamp found in yrecs. Start time will be "
                                   "reset to beginning of yrecs.";
            startTimestamp_ = firstTimestamp_;
        }
        bool anyPacket = false;
        try {
            for (auto& entry : readers_) {
                entry.second->setStartTime(startTimestamp_);
                // The call must stand left of the ||: the other way round, the first reader with a
                // packet would short-circuit the rest, and they would stay at their beginning.
                anyPacket = entry.second->advanceToStartTime() || anyPacket;
            }
        } catch (const std::exception& error) {
            logger.errorStream() << "Exception caught during loadYrecs " << error.what();
            // Must run inside the handler, because it takes the exception from
            // std::current_exception. The null argument says that no lock is held here.
            stopPlaybackWithException(nullptr);
            throw std::runtime_error(error.what());
        }
        if (!anyPacket) {
            logger.errorStream() << "No packets after raw data player start time";
            return false;
        }
        // The clock starts at 0, so this makes the shown position begin at the start time: 5 s
        // into the recording reads as 5 s.
        simulationOffset_ = static_cast<std::int64_t>(startTimestamp_ - firstTimestamp_);
    }
    return true;
}

}  // namespace data_recorder
}  // namespace varnello
