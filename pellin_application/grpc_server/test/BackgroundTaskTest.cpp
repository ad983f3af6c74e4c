/*
 * Checks how background tasks are ordered and how the server's publish and subscribe path behaves
 * from a pipeline event to a topic signal. The fixture runs a GrpcAsyncServer on a FakePipeline,
 * connects its own slots to the server's topic signals and stores what they receive; a test then
 * publishes, subscribes or fires a pipeline signal and compares the stored pairs. Delivery happens
 * on other threads, so arrivals are awaited with a bound. While the server runs, a check that
 * nothing more arrived calls settle() first, since an empty list right after an event would prove
 * nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/BackgroundTask.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PipelineSignals.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <varnello/pellin/protobuf/pellin_service.pb.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <varnello/pellin/protobuf/server_message.pb.h>
#include <ytl/Signal.h>

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;
using varnello::ytl::Signal;

TEST(BackgroundTaskTest, AHigherPriorityLeavesFirst) {
    std::priority_queue<BackgroundTask, std::vector<BackgroundTask>, BackgroundTaskComparator> queue;
    for (std::uint64_t priority : {0u, 1u, 0u}) {
        BackgroundTask task;
        task.priority = priority;
        task.clientUuid = std::to_string(priority);
        queue.push(task);
    }
    EXPECT_EQ(queue.top().priority, 1u);
    queue.pop();
    EXPECT_EQ(queue.top().priority, 0u);
}

TEST(BackgroundTaskTest, EqualPrioritiesLeaveInQueueingOrder) {
    std::priority_queue<BackgroundTask, std::vector<BackgroundTask>, BackgroundTaskComparator> queue;
    // Sequences 0 to 39 are queued and only number 20 gets priority 1, so it leaves first and then
    // 0 to 19 and 21 to 39 follow. A std::priority_queue is not stable by itself, so this order
    // holds only if the comparator falls back on the sequence when priorities are equal.
    for (std::uint64_t sequence = 0; sequence < 40; ++sequence) {
        BackgroundTask task;
        task.sequence = sequence;
        task.priority = sequence == 20 ? 1 : 0;
        queue.push(task);
    }
    EXPECT_EQ(queue.top().sequence, 20u);
    queue.pop();
    for (std::uint64_t expected = 0; expected < 40; ++expected) {
        if (expected == 20) {
            continue;
        }
        ASSERT_EQ(queue.top().sequence, expected);
        queue.pop();
    }
}

TEST(BackgroundTaskTest, Addressing) {
    // The first argument is the target. An empty target addresses every client, while a named one
    // matches only the same id, so a client with an empty id is not reached by a message for "a".
    EXPECT_TRUE(isAddressedTo("", "a"));
    EXPECT_TRUE(isAddressedTo("a", "a"));
    EXPECT_FALSE(isAddressedTo("a", "b"));
    EXPECT_FALSE(isAddressedTo("a", ""));
}

/// The pipeline's events as plain signals.
class FakePipeline : public PipelineSignals {
public:
    // The signals are public so that a test can fire an event by calling one, as in recordStart(),
    // and can read how many slots the server connected.
    Signal<const std::string&> spunUp;
    Signal<const std::string&, bool> connection;
    Signal<const std::string&, const std::string&> authentication;
    Signal<> disk, recordStart, recordStop, replayComplete, camera;
    Signal<const pb::SensorStateList&> health;
    Signal<const pb::SensorState&> state;

    // Each override returns the connection of the slot it was given, which is the only handle by
    // which the server can end that relay again.
    varnello::ytl::Connection connectSensorSpunUp(const AddressSlot& s) override { return spunUp.connect(s); }
    varnello::ytl::Connection connectSensorConnection(const std::function<void(const std::string&, bool)>& s) override {
        return connection.connect(s);
    }
    varnello::ytl::Connection
    connectSensorAuthenticationFailed(const std::function<void(const std::string&, const std::string&)>& s) override {
        return authentication.connect(s);
    }
    varnello::ytl::Connection connectOutOfDiskSpace(const NoticeSlot& s) override { return disk.connect(s); }
    varnello::ytl::Connection connectRecordingStarted(const NoticeSlot& s) override { return recordStart.connect(s); }
    varnello::ytl::Connection connectRecordingStopped(const NoticeSlot& s) override { return recordStop.connect(s); }
    varnello::ytl::Connection connectReplayComplete(const NoticeSlot& s) override { return replayComplete.connect(s); }
    varnello::ytl::Connection connectCameraConfigUpdated(const NoticeSlot& s) override { return camera.connect(s); }
    varnello::ytl::Connection connectSensorHealth(const std::function<void(const pb::SensorStateList&)>& s) override {
        return health.connect(s);
    }
    varnello::ytl::Connection connectSensorState(const std::function<void(const pb::SensorState&)>& s) override {
        return state.connect(s);
    }
};

/// What reached one topic signal: (target, text) pairs, waited for with a bound.
class Received {
public:
    void add(const std::string& target, const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.emplace_back(target, text);
        }
        // Notifying after the lock is gone lets the woken waiter take the mutex at once.
        condition_.notify_all();
    }
    // True means at least count items, not exactly count, so a test that forbids extras has to
    // compare the size afterwards. The predicate also covers items that came before the wait
    // began; after ten seconds without enough of them the result is false.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, std::chrono::seconds(10), [&] { return items_.size() >= count; });
    }
    std::vector<std::pair<std::string, std::string>> items() {
        // The copy is made under the lock, so a test can walk through it while slots on other
        // threads still add items.
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<std::pair<std::string, std::string>> items_;
};

class PubSubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The contract is one instance for the whole process, so the mode is set before each
        // server is built instead of being inherited from an earlier test.
        varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0);
        pipeline_ = std::make_shared<FakePipeline>();
        ServerParts parts;
        parts.pipelineSignals = pipeline_;
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The fixture keeps its own reference to the pipeline, because parts is moved away here.
        server_ = std::make_unique<GrpcAsyncServer>(nullptr, true, "127.0.0.1", 0, std::move(parts));
        // The first function counts refreshes and the second writes that count into the state. A
        // received "update 1" therefore proves that the state was filled after exactly one
        // refresh.
        server_->setServerStateAccess({[this] { ++updates_; },
                                       [this](pb::ServerState& state) {
                                           state.set_version("2.4.449");
                                           state.set_settings_file("update " + std::to_string(updates_.load()));
                                       }});
        ASSERT_TRUE(server_->run());
        auto& signals = *server_->pubSubSignals();
        connections_.push_back(signals.serverMessage.connect(
            [this](const std::shared_ptr<const pb::ServerMessage>& m, const std::string& target) {
                // Both kinds of message are flattened to text with the numeric state, so that one
                // list of string pairs can hold them in order of arrival.
                messages_.add(target, m->has_play_msg() ? "play " + std::to_string(m->play_msg().state())
                                                        : "state " + std::to_string(m->state_msg().state()));
            }));
        connections_.push_back(signals.serverState.connect(
            [this](const std::shared_ptr<const pb::ServerState>& s, const std::string& target) {
                states_.add(target, s->settings_file());
            }));
        connections_.push_back(
            signals.sensorState.connect([this](const std::shared_ptr<const pb::SensorState>& s,
                                               const std::string& target) { sensors_.add(target, s->sensor_ip()); }));
    }
    void TearDown() override {
        // The server has to stop before the fixture goes away: its slots write into the Received
        // members, which are declared after server_ and so are destroyed before it.
        server_->shutdown();
        for (auto& c : connections_) {
            c.disconnect();
        }
    }

    /// Sends a marker through the background queue and waits until it arrived: whatever was queued
    /// before it has been handled.
    void settle() {
        // Static, so marker texts stay distinct across the tests of one process.
        static int marker = 0;
        pb::SensorState state;
        state.set_sensor_ip("marker " + std::to_string(++marker));
        // The count is taken before publishing, so the wait ends with the next sensor state of
        // whatever origin. No other sensor state may be under way when this is called, or the wait
        // could end before the marker came through.
        const std::size_t before = sensors_.items().size();
        // No client is called "nobody", yet the marker is recorded, because the fixture's slot
        // listens to the topic signal itself and does not filter by target.
        server_->publishSensorState(state, "nobody");
        ASSERT_TRUE(sensors_.waitFor(before + 1));
    }

    std::shared_ptr<FakePipeline> pipeline_;
    std::unique_ptr<GrpcAsyncServer> server_;
    std::atomic<int> updates_{0};
    Received messages_, states_, sensors_;
    std::vector<varnello::ytl::Connection> connections_;
};

TEST_F(PubSubTest, APublicationKeepsItsTarget) {
    pb::ServerMessage message;
    message.mutable_play_msg()->set_state(pb::PlayMessage::REPLAY_STEPPED);
    server_->publishServerMessage(message, "");
    server_->publishServerMessage(message, "client-a");
    // Both messages are equal except for the target, so comparing by index relies on equal
    // priorities leaving in the order of publication.
    ASSERT_TRUE(messages_.waitFor(2));
    const auto items = messages_.items();
    EXPECT_EQ(items[0].first, "");
    EXPECT_EQ(items[1].first, "client-a");
}

TEST_F(PubSubTest, AThrowingSubscriberDoesNotStopTheQueue) {
    auto& signals = *server_->pubSubSignals();
    auto thrower = signals.serverMessage.connect(
        [](const std::shared_ptr<const pb::ServerMessage>&, const std::string&) { throw std::runtime_error("slot"); });
    pb::ServerMessage message;
    // The first publication makes the slot throw on the queue's side. Only if that exception is
    // contained there can "b" still be delivered.
    server_->publishServerMessage(message, "a");
    server_->publishServerMessage(message, "b");
    ASSERT_TRUE(messages_.waitFor(2)) << "the second publication still arrives";
    thrower.disconnect();
}

TEST_F(PubSubTest, SubscribingToServerStateRefreshesForThatClientAlone) {
    // The subscription itself triggers the refresh: the counter goes from 0 to 1, and the
    // resulting state carries the subscriber's id as its target instead of the empty one that
    // would reach everybody.
    server_->onTopicSubscribed(TOPIC_SERVER_STATE, "client-a");
    ASSERT_TRUE(states_.waitFor(1));
    EXPECT_EQ(states_.items()[0], (std::pair<std::string, std::string>{"client-a", "update 1"}));
}

TEST_F(PubSubTest, SubscribingTwiceConnectsAClientOnce) {
    server_->onTopicSubscribed(TOPIC_SERVER_MESSAGE, "client-a");
    server_->onTopicSubscribed(TOPIC_SERVER_MESSAGE, "client-a");
    settle();
    // The subscription callbacks run on the pool after the queue hands them over; wait for them.
    for (int i = 0; i < 200 && server_->clientConnectionCount("client-a") < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
    // Eight equals the number of FakePipeline signals other than health and state, which are
    // relayed once for all subscribers. A second full set for the same client would make it 16.
    EXPECT_EQ(server_->clientConnectionCount("client-a"), 8u);
    pipeline_->recordStart();
    ASSERT_TRUE(messages_.waitFor(1));
    // waitFor(1) returns at the first message; the marker gives a duplicate queued behind it the
    // time to show up before the size is compared.
    settle();
    EXPECT_EQ(messages_.items().size(), 1u) << "one message, not one per subscription";
}

TEST_F(PubSubTest, AReplayEndRefreshesOnceWhateverTheSubscribers) {
    server_->onTopicSubscribed(TOPIC_SERVER_MESSAGE, "client-a");
    server_->onTopicSubscribed(TOPIC_SERVER_MESSAGE, "client-b");
    for (int i = 0;
         i < 200 && (server_->clientConnectionCount("client-a") < 8 || server_->clientConnectionCount("client-b") < 8);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pipeline_->replayComplete();
    ASSERT_TRUE(messages_.waitFor(2)) << "REPLAY_COMPLETE to each subscriber";
    ASSERT_TRUE(states_.waitFor(1));
    settle();
    // Two subscribers get two REPLAY_COMPLETE messages, but the refresh belongs to the event and
    // not to a subscriber, so one update and one published state are expected.
    EXPECT_EQ(updates_.load(), 1);
    EXPECT_EQ(states_.items().size(), 1u);
}

TEST_F(PubSubTest, SensorStatesReachSubscribersOncePerState) {
    server_->onTopicSubscribed(TOPIC_SENSOR_STATE, "client-a");
    server_->onTopicSubscribed(TOPIC_SENSOR_STATE, "client-b");
    server_->onTopicSubscribed(TOPIC_SENSOR_STATE, "client-a");
    // The polling is bounded at 200 rounds of 10 ms, about two seconds, and ends as soon as the
    // first subscription has connected the relay.
    for (int i = 0; i < 200 && pipeline_->health.connectionCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pool's callbacks of the later notices
    EXPECT_EQ(pipeline_->health.connectionCount(), 1) << "the relays are connected once for every subscriber";
    EXPECT_EQ(pipeline_->state.connectionCount(), 1);
    pb::SensorStateList list;
    list.add_sensor_state_list()->set_sensor_ip("10.0.0.1");
    list.add_sensor_state_list()->set_sensor_ip("10.0.0.2");
    // Earlier markers are already in the list, so only entries from this index on belong to the
    // report. With one marker stored, before is 1 and the wait is for 3 items.
    const std::size_t before = sensors_.items().size();
    pipeline_->health(list);
    ASSERT_TRUE(sensors_.waitFor(before + 2));
    const auto items = sensors_.items();
    std::vector<std::string> ips;
    for (std::size_t i = before; i < items.size(); ++i) {
        ips.push_back(items[i].second);
        EXPECT_EQ(items[i].first, "") << "to every subscriber";
    }
    std::sort(ips.begin(), ips.end());  // equal priorities leave the queue in no fixed order
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(PubSubTest, SensorMessagesGoOnlyToTheConfigureModeOwner) {
    server_->onTopicSubscribed(TOPIC_SERVER_MESSAGE, "client-a");
    for (int i = 0; i < 200 && server_->clientConnectionCount("client-a") < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pipeline_->connection("10.0.0.9", false);
    settle();
    EXPECT_TRUE(messages_.items().empty()) << "nobody holds configure mode";
    // client-a was fully subscribed before it took configure mode, so the owner has to be looked
    // up when the event occurs and not when the slots are connected.
    ASSERT_TRUE(server_->setConfigModeClientUuid("client-a"));
    pipeline_->connection("10.0.0.9", true);
    pipeline_->connection("10.0.0.9", false);
    ASSERT_TRUE(messages_.waitFor(1));
    settle();
    const auto items = messages_.items();
    ASSERT_EQ(items.size(), 1u) << "no message for the change back to connected";
    EXPECT_EQ(items[0], (std::pair<std::string, std::string>{
                            "client-a", "state " + std::to_string(pb::StateMessage::SENSOR_DISCONNECTED)}));
}

TEST_F(PubSubTest, TheEndOfAConnectionStatusStreamReleasesTheClient) {
    server_->onTopicSubscribed(TOPIC_SERVER_MESSAGE, "client-a");
    for (int i = 0; i < 200 && server_->clientConnectionCount("client-a") < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(server_->clientConnectionCount("client-a"), 8u);
    // Calling the slots with false plays the end of the client's status stream. The count is
    // compared without waiting, so the release has to be complete when the slots return.
    for (const auto& slot : server_->connectionSlots()) {
        slot(false, "client-a");
    }
    EXPECT_EQ(server_->clientConnectionCount("client-a"), 0u);
    pipeline_->recordStart();
    settle();
    EXPECT_TRUE(messages_.items().empty());
}

TEST_F(PubSubTest, AfterShutdownPublicationsAreDroppedQuietly) {
    server_->shutdown();
    pb::ServerMessage message;
    // settle() is no use here, since its marker would be dropped like these publications. TearDown
    // shuts the server down a second time, so shutdown() must bear being repeated.
    server_->publishServerMessage(message, "");
    server_->updateServerState("");
    EXPECT_TRUE(messages_.items().empty());
}

}  // namespace
