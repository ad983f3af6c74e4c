#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <clock/Clock.h>
#include <data_recorder/RawDataPlayer.h>
#include <logging_manager/LoggingManager.h>
#include <sensor_pipeline/PacketSource.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <varnello_client/WireFormat.h>

namespace varnello {
namespace modules {
namespace {

using namespace std::chrono_literals;

// What reached the delivery wrapper, in order; waits are bounded.
class Deliveries {
public:
    // Records what it is handed and does not parse it.
    PacketSource::Deliver wrapper() {
        return [this](const std::string& name, const SensorParser::Slot&, const client::Packet& packet) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace_back(name, std::vector<std::uint8_t>(packet->begin(), packet->end()));
            arrived_.notify_all();
        };
    }
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seen_;
};

std::shared_ptr<SettingsManager> twoLidars() {
    auto settings = std::make_shared<SettingsManager>();
    std::istringstream xml(
        "<Settings><Sensors><Lidar><name>a</name></Lidar><Lidar><name>b</name></Lidar></Sensors></Settings>");
    EXPECT_TRUE(settings->loadStream(xml, "xml"));
    return settings;
}

std::shared_ptr<std::vector<char>> recorded(std::vector<char> bytes) {
    return std::make_shared<std::vector<char>>(std::move(bytes));
}

// Two LiDARs, "a" and "b", their parser, a player whose sources a test emits on by hand, and the
// packet source between them (last: its queues deliver into the parser and the deliveries).
class PacketSourceTest : public ::testing::Test {
protected:
    void wireWithWrapper() { source_.wireReplay(parser_, player_, logger_, deliveries_.wrapper(), false); }

    std::shared_ptr<SettingsManager> settings_ = twoLidars();
    SensorParser parser_{std::make_shared<Clock>(), *settings_, 0ns};
    data_recorder::RawDataPlayer player_;
    const Logger logger_ = LoggingManager::getInstance().getLogger("PacketSourceTest");
    Deliveries deliveries_;
    PacketSource source_;
};

TEST_F(PacketSourceTest, EachRecordedSourceReachesItsOwnSensorThroughTheWrapperWithItsBytes) {
    wireWithWrapper();
    player_.sourceSignals[L"b"](recorded({'\x01', '\xff'}));
    ASSERT_EQ(deliveries_.waitFor(1).size(), 1u);
    player_.sourceSignals[L"a"](recorded({'\x7f'}));
    const auto seen = deliveries_.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "b");
    EXPECT_EQ(seen[0].second, (std::vector<std::uint8_t>{0x01, 0xff})) << "bytes above 127 keep their value";
    EXPECT_EQ(seen[1].first, "a");
    EXPECT_EQ(seen[1].second, (std::vector<std::uint8_t>{0x7f}));
}

// A packet pushed into a closed queue is never delivered; after disconnect the player's sources
// reach nothing, and a new wiring delivers again.
TEST_F(PacketSourceTest, AClosedOrDroppedWiringDeliversNothingAndANewOneDeliversAgain) {
    wireWithWrapper();
    source_.close();
    player_.sourceSignals[L"a"](recorded({'c'}));  // closed: dropped by the queue's worker
    source_.disconnect();
    player_.sourceSignals[L"a"](recorded({'d'}));  // disconnected: reaches no queue
    wireWithWrapper();
    player_.sourceSignals[L"a"](recorded({'e'}));

    const auto seen = deliveries_.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, (std::vector<std::uint8_t>{'e'}));
}

// Without a wrapper the packet goes straight into the parser's slot: a recorded K7 frame comes out
// as that sensor's K7 cloud.
TEST_F(PacketSourceTest, WithoutAWrapperARecordedFrameBecomesItsSensorsCloud) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> clouds;
    ytl::ScopedConnections connections;
    for (const std::string name : {"a", "b"}) {
        connections += parser_.connectK7(name, [&, name](SensorParser::K7Cloud) {
            std::lock_guard<std::mutex> lock(mutex);
            clouds.push_back(name);
            arrived.notify_all();
        });
    }
    source_.wireReplay(parser_, player_, logger_);

    client::wire::Cloud cloud;
    cloud.rows = 1;
    cloud.columns = 400;
    cloud.points.assign(cloud.columns, client::wire::CloudPoint{5.0F, 0.1F, 0.0F, 9.0F});
    const std::vector<std::uint8_t> bytes = client::wire::encodeCloudFrame(client::wire::Kind::K7Cloud, cloud);
    player_.sourceSignals[L"b"](recorded(std::vector<char>(bytes.begin(), bytes.end())));

    std::unique_lock<std::mutex> lock(mutex);
    arrived.wait_for(lock, 10s, [&] { return !clouds.empty(); });
    EXPECT_EQ(clouds, (std::vector<std::string>{"b"}));
    lock.unlock();
    source_.disconnect();  // before the slots' state above goes
}

}  // namespace
}  // namespace modules
}  // namespace varnello
