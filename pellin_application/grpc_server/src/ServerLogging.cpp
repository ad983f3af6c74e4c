#include <pellin_application/grpc_server/ServerLogging.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include <logging_manager/LoggingManager.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {

void writeConsoleLine(std::ostream& out, const std::string& line) {
    const std::string whole = line + "\n";
    // One unformatted write: with the standard streams synchronised with stdio it is one locked
    // fwrite, which no other thread's output can split.
    out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    out.flush();
}

void setupPellinServerLogger() { setupPellinServerLogger(toUtf8(pellinServerRootPathLog())); }

void setupPellinServerLogger(const std::string& rootFolder) {
    namespace fs = std::filesystem;
    LoggingManager& manager = LoggingManager::getInstance();
    manager.setLogger(manager.getLogger(SERVER_LOGGER).getSubLogger("LoggingManager"));

    const std::string propertiesPath = rootFolder + pellin_constants::LOGGING_PROPERTIES_FILE;
    // Throws for a status error other than "not found", as the caller reports it.
    const fs::file_status root = fs::status(rootFolder);
    if (fs::exists(root)) {
        if (fs::exists(fs::status(propertiesPath))) {
            std::ifstream properties(propertiesPath);
            if (properties.is_open()) {
                manager.loadProperties(properties);
            }
        }
        return;
    }
    try {
        if (!fs::create_directory(rootFolder)) {
            std::cerr << "Failed to create folder:" << rootFolder << std::endl;
        }
    } catch (const std::exception& exception) {
        std::cerr << "Exception occurred while trying to create folder " << rootFolder << ":" << exception.what()
                  << std::endl;
    }
}

}  // namespace pellin
}  // namespace varnello
