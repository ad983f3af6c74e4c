#pragma once

// The server's logger set-up: the logging manager's own logger, and the logging properties file
// of the root folder; and the two small set-ups of file loggers for the process user.
//
// Threading: once, on the start-up thread, before other server threads exist.
// Failure mode: see each function.

#include <ostream>
#include <string>

#include <logging_manager/Logger.h>
#include <pellin/rules_events/FileLoggers.h>

namespace varnello {
namespace pellin {

/// The server logger's name.
inline constexpr char SERVER_LOGGER[] = "PellinServer";

/// Gives the logging manager the logger "PellinServer.LoggingManager" and loads
/// "pellin.server.logging.properties" of the root folder when both exist (a missing or unreadable
/// file leaves the defaults). A missing root folder is created (one level) and reported on the
/// standard error when that fails; the properties are then not loaded. Throws what the file-system
/// status and the properties loader throw.
void setupPellinServerLogger();

/// The same with the root folder given (tests).
void setupPellinServerLogger(const std::string& rootFolder);

/// Writes `line` and a line end to `out` in one piece, then flushes. The console logger writes to
/// the same standard output from its own thread; a line written in parts (text, then the line
/// end) could get a log line between its text and its end. Any thread.
void writeConsoleLine(std::ostream& out, const std::string& line);

/// A file logger of `channel` writing `file` at `level` for the process user of a default-made
/// command object; the result of validateAndSetupFileLogger.
template <typename Command>
bool initializeFileLogger(const std::string& channel, const std::string& file, LogLevel level) {
    Command command;
    return validateAndSetupFileLogger(channel, file, command.getProcessUser(), level);
}

/// The user-activity logger: channel "Security", level info.
template <typename Command>
bool initializeUserAuthLogger(const std::string& file) {
    return initializeFileLogger<Command>("Security", file, LogLevel::info);
}

}  // namespace pellin
}  // namespace varnello
