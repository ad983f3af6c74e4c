#pragma once

// The command line of the sensor application, read without side effects: the application's own
// options ("help", "settings", "loglevel", "logprops", "version") followed by the record and replay
// options, parsed, checked and assigned. Kept apart from the application so that any command line
// can be tried on it alone.

#include <iosfwd>
#include <optional>
#include <string>

#include <logging_manager/Logger.h>

namespace varnello {
namespace sensor_manager {

class OptionsParser;

struct CommandLine {
    std::string settingsFile;          // "settings"; empty when not given
    std::string loggingProperties;     // "logprops"
    std::string logLevelText;          // "loglevel" as given
    std::optional<LogLevel> logLevel;  // its level, when given
};

/// The options of the program, or nothing when it should end: "help" writes the program name and
/// the options to out; an option error, a refused record/replay combination or an unknown log level
/// writes its text to err. The record and replay values land in the parser's Options record.
std::optional<CommandLine> readCommandLine(int argc, const char* const* argv, OptionsParser& recordReplay,
                                           std::ostream& out, std::ostream& err);

}  // namespace sensor_manager
}  // namespace varnello
