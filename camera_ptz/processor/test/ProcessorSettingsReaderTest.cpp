// The processor's settings reader: the camera timing of "Rules" (each refused value with its
// warning and switching off) beside the cameras of the same store.

#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <camera_ptz/processor/ProcessorLogger.h>
#include <camera_ptz/processor/ProcessorSettings.h>
#include <core/TransformManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

namespace {

using varnello::pellin::CameraTiming;

// The fixed beginning of the warning; a reason follows the colon. The cases look for this part and
// do not depend on the wording of the reason.
const char* const TIMING_REFUSED = "Stored camera timing not used, event-driven camera control instead: ";

struct TimingCase {
    const char* name;
    std::map<std::string, std::string> keys;  // below the root
    // What the reader must return. For a refused entry it is the default timing as a whole, with
    // no value that happened to be valid kept from the store.
    CameraTiming timing;
    bool refused;  // the warning is logged
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimingCase. Without it a failure would print the bytes of the struct.
void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

// Takes the values as text, the way they are stored, so that a case can also pass "-10" or "many".
std::map<std::string, std::string> switching(const std::string& interval, const std::string& bufferSize) {
    return {{"Rules.PTZTimeSwitching", "true"},
            {"Rules.timeSwitching.interval", interval},
            {"Rules.timeSwitching.bufferSize", bufferSize}};
}

class ProcessorSettingsTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(ProcessorSettingsTiming, RefusesWhatCannotBeUsed) {
    const TimingCase& c = GetParam();
    varnello::SettingsManager store;
    for (const auto& key : c.keys) {
        store.set(key.first, key.second);
    }
    // The log is shared by the whole process; clearing it right before the read makes the count
    // below belong to this case.
    LogCapture::instance().clear();
    varnello::TransformManager transforms;
    const ptz_camera::ProcessorSettings read =
        ptz_camera::readProcessorSettings(store, transforms, ptz_camera::processorLogger());
    EXPECT_EQ(read.timing, c.timing);
    EXPECT_EQ(LogCapture::instance().count(TIMING_REFUSED), c.refused ? 1u : 0u);
    EXPECT_TRUE(read.cameras.cameras.empty());
}

// The longest accepted pair is 120 and 10; an interval of 5 or 500 and a buffer of 0 or 11 are
// refused. Switching on with neither value stored gives the default without a warning, whereas an
// interval without its buffer is refused with one. The names double as test names, hence the
// underscores: GoogleTest allows no spaces there.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProcessorSettingsTiming,
    ::testing::Values(TimingCase{"no_rules", {}, {}, false},
                      TimingCase{"switching_off", {{"Rules.PTZTimeSwitching", "false"}}, {}, false},
                      TimingCase{"switching_on", switching("10", "2"), {true, 10, 2}, false},
                      TimingCase{"longest", switching("120", "10"), {true, 120, 10}, false},
                      TimingCase{"switching_unreadable", {{"Rules.PTZTimeSwitching", "maybe"}}, {}, false},
                      TimingCase{"on_without_values", {{"Rules.PTZTimeSwitching", "true"}}, {}, false},
                      TimingCase{"interval_too_short", switching("5", "2"), {}, true},
                      TimingCase{"interval_too_long", switching("500", "2"), {}, true},
                      TimingCase{"interval_negative", switching("-10", "2"), {}, true},
                      TimingCase{"buffer_empty", switching("10", "0"), {}, true},
                      TimingCase{"buffer_too_large", switching("10", "11"), {}, true},
                      TimingCase{"buffer_no_number", switching("10", "many"), {}, true},
                      TimingCase{"buffer_missing",
                                 {{"Rules.PTZTimeSwitching", "true"}, {"Rules.timeSwitching.interval", "10"}},
                                 {},
                                 true}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// The cameras come from the same store, by name, whatever the cursor was; a camera entry
// that cannot be read leaves the record incomplete and costs neither the others nor the timing.
TEST(ProcessorSettingsCameras, ReadBesideTheTiming) {
    varnello::SettingsManager store;
    std::istringstream xml(
        "<Settings><Sensors>"
        "<PTZCamera><name>b</name><type>ONVIF</type><user_name>u</user_name><password>p</password>"
        "<ip>10.0.0.2</ip></PTZCamera>"
        "<PTZCamera><name>x</name></PTZCamera>"
        "<PTZCamera><name>a</name><type>ONVIF</type><user_name>u</user_name><password>p</password>"
        "<ip>10.0.0.1</ip></PTZCamera>"
        "</Sensors><Rules><PTZTimeSwitching>true</PTZTimeSwitching>"
        "<timeSwitching><interval>20</interval><bufferSize>3</bufferSize></timeSwitching></Rules></Settings>");
    ASSERT_TRUE(store.loadStream(xml, varnello::SettingsManager::XML));
    // Moves the cursor away from the root on purpose. The reader must find both branches
    // regardless, and it leaves the cursor at the root, as the last check states.
    store.pathPush("Sensors");
    varnello::TransformManager transforms;
    const ptz_camera::ProcessorSettings read =
        ptz_camera::readProcessorSettings(store, transforms, ptz_camera::processorLogger());
    // Three entries are stored, but "x" has only a name and is left out, which clears the complete
    // flag. The other two come back sorted by name, so "a" is first although "b" precedes it in
    // the XML.
    ASSERT_EQ(read.cameras.cameras.size(), 2u);
    EXPECT_EQ(read.cameras.cameras[0].ip, "10.0.0.1");
    EXPECT_EQ(read.cameras.cameras[1].name, "b");
    EXPECT_FALSE(read.cameras.complete);
    EXPECT_EQ(read.timing, (CameraTiming{true, 20, 3}));
    EXPECT_EQ(store.path(), "Settings");
}

}  // namespace
