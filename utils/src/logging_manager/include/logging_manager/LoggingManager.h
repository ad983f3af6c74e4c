#pragma once

#include <atomic>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <logging_manager/Logger.h>
#include <logging_manager/Streamer.h>
#include <logging_manager/StreamerSink.h>

struct LoggingProperties;

// Process-wide registry of loggers: hands them out by dotted name, keeps the default level that
// loggers at notset follow and owns the main streamer. Until a properties text is loaded it logs
// to the standard output at info.
class LoggingManager {
public:
    static LoggingManager& getInstance();

    LoggingManager(const LoggingManager&) = delete;
    LoggingManager& operator=(const LoggingManager&) = delete;

    // The registered logger of that name; a new one gets the level of its nearest registered
    // ancestor. Callers copy the result.
    Logger& getLogger(const std::string& name);
    // Registers the logger with that level, or resets an existing one.
    Logger& addLogger(const std::string& name, LogLevel level);

    void addSink(const std::shared_ptr<StreamerSink>& sink, LogLevel level);
    void clearSinks();

    void setDefaultLogLevel(LogLevel level) { defaultLogLevel.store(level, std::memory_order_relaxed); }
    LogLevel getDefaultLogLevel() const { return defaultLogLevel.load(std::memory_order_relaxed); }

    void setLogger(const Logger& newLogger);

    // Parses a logging properties text (one key, "=" and a value per line; "#" starts a comment)
    // and rebuilds the sinks. Throws std::invalid_argument / std::out_of_range for a bad number
    // and std::filesystem::filesystem_error for a plain log file that cannot be created.
    void loadProperties(std::istream& input);
    // An empty path does nothing; a file that cannot be opened is reported and changes nothing.
    void loadProperties(const std::string& path);

private:
    LoggingManager();
    ~LoggingManager();

    std::string getParentName(const std::string& name);

    void buildLoggerSinks(const LoggingProperties& properties);
    void buildSyslogSinks(const LoggingProperties& properties);
    void buildRollingSinks(const LoggingProperties& properties);

    // Declared first so that it is destroyed last, after every logger that points at it.
    Streamer mainStreamer;
    std::map<std::string, Streamer*> rootStreamers;
    std::map<std::string, Logger> loggers;
    std::atomic<LogLevel> defaultLogLevel{LogLevel::info};
    Logger managerLogger;
    std::recursive_mutex mutex;
};
