#pragma once

// Reading of the logging properties text (internal to the logging library).

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include <logging_manager/LogStrategy.h>
#include <logging_manager/Logger.h>

// What one properties text asks for.
struct LoggingProperties {
    bool anyLine = false;
    bool fileOutput = false;
    std::string fileName;
    LogLevel fileLevel = LogLevel::info;
    bool consoleOutput = true;
    LogLevel consoleLevel = LogLevel::info;
    LogStrategy strategy = LogStrategy::logger;
    std::optional<int> rotationTimeHours;
    std::optional<int> maxFileCount;
    std::string channelName;
    bool newStreamer = false;
    std::uint64_t maxLogFileSize = 0;
    std::optional<std::uint64_t> minFolderSize;
};

// Keys that are not settings of the sinks ("default" and logger names) go to onLevelLine at once,
// while the parse goes on. Throws std::invalid_argument / std::out_of_range for a bad number.
LoggingProperties
parseLoggingProperties(std::istream& input, LogLevel startLevel,
                       const std::function<void(const std::string& key, const std::string& value)>& onLevelLine);

// Leading digits count, trailing characters are ignored (24h reads as 24). The error texts are
// those the server has always reported.
int parsePropertiesInt(const std::string& text);
std::uint32_t parsePropertiesUnsigned32(const std::string& text);

// White space removed at both ends only.
std::string trimBlanks(const std::string& text);
