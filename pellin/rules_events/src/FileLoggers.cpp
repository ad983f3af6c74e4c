/*
 * Works out where the log files live and configures file loggers by handing property text to the
 * LoggingManager. The path functions build on each other by plain concatenation, from the root
 * folder down to the file name, so each folder text has to end in a separator. setupFileLogger
 * also creates the folder for violation logs before it loads the properties.
 */
#include <pellin/rules_events/FileLoggers.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {

namespace {

namespace fs = std::filesystem;

const char* const PROGRAM_DATA_VARIABLE = "VARNELLO_PROGRAM_DATA";
const char* const DEFAULT_PROGRAM_DATA = "/var/lib";
constexpr int USER_ACTIVITY_FILES = 100;
constexpr int VIOLATION_FILES = 3;

// An unset or empty variable selects the default, giving /var/lib/varnello/pellin/; with /data it
// is /data/varnello/pellin/. The empty last component adds the trailing separator that callers
// rely on. The environment is read again at each call.
fs::path rootFolder() {
    const char* programData = std::getenv(PROGRAM_DATA_VARIABLE);
    const fs::path base =
        programData != nullptr && *programData != '\0' ? fs::path(programData) : fs::path(DEFAULT_PROGRAM_DATA);
    return base / "varnello" / "pellin" / "";
}

std::wstring folderText(const fs::path& folder) {
    try {
        return fromUtf8(folder.string());
    } catch (const std::range_error&) {
        // Used when the configured path cannot be converted from UTF-8; this one is plain ASCII
        // and does not depend on the variable.
        return fromUtf8((fs::path("/") / "varnello" / "pellin" / "").string());
    }
}

void loadProperties(const std::string& text) {
    std::istringstream properties(text);
    LoggingManager::getInstance().loadProperties(properties);
}

}  // namespace

Logger& fileLogger(const std::string& name) { return LoggingManager::getInstance().getLogger(name); }

std::string SysCmdUtil::getProcessUser() {
    const char* user = std::getenv("USERNAME");
    return user != nullptr ? std::string(user) : std::string();
}

const std::wstring pellinServerRootPathLog() { return folderText(rootFolder()); }

const std::wstring userActivityLogDir() { return pellinServerRootPathLog() + L"userLogs/"; }

const std::wstring userActivitYLogFilename() { return userActivityLogDir() + L"user.activity.log"; }

Logger& userAuthLogger() { return fileLogger("Security"); }

// Builds one property per line, so channel and logFile must not contain line breaks. The same
// level applies to file and console.
std::string fileLoggerProperties(const std::string& channel, const std::string& logFile, LogLevel level,
                                 int maxFileCount) {
    const std::string levelName = Logger::getLevelString(level);
    return "logToFile = true\n"
           "logFile = " +
           logFile +
           "\n"
           "logToConsole = true\n"
           "fileLogLevel = " +
           levelName +
           "\n"
           "consoleLogLevel = " +
           levelName +
           "\n"
           "rotationTime = 24\n"
           "maxFileCount = " +
           std::to_string(maxFileCount) +
           "\n"
           "channelName = " +
           channel +
           "\n"
           "logStrategy = rolling\n"
           "useNewStreamer = true\n";
}

bool validateAndSetupFileLogger(const std::string& channel, const std::string& logFile, const std::string&,
                                LogLevel level) {
    loadProperties(fileLoggerProperties(channel, logFile, level, USER_ACTIVITY_FILES));
    return true;
}

// The folder created is the one from zoneViolationLogDir, not one derived from logFile, so logFile
// is expected to lie there. If the folder cannot be made, the exception comes before any
// properties are loaded. A folder that already exists keeps its permissions.
void setupFileLogger(const std::string& channel, const std::string& logFile, LogLevel level) {
    const fs::path folder(toUtf8(detail::zoneViolationLogDir(), InvalidCharacters::Replace));
    std::error_code error;
    if (!fs::is_directory(fs::status(folder, error))) {
        std::error_code created;
        fs::create_directories(folder, created);
        // Checks the result as well as the error code: the path must now really be a directory.
        if (created || !fs::is_directory(fs::status(folder, error))) {
            throw std::runtime_error("Failed to created violations log directory: " + folder.string());
        }
        // Owner and group only: the log names zones and objects. Bits are only ever taken away here.
        fs::permissions(folder, fs::perms::others_all, fs::perm_options::remove, created);
    }
    loadProperties(fileLoggerProperties(channel, logFile, level, VIOLATION_FILES));
}

namespace detail {

const std::wstring zoneViolationLogDir() { return pellinServerRootPathLog() + L"zoneViolationLogs/"; }

const std::wstring zoneViolationLogFilename() { return zoneViolationLogDir() + L"zone.violations.log"; }

}  // namespace detail

}  // namespace pellin
}  // namespace varnello
