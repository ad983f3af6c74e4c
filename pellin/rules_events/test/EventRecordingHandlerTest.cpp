#include <pellin/rules_events/EventRecordingHandler.h>

#include <string>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

#include "RecordingSpanCheck.h"

namespace varnello {
namespace {

using pellin::modules::EventRecordingHandler;
using Action = EventRecordingHandler::Action;

class EventRecordingHandlerTest : public ::testing::Test {
protected:
    EventRecordingHandlerTest() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    }
    ~EventRecordingHandlerTest() override { LoggingManager::getInstance().setDefaultLogLevel(before_); }

    std::size_t recorderCalls(const std::string& message) const {
        std::size_t count = 0;
        for (const std::string& line : log.messages()) {
            count += line == "[debug] RawDataRecorder: " + message ? 1 : 0;
        }
        return count;
    }

    static boost::property_tree::ptree section(const std::string& enabled, const std::string& seconds) {
        boost::property_tree::ptree tree;
        tree.put("recordingEnabled", enabled);
        tree.put("recordingBufferDuration", seconds);
        return tree;
    }

    LogLevel before_;
    ScopedLogCapture log;
    violation_handler_test::TemporaryRecorder temporary;
};

TEST_F(EventRecordingHandlerTest, OverlappingEventsShareOneRecording) {
    EventRecordingHandler handler(temporary.recorder);
    handler.loadSettings(section("true", "0"));
    for (const Action action : {Action::start, Action::start, Action::stop}) {
        EXPECT_TRUE(handler.slot(action));
    }
    handler.waitForPending();
    EXPECT_EQ(handler.activeEvents(), 1);
    EXPECT_TRUE(temporary.recorder->isActiveLogging());
    handler.slot(Action::stop);
    handler.slot(Action::stop);  // at zero: nothing
    handler.waitForPending();
    EXPECT_EQ(handler.activeEvents(), 0);
    EXPECT_FALSE(temporary.recorder->isActiveLogging());
    EXPECT_EQ(recorderCalls("Starting logging"), 1u);
    EXPECT_EQ(recorderCalls("Stop logging"), 1u);
}

TEST_F(EventRecordingHandlerTest, DisabledRequestsAreDroppedAndNotReplayed) {
    EventRecordingHandler handler(temporary.recorder);
    EXPECT_FALSE(handler.slot(Action::start));
    handler.setRecordEnabled(true);
    handler.waitForPending();
    EXPECT_EQ(handler.activeEvents(), 0);
    EXPECT_FALSE(temporary.recorder->isActiveLogging());
    EXPECT_TRUE(handler.slot(Action::stop, true)) << "a forced release passes the flag";

    EventRecordingHandler without;
    without.setRecordEnabled(true);
    EXPECT_FALSE(without.slot(Action::start));
    EXPECT_TRUE(log.contains("[warn] EventRecordingHandler: Cannot update the recorder buffer time, requires a raw "
                             "data recorder"));
}

// Requests from one thread are applied in call order: a stop never overtakes its start.
TEST_F(EventRecordingHandlerTest, RequestsApplyInCallOrder) {
    EventRecordingHandler handler(temporary.recorder);
    handler.loadSettings(section("true", "0"));
    for (int i = 0; i < 200; ++i) {
        handler.slot(Action::start);
        handler.slot(Action::stop);
    }
    handler.waitForPending();
    EXPECT_EQ(handler.activeEvents(), 0);
    EXPECT_FALSE(temporary.recorder->isActiveLogging());
}

TEST_F(EventRecordingHandlerTest, BufferTimeFollowsTheSettingsInSixtyFourBits) {
    struct Case {
        const char* name;
        boost::property_tree::ptree settings;
        bool enabled;
        std::int32_t seconds;
        const char* bufferLine;
    };
    const Case cases[] = {
        {"30 s enabled", section("true", "30"), true, 30, "Setting buffer time to 30000000000"},
        {"3000 s beyond 32 bits", section("1", "3000"), true, 3000, "Setting buffer time to 3000000000000"},
        {"disabled", section("false", "30"), false, 30, "Setting buffer time to 0"},
        {"keys absent", boost::property_tree::ptree(), false, 60, "Setting buffer time to 0"},
        {"unreadable", section("yes", "soon"), false, 60, "Setting buffer time to 0"},
        {"negative", section("true", "-5"), true, 60, "Setting buffer time to 60000000000"},
    };
    for (const Case& c : cases) {
        ScopedLogCapture caseLog;
        EventRecordingHandler handler(temporary.recorder);
        handler.loadSettings(c.settings);
        EXPECT_EQ(handler.getRecordEnabled(), c.enabled) << c.name;
        EXPECT_EQ(handler.getRecordingBufferDuration(), c.seconds) << c.name;
        EXPECT_TRUE(caseLog.contains("[debug] RawDataRecorder: " + std::string(c.bufferLine))) << c.name;
        boost::property_tree::ptree saved;
        handler.saveSettings(saved);
        EXPECT_EQ(saved.get<std::string>("recordingEnabled"), c.enabled ? "true" : "false") << c.name;
        EXPECT_EQ(saved.get<std::int32_t>("recordingBufferDuration"), c.seconds) << c.name;
    }
    EXPECT_TRUE(log.contains("[warn] EventRecordingHandler: recordingBufferDuration -5 is negative; using 60 s"));

    ScopedLogCapture switchLog;
    EventRecordingHandler handler(temporary.recorder);
    handler.loadSettings(section("true", "30"));
    handler.setRecordEnabled(false);
    EXPECT_TRUE(switchLog.contains("[debug] RawDataRecorder: Setting buffer time to 0"));
}

}  // namespace
}  // namespace varnello
