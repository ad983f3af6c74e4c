// The PubSub call against python3-grpcio subscribers: the stream rhythm (the first queued
// message at once, the next when its write completes, the one after only after the client's next
// request), messages for another client dropped, topic 0 answered empty before a real
// subscription, the connection-status topic's two replies, and the queue bound that ends a
// subscriber which never asks again with 8 and takes its address out of the client registry.
// The test publishes from its own thread while the client runs, once the server has taken the
// subscription (its per-client server-message relay exists).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <pellin_application/grpc_server/GrpcServerRequest.h>
#include <varnello/pellin/protobuf/server_message.pb.h>
#include <varnello/pellin/protobuf/zone_requests.pb.h>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

namespace fs = std::filesystem;
namespace pb = varnello::pellin::protobuf;
using Lines = std::vector<std::string>;
using varnello::pellin::grpc_server::GrpcServerRequest;

class PubSubCallTest : public CallsServer {
protected:
    void SetUp() override {
        // The client registry writes the user-activity log, which the start-up sets up.
        auto& contract = varnello::messaging::CyberSecurityContract::instance();
        if (!contract.isLoggerSetup()) {
            contract.setUserActivityLogger(
                []() -> Logger& { return LoggingManager::getInstance().getLogger("Security"); });
        }
        CallsServer::SetUp();
    }

    /// Runs the client while `publish` runs here once the file `ready` exists and every client of
    /// `clients` holds its server-message relay; the client may wait for the file "published".
    Lines runPublishing(const Lines& commands, const Lines& clients, const std::function<void()>& publish) {
        auto client = std::async(std::launch::async, [&] { return run(commands); });
        const fs::path ready = base_ / "ready";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto subscribed = [&] {
            for (const std::string& c : clients) {
                if (server_->grpcServer().clientConnectionCount(c) == 0) {
                    return false;
                }
            }
            return fs::exists(ready);
        };
        while (!subscribed() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(subscribed());
        publish();
        std::ofstream(base_ / "published").close();
        return client.get();
    }

    /// One step of the test beside the client: once the client created the file `after` (bounded
    /// wait), `action` runs; the client learns that it ran from the file `after` + ".done".
    struct Step {
        std::string after;
        std::function<void()> action;
    };
    Lines runSteps(const Lines& commands, const std::vector<Step>& steps) {
        auto client = std::async(std::launch::async, [&] { return run(commands); });
        for (const Step& step : steps) {
            EXPECT_TRUE(appears(base_ / step.after)) << step.after;
            step.action();
            std::ofstream(base_ / (step.after + ".done")).close();
        }
        return client.get();
    }

    /// Publishes with `publish` every 20 ms until the client created the file `until` (bounded).
    void publishUntil(const std::string& until, const std::function<void()>& publish) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(base_ / until) && std::chrono::steady_clock::now() < end) {
            publish();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static bool appears(const fs::path& file) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(file);
    }

    void publishPush(const std::string& text) {
        pb::JsonPush push;
        push.set_text(text);
        server_->grpcServer().publishJsonPush(push, "");
    }

    void publishMessage(const std::string& content, const std::string& target) {
        pb::ServerMessage message;
        message.set_content(content);
        server_->grpcServer().publishServerMessage(message, target);
    }

    std::string path(const char* name) const { return (base_ / name).string(); }
};

std::string message(const std::string& name, const std::string& content) {
    return name + " {\"serverMessage\":{\"content\":\"" + content + "\"},\"topic\":\"SERVER_MESSAGE\"}";
}

std::string push(const std::string& name, const std::string& text) {
    return name + " {\"jsonPush\":{\"text\":\"" + text + "\"},\"topic\":\"JSON_PUSH\"}";
}

TEST_F(PubSubCallTest, RhythmAndTargets) {
    const Lines lines =
        runPublishing({"subscribe s c 2", "subscribe t d 2", "signal " + path("ready"), "await " + path("published"),
                       "expect s", "expect s", "request s 2", "expect s", "expect t", "expect t"},
                      {"c", "d"}, [&] {
                          publishMessage("one", "c");
                          publishMessage("other", "d");
                          publishMessage("two", "");
                          publishMessage("three", "c");
                      });
    EXPECT_EQ(lines, (Lines{"s subscribed", "t subscribed", path("ready") + " signalled", path("published") + " seen",
                            message("s", "one"), message("s", "two"), "s requested", message("s", "three"),
                            message("t", "other"), message("t", "two")}));
}

TEST_F(PubSubCallTest, UnsecuredAJsonPushReachesEverySubscriber) {
    const Lines lines =
        runSteps({"subscribe j c 6", "signal " + path("subscribed"), "expect j", "signal " + path("got")},
                 {{"subscribed", [&] { publishUntil("got", [&] { publishPush("notice"); }); }}});
    EXPECT_EQ(lines, (Lines{"j subscribed", path("subscribed") + " signalled", push("j", "notice"),
                            path("got") + " signalled"}));
}

TEST_F(PubSubCallTest, TopicZeroThenServerStateAndConnectionStatus) {
    const Lines lines = run({"subscribe x c 0", "expect x", "request x 3", "expect x", "subscribe y c 1", "expect y",
                             "request y 1", "expect y"});
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "x {}");
    // The server state is republished to the new subscriber.
    EXPECT_EQ(lines[3].rfind("x {\"serverState\":{", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("\"topic\":\"SERVER_STATE\""), std::string::npos) << lines[3];
    EXPECT_EQ(lines[5], "y {\"connectionStatus\":{}}");
    EXPECT_EQ(lines[7], "y {\"connectionStatus\":{}}");
}

TEST_F(PubSubCallTest, QueueBoundEndsASubscriberThatNeverAsksAgain) {
    const Lines lines = runPublishing(
        {"subscribe q c 2", "signal " + path("ready"), "await " + path("published"), "expect_end q"}, {"c"}, [&] {
            for (int i = 0; i < 1100; ++i) {
                publishMessage(std::to_string(i), "c");
            }
        });
    ASSERT_EQ(lines.size(), 4u);
    // The first message is written at once; how many follow before the client's silence lets
    // the queue pass its bound depends on how fast the writes complete; then the stream ends.
    const std::string ending = " messages then 8|Too many messages queued for client c";
    ASSERT_GT(lines[3].size(), ending.size()) << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - ending.size()), ending) << lines[3];
    EXPECT_NE(lines[3].rfind("q 0 ", 0), 0u) << lines[3];
    // The end of the stream takes the client's address out of the registry.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GrpcServerRequest::isClientUuidRegistered("c") && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(GrpcServerRequest::isClientUuidRegistered("c"));
}

TEST_F(PubSubCallTest, PublishingAtFullRateWhileClientsCancel) {
    const std::size_t waiting = server_->grpcServer().callCount(varnello::pellin::grpc_server::STREAMING);
    std::atomic<bool> churned{false};
    auto publisher = std::async(std::launch::async, [&] {
        std::size_t published = 0;
        pb::ZoneState zones;
        zones.add_events()->set_zone_uuid("z");
        while (!churned.load() || published < 1000) {
            publishMessage(std::to_string(published), "");
            server_->grpcServer().publishZoneState(zones, "");
            ++published;
        }
        return published;
    });
    const Lines lines = run({"pubsub_churn p c 300", "pubsub_churn q d 300", "subscribe s e 2", "churned p",
                             "churned q", "stop p", "stop q", "call GetServerState e {}"});
    churned.store(true);
    EXPECT_GE(publisher.get(), 1000u);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[3], "p churned 300");
    EXPECT_EQ(lines[4], "q churned 300");
    EXPECT_EQ(lines[7].rfind("0||{", 0), 0u) << lines[7];
    // Every stream of the churning clients ended, and each end took the address out of the registry.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((GrpcServerRequest::isClientUuidRegistered("c") || GrpcServerRequest::isClientUuidRegistered("d")) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(GrpcServerRequest::isClientUuidRegistered("c"));
    EXPECT_FALSE(GrpcServerRequest::isClientUuidRegistered("d"));
    // Every ended stream is released once its last operation came back: only the calls waiting
    // for the next stream of each kind stay (a call kept for an operation that never returns
    // would stay for good).
    const auto streams = [&] { return server_->grpcServer().callCount(varnello::pellin::grpc_server::STREAMING); };
    while (streams() > waiting && std::chrono::steady_clock::now() < end + std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(streams(), waiting);
}

// A ZONE_STATE subscriber gets one event per successful zone change, in order, and nothing for a
// refusal or a switch. The subscription is known to be taken once a probe addressed to the client
// arrives (probes are sent until then, and skipped when reading).
TEST_F(PubSubCallTest, ZoneChangesReachAZoneStateSubscriber) {
    const fs::path recording = root_ / "datasets" / "sample";
    fs::copy(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), recording,
             fs::copy_options::recursive);
    ASSERT_TRUE(manager_->initializePlaybackModeWithDefaults((recording / "settings.xml").string(), recording.string(),
                                                             false, true));
    ASSERT_TRUE(manager_->start(true));
    const std::string id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const std::string zone =
        "{\"uuid\":\"" + id +
        "\",\"z_max\":2,\"polygon_3d\":{\"vertices\":{\"vertices\":[{\"x\":0},{\"x\":4},{\"y\":3}]}}}";
    auto client = std::async(std::launch::async, [&] {
        return run({"open_until o owner", "subscribe z c 5", "expect z", "signal " + path("probed"),
                    "call AddZone owner {\"zone\":" + zone + "}", "call AddZone owner {\"zone\":" + zone + "}",
                    "call EditZone owner " + zone, "call SetZonesEnabled owner {\"enable\":true}",
                    "call RemoveZone owner {\"uuid\":\"" + id + "\"}", "call RemoveZone owner {}",
                    "collect z 4 probe 5"});
    });
    pb::ZoneState probe;
    probe.add_events()->set_zone_uuid("probe");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(base_ / "probed") && std::chrono::steady_clock::now() < end) {
        server_->grpcServer().publishZoneState(probe, "c");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Lines lines = client.get();
    manager_->stop(true);
    ASSERT_EQ(lines.size(), 14u) << (lines.empty() ? "" : lines.back());
    EXPECT_NE(lines[2].find("\"zoneUuid\":\"probe\""), std::string::npos) << lines[2];
    EXPECT_EQ(lines[5], "3|The zone with given uuid already exists|");
    const std::vector<std::pair<std::string, std::string>> events{
        {"", "\"zoneUuid\":\"" + id + "\""},
        {"\"zoneAction\":\"UPDATED_ZONE\"", "\"zoneUuid\":\"" + id + "\""},
        {"\"zoneAction\":\"DELETED_ZONE\"", "\"zoneUuid\":\"" + id + "\""},
        {"\"zoneAction\":\"DELETED_ZONE\"", "\"zoneState\":{\"events\":[{\"zoneAction\":\"DELETED_ZONE\"}]}"},
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const std::string& line = lines[10 + i];
        EXPECT_EQ(line.rfind("z {", 0), 0u) << line;
        EXPECT_NE(line.find(events[i].first), std::string::npos) << line;
        EXPECT_NE(line.find(events[i].second), std::string::npos) << line;
    }
    EXPECT_NE(lines[10].find("\"zone3d\":{"), std::string::npos) << "CREATED carries the zone: " << lines[10];
    EXPECT_EQ(lines[10].find("zoneAction"), std::string::npos) << "CREATED is the default action: " << lines[10];
}

/// Secured mode set on the contract: a client on ::1 whose address is not allowed still subscribes
/// (and gets the server state), while every other call refuses it; allowing 127.0.0.1 does not
/// allow ::1, allowing ::1 does.
class SecuredPubSubCallTest : public PubSubCallTest {
protected:
    void SetUp() override {
        host_ = "::1";
        PubSubCallTest::SetUp();
        contract().updateSecureMode(1);
        contract().updateIpAllPortsAllowed("127.0.0.1", true);
    }
    void TearDown() override {
        contract().updateIpAllPortsAllowed("127.0.0.1", false);
        contract().updateIpAllPortsAllowed("::1", false);
        contract().updateSecureMode(0);
        PubSubCallTest::TearDown();
    }
    static varnello::messaging::CyberSecurityContract& contract() {
        return varnello::messaging::CyberSecurityContract::instance();
    }
};

TEST_F(SecuredPubSubCallTest, AnAddressThatIsNotAllowedOnlySubscribes) {
    const std::string refused = "16|Client c doesn't have enough permission for ";
    Lines lines = run(
        {"subscribe x c 3", "expect x", "call GetServerState c {}", "call GetZones c {}", "call GetRulesEnabled c {}"});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].rfind("x {\"serverState\":{", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], refused + "GetServerStateCall|");
    EXPECT_EQ(lines[3], refused + "GetZonesCall|");
    EXPECT_EQ(lines[4], refused + "GetRulesEnabledCall|");
    contract().updateIpAllPortsAllowed("::1", true);
    lines = run({"call GetRulesEnabled c {}"});
    EXPECT_EQ(lines, Lines{"14|Server side pipeline is not running. Please start a live/playback dataset first.|"});
}

// A stream of an address that is not admitted (::1, while the other host 127.0.0.1 is) gets the
// server state and nothing of the other topics (the JSON pushes carry the security notices); they
// start when the address is admitted and stop when it is revoked. What was published meanwhile is not delivered later either. The
// stream x's server state, published after the messages it follows, shows that those were
// delivered (the publications go out one by one, in order).
TEST_F(SecuredPubSubCallTest, AnAddressThatIsNotAdmittedReceivesOnlyTheServerState) {
    const auto fence = [&] { server_->grpcServer().publishServerState(pb::ServerState(), "c"); };
    const auto hidden = [&](const std::string& text) {
        publishMessage(text, "c");
        publishPush(text);
        fence();
    };
    const auto shown = [&](const std::string& text, const std::string& until) {
        publishUntil(until, [&] {
            publishMessage(text, "c");
            publishPush(text);
        });
    };
    const std::string state = "x {\"serverState\":{},\"topic\":\"SERVER_STATE\"}";
    // The next server state, asking again after it: a message queued while a step writes waits for
    // the client's next request.
    const std::string next = "collect x 1 none 3";
    const Lines lines = runSteps(
        {"subscribe x c 3", next, "subscribe m c 2", "subscribe j c 6", "signal " + path("unadmitted"), next,
         "signal " + path("fenced"), "expect m", "expect j", "signal " + path("shown"), "await " + path("shown.done"),
         next, "signal " + path("revoked"), "collect m 1 before 2", "collect j 1 before 6", "signal " + path("again")},
        {{"unadmitted",
          [&] {
              // The server-message subscription is taken once its relay exists.
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              while (server_->grpcServer().clientConnectionCount("c") == 0 && std::chrono::steady_clock::now() < end) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
              hidden("never admitted");
          }},
         {"fenced",
          [&] {
              contract().updateIpAllPortsAllowed("::1", true);
              shown("before", "shown");
          }},
         {"shown",
          [&] {
              contract().updateIpAllPortsAllowed("::1", false);
              hidden("revoked");
          }},
         {"revoked", [&] {
              contract().updateIpAllPortsAllowed("::1", true);
              shown("again", "again");
          }}});
    ASSERT_EQ(lines.size(), 16u) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(lines[1].rfind("x {\"serverState\":{", 0), 0u) << lines[1];
    EXPECT_EQ(lines[5], state);
    EXPECT_EQ(lines[7], message("m", "before"));
    EXPECT_EQ(lines[8], push("j", "before"));
    EXPECT_EQ(lines[11], state);
    EXPECT_EQ(lines[13], message("m", "again"));
    EXPECT_EQ(lines[14], push("j", "again"));
}

}  // namespace
