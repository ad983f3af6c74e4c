/*
 * Checks which calls SensorPipelineK7Settings makes on a pipeline for a given XML settings
 * element, and in which order. RecordingK7 stands in for the pipeline: its overrides and those of
 * its three stages append lines of text to one shared list, so a single vector comparison covers
 * values, defaults and order across the stages. lidarElement builds the settings, while ringCalls
 * and concat build the expected list. The last test configures a plain SensorPipelineK7 and reads
 * the values back through its getters.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <sensor_manager/SensorPipelineK7Settings.h>
#include <settings_manager/SettingsManager.h>
#include <varnello_client/SensorPipeline.h>

namespace varnello {
namespace modules {
namespace {

using Calls = std::vector<std::string>;

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Every configuring call of the K7 pipeline and its stages, in the order made.
struct RecordingDistance : DistanceFilter {
    explicit RecordingDistance(Calls& c) : calls(c) {}
    void setMinimumDistanceThreshold(float m) override { calls.push_back("min " + number(m)); }
    void setMaximumDistanceThreshold(float m) override { calls.push_back("max " + number(m)); }
    Calls& calls;
};
struct RecordingRings : RingIntensityFilter {
    explicit RecordingRings(Calls& c) : calls(c) {}
    void setRingFilterMinimumRangeThreshold(int ring, float m) override {
        calls.push_back("range " + std::to_string(ring) + " " + number(m));
    }
    void setRingFilterMinimumIntensityThreshold(int ring, std::uint8_t i) override {
        // std::to_string promotes the 8-bit value to int, so 44 is written as digits; streaming
        // the std::uint8_t itself would write a character.
        calls.push_back("intensity " + std::to_string(ring) + " " + std::to_string(i));
    }
    Calls& calls;
};
struct RecordingCalibration : EncoderAngleCalibration {
    explicit RecordingCalibration(Calls& c) : calls(c) {}
    void setCalibrateEncoder(bool on) override { calls.push_back(std::string("calibrate ") + (on ? "on" : "off")); }
    void setRequiredNumSamples(double s) override { calls.push_back("samples " + number(s)); }
    void setTimeout(std::int64_t s) override { calls.push_back("timeout " + std::to_string(s)); }
    void setFrameRate(double f) override { calls.push_back("frame rate " + number(f)); }
    void setParams(double a, double p) override { calls.push_back("params " + number(a) + " " + number(p)); }
    Calls& calls;
};
struct RecordingK7 : SensorPipelineK7 {
    // The stages hold a reference to this object's own list, so a copy of a RecordingK7 would
    // still write to the original's list.
    RecordingK7() : SensorPipelineK7("unset"), distance(calls), rings(calls), calibration(calls) {}
    void setSensorId(const std::string& id) override { calls.push_back("id " + id); }
    void setCloudSizeLimits(int lo, int hi) override {
        calls.push_back("limits " + std::to_string(lo) + " " + std::to_string(hi));
    }
    void setReturnSelection(int s) override { calls.push_back("return " + std::to_string(s)); }
    DistanceFilter& distanceFilter() override { return distance; }
    RingIntensityFilter& ringIntensityFilter() override { return rings; }
    EncoderAngleCalibration& encoderAngleCalibration() override { return calibration; }
    Calls calls;
    RecordingDistance distance;
    RecordingRings rings;
    RecordingCalibration calibration;
};

SettingsManager lidarElement(const std::string& body) {
    SettingsManager settings;
    std::istringstream xml("<Settings><Lidar>" + body + "</Lidar></Settings>");
    EXPECT_TRUE(settings.loadStream(xml, "xml"));
    // The settings are read relative to the current path, so the returned object must already
    // stand at Settings.Lidar.
    settings.pathPush("Lidar");
    return settings;
}

// Each ring contributes its range call and then its intensity call, from ring 0 to 7. Both vectors
// need at least eight entries, as the indexing is unchecked.
Calls ringCalls(const std::vector<std::string>& ranges, const std::vector<int>& intensities) {
    Calls calls;
    for (std::size_t ring = 0; ring < 8; ++ring) {
        calls.push_back("range " + std::to_string(ring) + " " + ranges[ring]);
        calls.push_back("intensity " + std::to_string(ring) + " " + std::to_string(intensities[ring]));
    }
    return calls;
}

Calls concat(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each case compares the whole list, so an extra, missing or misplaced call fails it. In the
// second case the given amplitude produces no params call, since calibration is on. In the third,
// the maximum "far" is no number and the default 500 stays, while intensity 300 is narrowed to
// eight bits: 300 - 256 = 44. The return selection appears between the limits and the distances,
// and only when the element gives one.
TEST(SensorPipelineK7SettingsTest, ConfiguresInItsOrder) {
    LogCapture& log = LogCapture::instance();
    const std::vector<std::string> zeroRanges(8, "0");
    const std::vector<int> zeroIntensities(8, 0);
    struct Case {
        const char* name;
        std::string element;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"an empty element gives the defaults", "",
         concat({"calibrate off", "params 0 0", "id Lidar", "limits 400 88000", "max 500", "min 0.5"},
                ringCalls(zeroRanges, zeroIntensities))},
        {"on-line calibration applies its settings instead of the parameters",
         "<name>front</name><EncoderCorrection><calibrateEncoder>true</calibrateEncoder><requiredSamples>50"
         "</requiredSamples><timeout>30</timeout><frameRate>20</frameRate><amplitude>0.2</amplitude></"
         "EncoderCorrection>",
         concat({"calibrate on", "samples 50", "timeout 30", "frame rate 20", "id front", "limits 400 88000", "max 500",
                 "min 0.5"},
                ringCalls(zeroRanges, zeroIntensities))},
        {"given values, a bad maximum, a ring intensity above 255 and a return selection",
         "<DistanceFilter><min>1.5</min><max>far</max></DistanceFilter><RingFilter><Range3>2.5</Range3>"
         "<Intensity3>300</Intensity3><Intensity7>12</Intensity7></RingFilter><EncoderCorrection><amplitude>0.01"
         "</amplitude><phase>-0.5</phase></EncoderCorrection><returnSelection>2</returnSelection>",
         concat({"calibrate off", "params 0.01 -0.5", "id Lidar", "limits 400 88000", "return 2", "max 500", "min 1.5"},
                ringCalls({"0", "0", "0", "2.5", "0", "0", "0", "0"}, {0, 0, 0, 44, 0, 0, 0, 12}))},
    };
    for (const Case& c : cases) {
        const SettingsManager settings = lidarElement(c.element);
        const SensorPipelineK7Settings k7Settings(settings);
        // Reading the settings must leave the path where the caller had set it.
        EXPECT_EQ(settings.path(), "Settings.Lidar") << c.name;
        RecordingK7 pipeline;
        k7Settings.configure(pipeline);
        EXPECT_EQ(pipeline.calls, c.expected) << c.name;
    }
    // The log names the value as given, 300, not the 44 that reaches the ring filter.
    EXPECT_TRUE(log.contains("minimum intensity 300"));
}

TEST(SensorPipelineK7SettingsTest, ReturnSelectionIsAppliedOnceGiven) {
    const SensorPipelineK7Settings k7Settings(lidarElement(""));
    // Zero goes with no selection given: the empty-element case above expects no return call.
    EXPECT_EQ(k7Settings.getReturnSelection(), 0);
    SensorPipelineK7Settings given = k7Settings;
    given.setReturnSelection(1);
    EXPECT_EQ(given.getReturnSelection(), 1);
    RecordingK7 pipeline;
    given.configure(pipeline);
    // Index 4 follows calibrate, params, id and limits at 0 to 3. at() throws on a shorter list
    // instead of reading past its end.
    EXPECT_EQ(pipeline.calls.at(4), "return 1");

    // Unlike a bad distance maximum, which falls back to its default, a return selection that is
    // no number makes the constructor throw.
    EXPECT_THROW(SensorPipelineK7Settings(lidarElement("<returnSelection>strongest</returnSelection>")),
                 std::runtime_error);
}

TEST(SensorPipelineK7SettingsTest, ConfiguresARealPipeline) {
    const SensorPipelineK7Settings k7Settings(
        lidarElement("<name>real</name><DistanceFilter><max>80</max></DistanceFilter><RingFilter><Intensity2>300"
                     "</Intensity2></RingFilter>"));
    SensorPipelineK7 pipeline("default");
    k7Settings.configure(pipeline);
    EXPECT_EQ(pipeline.sensorId(), "real");
    EXPECT_EQ(pipeline.minimumCloudSize(), 400);
    EXPECT_EQ(pipeline.maximumCloudSize(), 88000);
    EXPECT_EQ(pipeline.distanceFilter().maximumDistance(), 80.0F);
    EXPECT_EQ(pipeline.distanceFilter().minimumDistance(), 0.5F);
    EXPECT_EQ(pipeline.ringIntensityFilter().minimumIntensity(2), 44);
}

}  // namespace
}  // namespace modules
}  // namespace varnello
