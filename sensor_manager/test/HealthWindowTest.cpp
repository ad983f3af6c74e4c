#include "HealthWindow.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using varnello::client::SensorState;
using varnello::sensor_manager::HealthWindow;

namespace {

SensorState record(const std::string& name, int connection = 0, int errorCode = 0) {
    SensorState state;
    state.set_sensor_name(name);
    state.set_sensor_mac("00:11:22:33:44:55");  // never carried over
    state.connection = connection;
    state.error_code = errorCode;
    return state;
}

// A clock the test moves by hand.
struct TestClock {
    std::chrono::steady_clock::time_point now{};
    HealthWindow::Clock function() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(HealthWindowTest, OneStateOnTheWireAsTheSchemaSays) {
    TestClock clock;
    HealthWindow window(clock.function());
    ASSERT_TRUE(window.add(record("A", 1, 3)));
    clock.now += 1s;
    const auto* list = window.due();
    ASSERT_NE(list, nullptr);
    const std::string wire = list->SerializeAsString();
    // sensor_state_list { connection: DISCONNECTED, sensor_name: "A", sensor_health { error_code: 3 } }
    EXPECT_EQ(wire, std::string("\x22\x09\x18\x01\x2A\x01\x41\x62\x02\x18\x03", 11));
    // A connected state has no connection field on the wire; an empty model none either.
    varnello::pellin::protobuf::SensorState message;
    varnello::sensor_manager::fillSensorStateMessage(record("B"), message);
    EXPECT_EQ(message.SerializeAsString(), std::string("\x2A\x01\x42\x62\x00", 5));
    EXPECT_EQ(message.SNMPValue_case(), varnello::pellin::protobuf::SensorState::kSensorHealth);
}

TEST(HealthWindowTest, AtMostOneListASecondWithTheFirstStateOfEachSensor) {
    TestClock clock;
    HealthWindow window(clock.function());
    struct Step {
        const char* name;
        std::chrono::milliseconds after;  // since the previous step
        std::string sensor;
        bool added;
        int listed;  // states in the list given out at this step; -1: none due
    };
    const std::vector<Step> steps = {
        {"first of A", 100ms, "A", true, -1},
        {"A again in the window", 100ms, "A", false, -1},
        {"B", 100ms, "B", true, -1},
        {"C after the second is up", 800ms, "C", true, 3},
        {"A in the next window", 100ms, "A", true, -1},
        {"nothing due before a second", 800ms, "A", false, -1},
        {"due once a second passed", 100ms, "B", true, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.now += step.after;
        EXPECT_EQ(window.add(record(step.sensor)), step.added);
        const auto* list = window.due();
        EXPECT_EQ(list == nullptr ? -1 : list->sensor_state_list_size(), step.listed);
        if (list != nullptr) {
            window.emitted();
        }
    }
    // No update, no list, however long it stays quiet.
    clock.now += 10s;
    EXPECT_EQ(window.due(), nullptr);
}
