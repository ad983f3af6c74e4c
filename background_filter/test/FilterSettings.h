#pragma once

// A settings store made from the XML of the BackgroundFilter section, with other top-level
// sections after it.

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace testing {

inline std::shared_ptr<SettingsManager> backgroundFilterSettings(const std::string& backgroundFilter,
                                                                 const std::string& rest = "") {
    auto settings = std::make_shared<SettingsManager>();
    std::istringstream in("<Settings><BackgroundFilter>" + backgroundFilter + "</BackgroundFilter>" + rest +
                          "</Settings>");
    EXPECT_TRUE(settings->loadStream(in, SettingsManager::XML)) << settings->getLastError();
    return settings;
}

}  // namespace testing
}  // namespace varnello
