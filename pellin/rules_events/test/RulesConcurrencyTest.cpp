// Several threads at once, as the server runs them: commands on the board's thread, violations and
// crossings on two pipeline threads, requests from two trigger threads, recordings from two zones'
// threads. The checks are the end states; a run under ThreadSanitizer checks the sharing itself.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <pellin/rules_events/EventRecordingHandler.h>
#include <pellin/rules_events/NetworkAction.h>

#include "HttpPeer.h"
#include "RecordingSpanCheck.h"
#include "RulesFixture.h"
#include <ytl/ScopedConnection.h>

namespace varnello {
namespace rules_test {
namespace {

using pellin::EventZoneViolation;

TEST_F(RulesTest, CommandsViolationsAndCrossingsRunTogether) {
    SilentListener closed;
    const std::string url = closed.origin() + "/x?id=$TRACK_ID";
    closed.close();  // refused at once
    const std::string urls = R"(,"Polymorphic":{"entry_urls":[")" + url + R"("],"exit_urls":[")" + url + "\"]}";
    ASSERT_EQ(add(ruleJson("NetworkAction", "line-1", "CounterLine", "0", urls)), "");
    std::atomic<bool> commandsDone{false};
    std::thread commands([&] {
        for (int i = 0; i < 100; ++i) {
            command("AddRule", ruleJson("PtzCamera", ZONE_A));
            command("EditRule", ruleJson("PtzCamera", ZONE_A, "Zone", "3"));
            command("GetRules", "{}");
            command("RemoveRule", ruleJson("PtzCamera", ZONE_A));
            command("EditCameraTiming", R"({"PTZTimeSwitching":")" + std::string(i % 2 == 0 ? "true" : "false") +
                                            R"(","timeSwitching":{"interval":"30","bufferSize":"3"}})");
        }
        commandsDone = true;
    });
    std::thread violations([&] {
        for (int i = 0; !commandsDone && i < 100000; ++i) {
            rules->slotEventZoneViolations(EventZoneViolation(uuidOf(ZONE_A), 1, EventZoneViolation::Entered, 1,
                                                              boost::none, pellin::Classification::person));
        }
    });
    std::thread crossings([&] {
        for (int i = 0; i < 20; ++i) {
            rules->slotCounterLineCrossing("line-1", i, i % 2 == 0, pellin::Classification::person);
        }
    });
    int follows = 0;
    const ytl::ScopedConnection connection =
        rules->connectCameraViolation([&](EventZoneViolation, pellin::CameraFollow) { ++follows; });
    commands.join();
    violations.join();
    crossings.join();
    EXPECT_FALSE(rules->findRule(pellin::RuleType::PtzCamera, pellin::RuleKey(ZONE_A, pellin::SourceType::Zone)));
    EXPECT_EQ(command("GetRules", "{}").reply.find("PtzCamera"), std::string::npos);
}

TEST(NetworkActionConcurrencyTest, TwoThreadsSendTogether) {
    HttpPeer peer;
    std::atomic<int> answered{0};
    {
        pellin::modules::NetworkAction action;
        const auto send = [&] {
            for (int i = 0; i < 30; ++i) {
                action.sendTrackRequest(
                    peer.origin() + "/hit?id=$TRACK_ID", i,
                    [&](bool success, unsigned int, const std::string&) { answered += success; },
                    boost::beast::http::verb::get, 2000);
            }
        };
        std::thread first(send);
        std::thread second(send);
        first.join();
        second.join();
    }
    EXPECT_EQ(answered.load(), 60) << "every request ended before the action was gone";
    EXPECT_EQ(peer.requestLines().size(), 60u);
}

TEST(EventRecordingConcurrencyTest, TwoZonesRequestTogether) {
    violation_handler_test::TemporaryRecorder temporary;
    pellin::modules::EventRecordingHandler handler(temporary.recorder);
    handler.setRecordEnabled(true);
    const auto zone = [&] {
        for (int i = 0; i < 50; ++i) {
            handler.slot(pellin::modules::EventRecordingHandler::start);
            handler.slot(pellin::modules::EventRecordingHandler::stop);
        }
    };
    std::thread first(zone);
    std::thread second(zone);
    first.join();
    second.join();
    handler.waitForPending();
    EXPECT_EQ(handler.activeEvents(), 0);
    EXPECT_FALSE(temporary.recorder->isActiveLogging());
}

}  // namespace
}  // namespace rules_test
}  // namespace varnello
