#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <logging_manager/Logger.h>
#include <logging_manager/OstreamSinkStrategy.h>
#include <logging_manager/StreamerSink.h>

// Registry of which channels go to which rolling log file, and at which level. The tables only
// grow. Registration happens when sinks are added; the file filter only reads, under the lock.
class BoostLogChannelManager {
public:
    static std::map<std::string, std::vector<std::string>> filename_channel_map;
    static std::map<std::string, LogLevel> channel_logLevel;

    // A known file gets the channel appended, also when already present.
    static void addChannel(const std::string& file, const std::string& channel);
    // The first registration of a channel fixes its level.
    static void addChannelLogLevel(const std::string& channel, const LogLevel& level);
    static bool checkFileLogExist(const std::string& file);
    // An unregistered channel is registered at trace.
    static LogLevel getChannelLogLevel(const std::string& channel);
    // An unregistered file is registered with an empty list.
    static std::vector<std::string> getChannelName(const std::string& file);

    // Read-only decision of the file filter: the record's channel is registered for the file and
    // its severity reaches that channel's level. Registers nothing.
    static bool accepts(const std::string& file, const LogLevel& severity, const std::string& channel);
};

// The filter of every rolling file: severity and channel may be absent (null).
bool logFileFilter(const std::string& file, const LogLevel* severity, const std::string* channel);

// A sink that turns each line into one record of the file logging core, tagged with a channel.
// For every file a rolling file sink is registered once, rotating by time and collected by count,
// total size and free space.
class BoostLogSink : public StreamerSink {
public:
    static const std::string defaultFileName;
    static const std::string defaultChannelName;
    static const LogLevel defaultFileLogLevel;
    static const int defaultOpenMode;
    static const int defaultRotationTimeHours;
    static const bool defaultFileOutput;
    static const int defaultMaxFileCount;
    static const std::uint64_t defaultMaxLogFileSize;
    static const std::uint64_t defaultMinSizeLeft;
    static const std::string fileCounterPattern;

    BoostLogSink();
    ~BoostLogSink() override;
    BoostLogSink(const BoostLogSink&) = delete;
    BoostLogSink& operator=(const BoostLogSink&) = delete;

    void setLoggingFileName(const std::string& name);
    void setLoggingChannel(const std::string& channel);
    void setLoggingFileLogLevel(const LogLevel& level);
    void setLoggingFileOpenMode(const int& mode);
    void setLoggingFileRotationTimeHours(const int& hours);
    void setLoggingFileOutput(const bool& on);
    void setLoggingFileMaxCount(const int& count);
    void setMaxLogFileSize(const std::uint64_t& bytes);
    void setMinSizeLeft(const std::uint64_t& bytes);
    std::string getChannelName() const;

    // Registers the file with the logging core (once per file) and the channel with the file.
    void addSink();

    void sink(const std::string& time, const std::string& levelText, const std::string& text) override;

    // The back end's file pattern and target folder for a log file name: folder + "/" + stem +
    // "-%N" + extension. A name without a folder uses the current folder.
    static void targetFileAndDir(const std::string& file, std::string& pattern, std::string& dir);

private:
    void getTargetFileAndDir(const std::string& file, std::string& pattern, std::string& dir) const;

    std::string fileName = defaultFileName;
    std::string channelName = defaultChannelName;
    LogLevel fileLogLevel = defaultFileLogLevel;
    int openMode = defaultOpenMode;
    int rotationTimeHours = defaultRotationTimeHours;
    bool fileOutput = defaultFileOutput;
    int maxFileCount = defaultMaxFileCount;
    std::uint64_t maxLogFileSize = defaultMaxLogFileSize;
    std::uint64_t minSizeLeft = defaultMinSizeLeft;
    std::unique_ptr<OstreamSinkStrategyRolling> strategy;
};
