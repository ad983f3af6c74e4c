#pragma once

// Test support: a private root folder for the password key ($VARNELLO_PROGRAM_DATA points at a
// fresh temporary folder for the test's life), settings from XML text, and the captured log.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <camera_ptz/camera/PasswordSeal.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

namespace ptz_test {

class RootFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ptz_root_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ::setenv("VARNELLO_PROGRAM_DATA", folder_.c_str(), 1);
        // Trace, so that every settings access is logged too: none may show a password.
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
        LogCapture::instance().clear();
    }
    void TearDown() override {
        ::unsetenv("VARNELLO_PROGRAM_DATA");
        std::filesystem::remove_all(folder_);
    }

    static bool logged(const std::string& part) { return LogCapture::instance().count(part) != 0; }

    std::string folder_;
};

inline std::string xmlOf(const varnello::SettingsManager& settings) {
    std::ostringstream out;
    settings.saveStream(out, varnello::SettingsManager::XML);
    return out.str();
}

inline varnello::SettingsManager settingsOf(const std::string& inner) {
    varnello::SettingsManager settings;
    std::istringstream input("<Settings>" + inner + "</Settings>");
    settings.loadStream(input, varnello::SettingsManager::XML);
    return settings;
}

}  // namespace ptz_test
