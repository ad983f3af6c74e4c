/*
 * Turns log calls into lines of the form "name: text" and hands them to the Streamer the logger
 * points at. writeLine sends its line at once, while a LogStream gathers text and sends it from
 * its destructor. Copies of a logger share the streamer without owning it, so the streamer has to
 * outlive them. Names and levels for new loggers come from LoggingManager, which holds the
 * registered ones.
 */
#include <logging_manager/Logger.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/Streamer.h>

const std::string Logger::traceString = "trace";
const std::string Logger::debugString = "debug";
const std::string Logger::infoString = "info";
const std::string Logger::warnString = "warn";
const std::string Logger::errorString = "error";
const std::string Logger::notsetString = "notset";

// Copies the manager's "Log" entry, which is created on first use. The manager must not use this
// constructor while it is being built, as that would enter getInstance again.
Logger::Logger() : Logger(LoggingManager::getInstance().getLogger("Log")) {}

Logger::Logger(const std::string& name, LogLevel level, Streamer* streamer)
    : name(name), level(level), streamer(streamer), ownsStreamer(false) {}

Logger::Logger(const Logger& other)
    : name(other.name), level(other.level), streamer(other.streamer), ownsStreamer(false) {}

Logger& Logger::operator=(const Logger& other) {
    // Ownership never travels with a copy, and a streamer owned before stays alive: copies made
    // earlier may still point at it.
    name = other.name;
    level = other.level;
    streamer = other.streamer;
    ownsStreamer = false;
    return *this;
}

Logger::~Logger() {
    if (ownsStreamer) {
        delete streamer;
    }
}

// Does not test the level itself. For the name "Net" and the text "up" the line is "Net: up", 3 +
// 2 + 2 characters.
void Logger::writeLine(LogLevel recordLevel, const std::string& text) const {
    std::string line;
    line.reserve(name.size() + 2 + text.size());
    line.append(name).append(": ").append(text);
    streamer->stream(line, recordLevel);
}

LogStream Logger::makeStream(LogLevel recordLevel, bool enabled) const {
    return LogStream(name, recordLevel, streamer, enabled);
}

LogStream Logger::traceStream() const { return makeStream(LogLevel::trace, isEnabled(LogLevel::trace)); }
LogStream Logger::debugStream() const { return makeStream(LogLevel::debug, isEnabled(LogLevel::debug)); }
LogStream Logger::infoStream() const { return makeStream(LogLevel::info, isEnabled(LogLevel::info)); }
LogStream Logger::warnStream() const { return makeStream(LogLevel::warn, isEnabled(LogLevel::warn)); }
LogStream Logger::errorStream() const { return makeStream(LogLevel::error, isEnabled(LogLevel::error)); }
// Always enabled: the logger's own level is not consulted, but the record still carries
// recordLevel to the streamer.
LogStream Logger::logStream(LogLevel recordLevel) const { return makeStream(recordLevel, true); }

// "Net" with the suffix "Tcp" asks for "Net.Tcp"; if that is new, it takes the level of its
// nearest registered ancestor.
Logger Logger::getSubLogger(const std::string& suffix) const {
    return LoggingManager::getInstance().getLogger(name + "." + suffix);
}

// A streamer owned before is not deleted here, for the same reason as in the assignment. At most
// one Logger may own a given streamer, since each owner deletes it.
void Logger::setStreamer(Streamer* newStreamer, bool owns) {
    streamer = newStreamer;
    ownsStreamer = owns;
}

LogLevel Logger::defaultLevel() { return LoggingManager::getInstance().getDefaultLogLevel(); }

// The match is exact and case-sensitive, so "WARN" gives notset.
LogLevel Logger::getLevelFromString(const std::string& text) {
    if (text == errorString)
        return LogLevel::error;
    if (text == warnString)
        return LogLevel::warn;
    if (text == infoString)
        return LogLevel::info;
    if (text == debugString)
        return LogLevel::debug;
    if (text == traceString)
        return LogLevel::trace;
    return LogLevel::notset;
}

namespace {
// The order of texts must follow the numeric values of LogLevel, because the value is the index;
// values outside 0 to 4 give null.
const std::string* namedLevelText(LogLevel level, const std::string* texts[5]) {
    auto index = static_cast<std::int32_t>(level);
    return index >= 0 && index <= 4 ? texts[index] : nullptr;
}
}  // namespace

// The result refers to a static string and stays valid. A level of value 7 while the default level
// has value 2 gives "info".
const std::string& Logger::getLevelString(const LogLevel& level) {
    const std::string* texts[5] = {&traceString, &debugString, &infoString, &warnString, &errorString};
    if (const std::string* text = namedLevelText(level, texts)) {
        return *text;
    }
    // Other values take the text of the default level; when that is not a named level either the
    // lookup ends here.
    if (const std::string* text = namedLevelText(defaultLevel(), texts)) {
        return *text;
    }
    return notsetString;
}

LogStream::LogStream(const std::string& loggerName, LogLevel level, Streamer* streamer, bool enabled)
    : level(level), streamer(streamer) {
    // A disabled stream gets no buffer, which spares the formatting and tells the destructor to
    // write nothing.
    if (enabled) {
        buffer = std::make_unique<std::ostringstream>();
        *buffer << loggerName << ": ";
    }
}

// The move leaves the other buffer null, so only the new object writes the record.
LogStream::LogStream(LogStream&& other) noexcept
    : level(other.level), streamer(other.streamer), buffer(std::move(other.buffer)) {}

LogStream::~LogStream() {
    if (!buffer || streamer == nullptr) {
        return;
    }
    try {
        streamer->stream(buffer->str(), level);
    } catch (...) {
        // A record is written from a destructor: a failing sink must not end the process.
    }
}
