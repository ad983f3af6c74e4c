#pragma once

// The server program's command line: the options, their parsing and the checks of a start that
// loads a settings file. Plain values in, plain values and printed texts out.
//
// Threading: none of its own (the start-up thread). Failure mode: each function reports through
// its result and the stream it is given.

#include <cstdint>
#include <ostream>
#include <string>

namespace varnello {
namespace pellin {

/// The values of the command line, with their defaults.
struct StartUpOptions {
    std::string configurationSettingsPath;
    std::string csvFilePath;
    bool outputTrackablePoints = false;
    std::string recordPath;
    bool recordManually = false;
    std::int32_t compressionLevel = 0;  ///< 0 (none) to 9; corrected to 0 when outside
    std::string replayPath;
    bool closeAfterReplay = false;
    float startTime = 0.0f;  ///< seconds into the replay
    float replayFactor = 1.0f;
    bool startPaused = false;
    bool loopPlayback = false;
    std::string logLevel;  ///< empty: not given
    bool publishBackground = false;
    std::string adminCommand;
    std::string adminId;
    std::string adminPassword;
    bool adminValuesGiven = false;  ///< both adm-id and adm-pwd were given
    bool adminPasswordGiven = false;
    bool allowThirdParty = false;
    bool allowThirdPartyOption = false;  ///< given on the command line (not from the environment)
};

/// What the parse decided.
enum class ParseOutcome {
    Run,      ///< the options are in StartUpOptions
    Help,     ///< the main group was printed
    Version,  ///< the version was printed
    Error,    ///< the error and the main group were printed
};

/// The version the program prints.
inline constexpr char PROGRAM_VERSION[] = "2.4.449";

/// Parses the command line (argc counts argv's texts, the program name included) into `options`;
/// help, version and errors are printed to `out` as the program prints them.
ParseOutcome parseStartUpCommandLine(int argc, const char* const argv[], StartUpOptions& options, std::ostream& out);

/// True when the start restores the last state instead of loading a settings file: only the
/// program name, or that and allow-3rd-party.
bool startRestoresState(int effectiveArgc, bool allowThirdParty);

/// The checks of a start that loads a settings file, before the file is read: the path is given
/// and ends with ".xml". Prints the refusal to `err`; false when refused.
bool checkSettingsPath(const std::string& path, std::ostream& err);
/// The checks after the file is read: record and replay together, manual recording without a
/// writable record folder. Prints the refusal to `err`; false when refused.
bool checkRecordReplay(const StartUpOptions& options, std::ostream& err);
/// A compression level outside 0 to 9 is printed to `out` and replaced by 0.
void correctCompressionLevel(StartUpOptions& options, std::ostream& out);

}  // namespace pellin
}  // namespace varnello
