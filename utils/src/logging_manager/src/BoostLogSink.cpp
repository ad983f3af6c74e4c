/*
 * Writes log lines to rotating files through the Boost.Log core. The setters only store values,
 * and addSink is the step that hands them over, so a later change does not alter a file sink that
 * is already registered. After that, sink builds each line and passes it with its level to the
 * rolling strategy, which opens a record on its channel in the global source. The core offers the
 * record to the registered file sinks, and their filters decide by channel and level which files
 * take it.
 */
#include <logging_manager/BoostLogSink.h>

#include <filesystem>
#include <ios>
#include <limits>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/make_shared.hpp>

#include "BoostLogCore.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;

const std::string BoostLogSink::defaultFileName;
const std::string BoostLogSink::defaultChannelName = "VarnelloServer";
const LogLevel BoostLogSink::defaultFileLogLevel = LogLevel::info;
const int BoostLogSink::defaultOpenMode = static_cast<int>(std::ios_base::out | std::ios_base::app);
const int BoostLogSink::defaultRotationTimeHours = 24;
const bool BoostLogSink::defaultFileOutput = false;
const int BoostLogSink::defaultMaxFileCount = 100;
// Bounds the total size of the files collected in the folder, not the size of one file; the
// largest value means no bound.
const std::uint64_t BoostLogSink::defaultMaxLogFileSize = std::numeric_limits<std::uint64_t>::max();
const std::uint64_t BoostLogSink::defaultMinSizeLeft = 0;
// Boost.Log replaces %N with the file counter, so each rotation gets a name of its own.
const std::string BoostLogSink::fileCounterPattern = "-%N";

namespace {
struct RollingFile {
    std::string file;
    std::string pattern;
    std::string folder;
    int openMode;
    int rotationTimeHours;
    int maxFileCount;
    std::uint64_t maxLogFileSize;
    std::uint64_t minSizeLeft;
};

// One synchronous file sink of the core per log file; its filter accepts the channels
// registered for that file, each from its own level up.
void registerRollingFile(const RollingFile& settings) {
    // Rotation depends on time alone here, since no rotation size is given. The interval is tested
    // when a record arrives, so a quiet log rotates with its next record.
    auto backend = boost::make_shared<sinks::text_file_backend>(
        keywords::file_name = settings.pattern,
        keywords::open_mode = static_cast<std::ios_base::openmode>(settings.openMode), keywords::auto_flush = true,
        keywords::enable_final_rotation = true,
        keywords::time_based_rotation =
            sinks::file::rotation_at_time_interval(boost::posix_time::hours(settings.rotationTimeHours)));
    // The collector has to be in place before scan_for_files, which throws without one.
    backend->set_file_collector(
        sinks::file::make_collector(keywords::target = settings.folder, keywords::max_size = settings.maxLogFileSize,
                                    keywords::min_free_space = settings.minSizeLeft,
                                    keywords::max_files = static_cast<unsigned int>(settings.maxFileCount)));
    // Matching files of earlier runs count towards the collector's limits, and the true argument
    // moves the file counter past them.
    backend->scan_for_files(sinks::file::scan_matching, true);

    auto frontend = boost::make_shared<sinks::synchronous_sink<sinks::text_file_backend>>(backend);
    // The filter lives as long as the core keeps the sink, while settings belongs to the caller,
    // so the lambda holds its own copy of the name.
    const std::string file = settings.file;
    // The types must match those of VarnelloRecordSource: a value that is absent or of another
    // type extracts as empty, and its get_ptr() is null.
    frontend->set_filter([file](const logging::attribute_value_set& values) {
        auto severity = logging::extract<LogLevel>("Severity", values);
        auto channel = logging::extract<std::string>("Channel", values);
        return logFileFilter(file, severity.get_ptr(), channel.get_ptr());
    });
    logging::core::get()->add_sink(frontend);
}
}  // namespace

BoostLogSink::BoostLogSink() : strategy(std::make_unique<OstreamSinkStrategyRolling>()) {}

BoostLogSink::~BoostLogSink() = default;

void BoostLogSink::setLoggingFileName(const std::string& name) { fileName = name; }
void BoostLogSink::setLoggingChannel(const std::string& channel) { channelName = channel; }
void BoostLogSink::setLoggingFileLogLevel(const LogLevel& level) { fileLogLevel = level; }
void BoostLogSink::setLoggingFileOpenMode(const int& mode) { openMode = mode; }
void BoostLogSink::setLoggingFileRotationTimeHours(const int& hours) { rotationTimeHours = hours; }
void BoostLogSink::setLoggingFileOutput(const bool& on) { fileOutput = on; }
void BoostLogSink::setLoggingFileMaxCount(const int& count) { maxFileCount = count; }
void BoostLogSink::setMaxLogFileSize(const std::uint64_t& bytes) { maxLogFileSize = bytes; }
void BoostLogSink::setMinSizeLeft(const std::uint64_t& bytes) { minSizeLeft = bytes; }
std::string BoostLogSink::getChannelName() const { return channelName; }

// Without file output or a file name no file is registered, but the strategy still receives its
// channel. Several sinks may name the same file: each adds its channel and level, and only the
// first creates the file sink, so the rotation and size settings of the first one apply.
void BoostLogSink::addSink() {
    if (fileOutput && !fileName.empty()) {
        // Asked before addChannel registers this file name; asked afterwards, the file could look
        // known already and get no sink.
        const bool firstRegistration = !BoostLogChannelManager::checkFileLogExist(fileName);
        BoostLogChannelManager::addChannel(fileName, channelName);
        BoostLogChannelManager::addChannelLogLevel(channelName, fileLogLevel);
        if (firstRegistration) {
            // The two empty members, pattern and folder, are filled by getTargetFileAndDir below.
            RollingFile settings{fileName,       {},         {}, openMode, rotationTimeHours, maxFileCount,
                                 maxLogFileSize, minSizeLeft};
            getTargetFileAndDir(fileName, settings.pattern, settings.folder);
            registerRollingFile(settings);
        }
    }
    logging::add_common_attributes();
    strategy->setLoggerChannel(channelName);
}

void BoostLogSink::sink(const std::string& time, const std::string& levelText, const std::string& text) {
    auto line = std::make_unique<std::string>();
    // The 4 covers the two characters of " [" and the two of "] ".
    line->reserve(time.size() + levelText.size() + text.size() + 4);
    line->append(time).append(" [").append(levelText).append("] ").append(text);
    // The level must be set before output, which reads it as the severity of the record. A text
    // that is no level name becomes notset.
    strategy->setCurrentLogLevel(Logger::getLevelFromString(levelText));
    strategy->output(std::move(line), nullptr);
}

void BoostLogSink::getTargetFileAndDir(const std::string& file, std::string& pattern, std::string& dir) const {
    targetFileAndDir(file, pattern, dir);
}

// Splits a file path into the folder and the name pattern for rotation: "/var/log/server.log"
// gives "/var/log" and "/var/log/server-%N.log".
void BoostLogSink::targetFileAndDir(const std::string& file, std::string& pattern, std::string& dir) {
    const std::filesystem::path path(file);
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        // A bare file name belongs in the current folder, not in the root of the file system.
        folder = std::filesystem::current_path();
    }
    dir = folder.string();
    pattern = dir + "/" + path.stem().string() + fileCounterPattern + path.extension().string();
}
