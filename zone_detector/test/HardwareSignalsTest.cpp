/*
 * Checks the hooks that link a zone's pin in the settings to functions supplied from outside. Load
 * passes a stored pin to the set functions, save asks the get functions for a pin to write, and
 * validate hands the pin to a check. The tests connect small lambdas that record or count their
 * calls. They also cover the disabled state, in which the hooks are skipped and the settings stay
 * as they were.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/HardwareSignals.h>

#include <settings_manager/SettingsManager.h>

#include <tuple>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::HardwareSignals;

// One connected function is enough for some_set, while all_set needs each of the three kinds.
TEST(HardwareSignalsTest, QueriesFollowTheConnections) {
    HardwareSignals signals;
    EXPECT_TRUE(signals.all_unset());
    EXPECT_FALSE(signals.some_set());
    signals.connectValidatePin([](int) {});
    EXPECT_TRUE(signals.some_set());
    EXPECT_FALSE(signals.all_set());
    signals.connectSetFieldZonePin([](int, int, int) {});
    signals.connectGetFieldZonePin([](int, int, int&) {});
    EXPECT_TRUE(signals.all_set());
}

TEST(HardwareSignalsTest, LoadHandsThePinOn) {
    HardwareSignals signals;
    std::vector<std::tuple<int, int, int>> calls;
    signals.connectSetFieldZonePin([&](int f, int z, int pin) { calls.emplace_back(f, z, pin); });
    SettingsManager settings;
    signals.load(settings, 1, 2);
    EXPECT_TRUE(calls.empty()) << "no pin, no call";
    settings.set<int>("pin", 7);
    signals.load(settings, 1, 2);
    // The field and zone indices given to load arrive unchanged, followed by the pin read from the
    // node.
    EXPECT_EQ(calls, (std::vector<std::tuple<int, int, int>>{{1, 2, 7}}));
}

TEST(HardwareSignalsTest, SaveWritesTheLastAssignedPin) {
    HardwareSignals signals;
    SettingsManager settings;
    signals.save(settings, 0, 0);
    EXPECT_FALSE(settings.exists("pin")) << "nothing connected";
    signals.connectGetFieldZonePin([](int, int, int& pin) { pin = 3; });
    // Both functions are called in the order of connection and the later assignment wins, so 5 is
    // saved and not 3.
    signals.connectGetFieldZonePin([](int, int, int& pin) { pin = 5; });
    signals.save(settings, 0, 0);
    EXPECT_EQ(settings.get<int>("pin"), 5);
}

TEST(HardwareSignalsTest, SaveWithoutAnAssignmentKeepsWhatTheNodeHolds) {
    HardwareSignals signals;
    // Leaves its reference argument untouched, which must be told apart from assigning a pin.
    // Writing a default here would overwrite the stored 9 in the second half.
    signals.connectGetFieldZonePin([](int, int, int&) {});
    SettingsManager empty;
    signals.save(empty, 0, 0);
    EXPECT_FALSE(empty.exists("pin")) << "no pin is invented";
    SettingsManager withPin;
    withPin.set<int>("pin", 9);
    signals.save(withPin, 0, 0);
    EXPECT_EQ(withPin.get<int>("pin"), 9);
}

TEST(HardwareSignalsTest, DisabledMappingTouchesNothing) {
    HardwareSignals signals;
    int calls = 0;
    signals.connectSetFieldZonePin([&](int, int, int) { ++calls; });
    // Would show up twice if it were called: in the counter and in the saved pin, which must stay
    // 4.
    signals.connectGetFieldZonePin([&](int, int, int& pin) { pin = ++calls; });
    signals.connectValidatePin([&](int) { ++calls; });
    signals.setEnabled(false);
    SettingsManager settings;
    settings.set<int>("pin", 4);
    // The messages checked below are at debug level and need the lower threshold to reach the
    // capture.
    const TraceLevel trace;
    LogCapture::instance().clear();
    signals.load(settings, 0, 0);
    signals.save(settings, 0, 0);
    signals.validate(settings, 0, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(settings.get<int>("pin"), 4);
    EXPECT_TRUE(logged("debug", "Hardware signals not enabled, won't load pin"));
    EXPECT_TRUE(logged("debug", "Hardware signals not enabled, won't validate pin"));
}

// After clear, some_set may still report true, so it cannot serve as proof that a function will
// run. The counter shows that the next validate calls nothing.
TEST(HardwareSignalsTest, ClearedFunctionsAreNotCalledAgain) {
    HardwareSignals signals;
    int calls = 0;
    signals.connectValidatePin([&](int) { ++calls; });
    signals.clear();
    EXPECT_TRUE(signals.some_set()) << "counted until the next emission";
    SettingsManager settings;
    settings.set<int>("pin", 1);
    signals.validate(settings, 0, 0);
    EXPECT_EQ(calls, 0);
}

// A check refuses a pin by throwing, and the exception passes through validate to the caller. Here
// 8 is above the limit of 3; catching it inside validate would hide the refusal.
TEST(HardwareSignalsTest, ValidateLetsTheCheckThrow) {
    HardwareSignals signals;
    signals.connectValidatePin([](int pin) {
        if (pin > 3) {
            throw std::runtime_error("no such pin");
        }
    });
    SettingsManager settings;
    settings.set<int>("pin", 8);
    EXPECT_THROW(signals.validate(settings, 0, 0), std::runtime_error);
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
