#pragma once

// Named loggers and the records they build. This header is included by nearly every file of
// the system, so it stays small: no sink, no Boost, only the standard streams.

#include <cstdint>
#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

class Streamer;
class LoggingManager;
class LogStream;

// A lower value is more verbose. notset means "no threshold of its own": follow the manager's
// default level.
enum class LogLevel : std::int32_t { trace = 0, debug = 1, info = 2, warn = 3, error = 4, notset = 5 };

// A small value object: a dotted name, a threshold and the streamer that receives its lines.
// Copies never own the streamer; only the logger given ownership through setStreamer deletes it.
class Logger {
public:
    // A copy of the manager's logger named "Log".
    Logger();
    Logger(const Logger& other);
    Logger& operator=(const Logger& other);
    ~Logger();

    void trace(const std::string& text) const { write(LogLevel::trace, text); }
    void debug(const std::string& text) const { write(LogLevel::debug, text); }
    void info(const std::string& text) const { write(LogLevel::info, text); }
    void warn(const std::string& text) const { write(LogLevel::warn, text); }
    void error(const std::string& text) const { write(LogLevel::error, text); }

    LogStream traceStream() const;
    LogStream debugStream() const;
    LogStream infoStream() const;
    LogStream warnStream() const;
    LogStream errorStream() const;
    // A record that ignores this logger's threshold: only the sinks' levels filter it.
    LogStream logStream(LogLevel level) const;

    // The manager's logger named name + "." + suffix.
    Logger getSubLogger(const std::string& suffix) const;

    // Does not delete a streamer owned before.
    void setStreamer(Streamer* streamer, bool owns);

    // The stored level, notset included.
    LogLevel getLevel() const { return level; }
    const std::string& getName() const { return name; }

    // True when a record at this level passes the logger's effective threshold.
    bool isEnabled(LogLevel recordLevel) const {
        LogLevel effective = level == LogLevel::notset ? defaultLevel() : level;
        return static_cast<std::int32_t>(effective) <= static_cast<std::int32_t>(recordLevel);
    }

    // "error", "warn", "info", "debug", "trace" exactly; anything else gives notset.
    static LogLevel getLevelFromString(const std::string& text);
    // The text of 0 to 4; for any other value the text of the manager's default level
    // ("notset" when that is not one of 0 to 4 either).
    static const std::string& getLevelString(const LogLevel& level);

private:
    friend class LoggingManager;
    Logger(const std::string& name, LogLevel level, Streamer* streamer);

    void write(LogLevel recordLevel, const std::string& text) const {
        if (streamer != nullptr && isEnabled(recordLevel)) {
            writeLine(recordLevel, text);
        }
    }
    void writeLine(LogLevel recordLevel, const std::string& text) const;
    LogStream makeStream(LogLevel recordLevel, bool enabled) const;
    static LogLevel defaultLevel();

    static const std::string traceString;
    static const std::string debugString;
    static const std::string infoString;
    static const std::string warnString;
    static const std::string errorString;
    static const std::string notsetString;

    std::string name;
    LogLevel level = LogLevel::notset;
    Streamer* streamer = nullptr;
    bool ownsStreamer = false;
};

// One record under construction: collects insertions and is written when it goes out of scope.
// A disabled record holds no buffer, so insertions into it cost nothing and allocate nothing.
class LogStream {
public:
    LogStream(LogStream&& other) noexcept;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    LogStream& operator=(LogStream&&) = delete;
    ~LogStream();

    template <typename T>
    LogStream& operator<<(const T& value) {
        if (buffer) {
            *buffer << value;
        }
        return *this;
    }

    LogStream& operator<<(LogLevel value) {
        if (buffer) {
            *buffer << Logger::getLevelString(value);
        }
        return *this;
    }

    LogStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        if (buffer) {
            manipulator(*buffer);
        }
        return *this;
    }
    LogStream& operator<<(std::ios& (*manipulator)(std::ios&)) {
        if (buffer) {
            manipulator(*buffer);
        }
        return *this;
    }
    LogStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        if (buffer) {
            manipulator(*buffer);
        }
        return *this;
    }

    bool isEnabled() const { return static_cast<bool>(buffer); }

private:
    friend class Logger;
    LogStream(const std::string& loggerName, LogLevel level, Streamer* streamer, bool enabled);

    LogLevel level;
    Streamer* streamer;
    std::unique_ptr<std::ostringstream> buffer;
};
