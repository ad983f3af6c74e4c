// The logging manager's side of the properties text: building the sinks it asks for.

#include <logging_manager/LoggingManager.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include <logging_manager/BoostLogSink.h>
#include <logging_manager/OstreamSink.h>

#include "LoggingProperties.h"

namespace {
constexpr std::uint64_t sinkQueueSize = 128;

std::shared_ptr<OstreamSink> makeConsoleSink(const LoggingProperties& properties) {
    return std::make_shared<OstreamSink>(LogStrategy::logger, properties.consoleOutput ? &std::cout : nullptr, false,
                                         sinkQueueSize);
}

LogLevel lowerLevel(LogLevel a, LogLevel b) {
    return static_cast<std::int32_t>(a) <= static_cast<std::int32_t>(b) ? a : b;
}
}  // namespace

void LoggingManager::loadProperties(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::ifstream input(path);
    std::error_code folder;
    // Taking an unreadable file as an empty text would silently throw away every sink. A folder
    // opens like a file but reads nothing, so it counts as unreadable too.
    if (!input.is_open() || std::filesystem::is_directory(path, folder)) {
        managerLogger.error("Cannot open logging properties file " + path + ", the current log sinks are kept");
        return;
    }
    loadProperties(input);
}

void LoggingManager::loadProperties(std::istream& input) {
    const LoggingProperties properties =
        parseLoggingProperties(input, getDefaultLogLevel(), [this](const std::string& key, const std::string& value) {
            if (key == "default") {
                setDefaultLogLevel(Logger::getLevelFromString(value));
                return;
            }
            managerLogger.debug("Add logger for " + key + ": " + value + " (from properties file)");
            addLogger(key, Logger::getLevelFromString(value));
        });
    if (input.bad()) {
        // A read error cut the text short: what was read of it is in effect, the sinks stay.
        managerLogger.error("Cannot read the logging properties, the current log sinks are kept");
        return;
    }

    switch (properties.strategy) {
    case LogStrategy::rolling:
        buildRollingSinks(properties);
        break;
    case LogStrategy::syslog:
        buildSyslogSinks(properties);
        break;
    default:
        buildLoggerSinks(properties);
        break;
    }
}

void LoggingManager::buildLoggerSinks(const LoggingProperties& properties) {
    mainStreamer.reset();
    mainStreamer.resetStrategy(LogStrategy::logger);
    mainStreamer.addSink(makeConsoleSink(properties), properties.consoleLevel);

    std::ofstream* file = nullptr;
    if (properties.fileOutput && !properties.fileName.empty()) {
        // Appended, so that a restart keeps the log of the run before it; the file keeps the
        // permissions the process gives new files.
        errno = 0;
        auto opened = std::make_unique<std::ofstream>(properties.fileName, std::ios::out | std::ios::app);
        if (!opened->is_open()) {
            // The system's reason (missing folder, no permission, not a folder, ...), so that the
            // message says what is wrong.
            const int reason = errno != 0 ? errno : static_cast<int>(std::errc::no_such_file_or_directory);
            throw std::filesystem::filesystem_error("cannot open log file", std::filesystem::path(properties.fileName),
                                                    std::error_code(reason, std::generic_category()));
        }
        file = opened.release();
    }
    mainStreamer.addSink(std::make_shared<OstreamSink>(LogStrategy::logger, file, file != nullptr, sinkQueueSize),
                         properties.fileLevel);
}

void LoggingManager::buildSyslogSinks(const LoggingProperties& properties) {
    // The system log stamps the time itself, so lines of this streamer start with " [".
    mainStreamer.reset();
    mainStreamer.resetStrategy(LogStrategy::syslog);
    mainStreamer.addSink(makeConsoleSink(properties), properties.consoleLevel);
    mainStreamer.addSink(std::make_shared<OstreamSink>(LogStrategy::syslog, nullptr, false, sinkQueueSize),
                         properties.fileLevel);
}

void LoggingManager::buildRollingSinks(const LoggingProperties& properties) {
    auto fileSink = std::make_shared<BoostLogSink>();
    fileSink->setLoggingFileLogLevel(properties.fileLevel);
    fileSink->setLoggingFileOutput(properties.fileOutput);
    if (!properties.fileName.empty())
        fileSink->setLoggingFileName(properties.fileName);
    if (properties.rotationTimeHours && *properties.rotationTimeHours > 0)
        fileSink->setLoggingFileRotationTimeHours(*properties.rotationTimeHours);
    if (properties.maxFileCount && *properties.maxFileCount > 0)
        fileSink->setLoggingFileMaxCount(*properties.maxFileCount);
    if (!properties.channelName.empty())
        fileSink->setLoggingChannel(properties.channelName);
    if (properties.maxLogFileSize != 0)
        fileSink->setMaxLogFileSize(properties.maxLogFileSize);
    if (properties.minFolderSize)
        fileSink->setMinSizeLeft(*properties.minFolderSize);

    if (!properties.fileOutput && !properties.consoleOutput) {
        return;
    }
    fileSink->addSink();

    if (!properties.newStreamer) {
        mainStreamer.reset();
        mainStreamer.resetStrategy(LogStrategy::rolling);
        mainStreamer.addSink(makeConsoleSink(properties), properties.consoleLevel);
        mainStreamer.addSink(fileSink, properties.fileLevel);
        return;
    }

    const std::string channel = fileSink->getChannelName();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A channel keeps its one streamer across loads: copies of its loggers hold it, so a later
    // load only replaces its sinks (a new streamer each time would leak the former one and leave
    // the loggers made from the channel's name writing to the old sinks).
    Streamer*& streamer = rootStreamers[channel];
    if (streamer == nullptr) {
        streamer = new Streamer();
    } else {
        streamer->reset();
    }
    streamer->addSink(makeConsoleSink(properties), properties.consoleLevel);
    streamer->addSink(fileSink, properties.fileLevel);
    // Registering the channel's logger again drops the entry's ownership; the entry takes it back.
    Logger& channelLogger = addLogger(channel, lowerLevel(properties.consoleLevel, properties.fileLevel));
    channelLogger.setStreamer(streamer, true);
}
