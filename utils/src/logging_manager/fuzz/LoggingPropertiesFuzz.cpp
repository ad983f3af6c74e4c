// Logging properties texts from outside (the properties file) applied to the process's logging
// manager. Every file the text names is redirected into a temporary folder of this run, a text
// that names none gets one there too (the rolling sink's default is the working folder), and the
// system-log strategy is left out, so that a run never writes outside that folder. After each
// text a test sink must still receive what a logger at trace writes.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fuzz/FuzzSupport.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

#include "LoggingProperties.h"

namespace {

namespace fs = std::filesystem;

// The run's own folder, made once, kept for the whole run and removed at its end.
struct ScratchFolder {
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "logging_properties_fuzz.XXXXXX").string();
        fuzz::check(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

const fs::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path;
}

// The key of a line as the properties reader finds it: before any "#", before the first "=",
// without blanks at either end.
std::string keyOf(std::string line) {
    const std::string::size_type comment = line.find('#');
    if (comment != std::string::npos) {
        line.erase(comment);
    }
    const std::string::size_type equals = line.find('=');
    return equals == std::string::npos ? std::string() : trimBlanks(line.substr(0, equals));
}

// The text with every log file inside the scratch folder and no system-log strategy.
std::string confined(const std::string& text) {
    const std::string logFile = "logFile=" + (scratchFolder() / "fuzz.log").string();
    std::istringstream lines(text);
    std::string line;
    std::string out = logFile + '\n';
    while (std::getline(lines, line)) {
        const std::string key = keyOf(line);
        if (key == "logFile") {
            line = logFile;
        } else if (key == "logStrategy" && line.find("syslog") != std::string::npos) {
            line = "logStrategy=logger";
        }
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratchFolder();
    LoggingManager& manager = LoggingManager::getInstance();
    std::istringstream input(confined(fuzz::text(data, size)));
    try {
        manager.loadProperties(input);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const fs::filesystem_error&) {
    }
    // The console sink the text may have built writes nowhere useful here.
    manager.clearSinks();
    auto capture = std::make_shared<LogCapture>();
    manager.addSink(capture, LogLevel::trace);
    // A name with a line end: no channel of a properties text can take it over.
    manager.addLogger("\nfuzz check", LogLevel::trace).error("after the properties");
    fuzz::check(capture->contains("after the properties"), "a test sink receives the lines of a logger at trace");
    manager.clearSinks();
    return 0;
}
