#pragma once

// The server's own folders and log files: the root folder under the program-data folder
// ($VARNELLO_PROGRAM_DATA when set, else /var/lib), the user-activity log and the zone-violation
// log, each a rolling file sink of its own channel set up through the logging manager; and the name
// of the process user.
//
// Threading: the set-up functions run once, from constructors and start-up; the folder functions
// read the environment and may be called from any thread. Failure mode: see each function.

#include <string>

#include <logging_manager/Logger.h>

namespace varnello {
namespace pellin {

// The logging manager's logger of that name.
Logger& fileLogger(const std::string& name);

struct SysCmdUtil {
    // $USERNAME; empty when it is not set.
    static std::string getProcessUser();
};

// The root folder, ending with a separator. When the program-data folder cannot be looked up (its
// text is not UTF-8) the path starts with the separator and "varnello".
const std::wstring pellinServerRootPathLog();
const std::wstring userActivityLogDir();
const std::wstring userActivitYLogFilename();

// The logger of the user-activity channel, "Security".
Logger& userAuthLogger();

// The properties text of a rolling file sink of `channel` writing `logFile` at `level`, rotated
// every 24 hours, keeping `maxFileCount` files.
std::string fileLoggerProperties(const std::string& channel, const std::string& logFile, LogLevel level,
                                 int maxFileCount);

// The user-activity sink (100 files); the process user takes no part. Always returns true.
bool validateAndSetupFileLogger(const std::string& channel, const std::string& logFile, const std::string& processUser,
                                LogLevel level);
// The violations sink (3 files). Creates the violations folder for owner and group when it is
// missing (an existing folder is left as it is); throws std::runtime_error "Failed to created
// violations log directory: " + folder when that fails.
void setupFileLogger(const std::string& channel, const std::string& logFile, LogLevel level);

namespace detail {
// The violations folder and file (internal to the violations logger).
const std::wstring zoneViolationLogDir();
const std::wstring zoneViolationLogFilename();
}  // namespace detail

}  // namespace pellin
}  // namespace varnello
