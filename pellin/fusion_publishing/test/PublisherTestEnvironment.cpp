#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

namespace {

// The tests look for debug lines of the servers, so every level reaches the capture; the console
// sink stays as it is.
class PublisherTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        LogCapture::instance();
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new PublisherTestEnvironment);

}  // namespace
