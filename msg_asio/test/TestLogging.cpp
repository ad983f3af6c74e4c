#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>

namespace {

// The tests check debug and trace lines: let every level reach the capture.
class TraceEverything : public ::testing::Environment {
public:
    void SetUp() override { LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new TraceEverything);

}  // namespace
