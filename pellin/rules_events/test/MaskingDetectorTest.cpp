#include <pellin/rules_events/MaskingDetector.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>
#include <ytl/ScopedConnection.h>

namespace varnello {
namespace {

using pellin::modules::MaskingDetector;
using RawCloud = MaskingDetector::RawCloud;

// `points` returns of which the first `valid` are valid; of the others, one polar value is NaN in
// turn (range, horizontal angle, vertical angle).
RawCloud cloudOf(std::size_t points, std::size_t valid) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ytl::SoA<ytl::Cart<float, ytl::Default>, ytl::SensorPolar, ytl::Intensity<float>> layout;
    for (std::size_t i = 0; i < points; ++i) {
        ytl::SensorPolar polar(10.0f, 0.1f, 0.2f);
        if (i >= valid) {
            (i % 3 == 0 ? polar.range : i % 3 == 1 ? polar.horizontalAngle : polar.verticalAngle) = nan;
        }
        layout.push_back(ytl::Cart<float, ytl::Default>(1.0f, 2.0f, 3.0f), polar, ytl::Intensity<float>(5.0f));
    }
    return RawCloud(
        ytl::OrganizedHeader(ytl::Dim<2, 0>(points, 1), ytl::SensorID("front"), ytl::Sequence(1), ytl::TimeStamp(2)),
        layout);
}

class MaskingDetectorTest : public ::testing::Test {
protected:
    MaskingDetectorTest() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    }
    ~MaskingDetectorTest() override { LoggingManager::getInstance().setDefaultLogLevel(before_); }

    LogLevel before_;
    ScopedLogCapture log;
    SettingsManager settings;
};

TEST_F(MaskingDetectorTest, CloudsMaskAndUnmaskTheirLidarAndEveryOneIsReported) {
    MaskingDetector detector(settings, "");
    std::vector<std::pair<std::string, bool>> reports;
    const ytl::ScopedConnection connection =
        detector.connectSensorMaskingChange([&](std::string name, bool masked) { reports.emplace_back(name, masked); });
    struct Step {
        const char* name;
        std::size_t points;
        std::size_t valid;
        bool masked;
    };
    const Step steps[] = {
        {"85 % invalid masks", 1000, 150, true},    {"still 85 % stays masked", 1000, 150, true},
        {"70 % invalid unmasks", 1000, 300, false}, {"exactly 80 % does not mask", 1000, 200, false},
        {"empty cloud is not masked", 0, 0, false},
    };
    for (const Step& step : steps) {
        detector.slot("front", cloudOf(step.points, step.valid));
        ASSERT_FALSE(reports.empty()) << step.name;
        EXPECT_EQ(reports.back(), std::make_pair(std::string("front"), step.masked)) << step.name;
        EXPECT_EQ(detector.getMaskedSensors().count("front"), step.masked ? 1u : 0u) << step.name;
    }
    EXPECT_EQ(reports.size(), 5u);
    EXPECT_EQ(log.count("[debug] MaskingDetector: Lidar front invalid point cloud! invalid percent: 85 error "
                        "threshold: 80"),
              1u)
        << "one line per transition";
}

TEST_F(MaskingDetectorTest, MaskedSensorsComeInAscendingOrder) {
    MaskingDetector detector(settings, "");
    for (const char* name : {"right", "front", "left"}) {
        detector.slot(name, cloudOf(10, 0));
    }
    EXPECT_EQ(detector.getMaskedSensors(), (std::set<std::string>{"front", "left", "right"}));
}

// The manager's handler takes a lock of its own and reads the detector: reports leave the
// detector's mutex first.
TEST_F(MaskingDetectorTest, ASubscriberMayReadTheDetector) {
    MaskingDetector detector(settings, "");
    std::size_t seen = 0;
    const ytl::ScopedConnection connection =
        detector.connectSensorMaskingChange([&](std::string, bool) { seen = detector.getMaskedSensors().size(); });
    detector.slot("front", cloudOf(10, 0));
    EXPECT_EQ(seen, 1u);
}

TEST_F(MaskingDetectorTest, SettingsAreCheckedAndSaved) {
    struct Case {
        const char* name;
        const char* error;
        const char* lifted;
        float errorUsed;
        float liftedUsed;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"defaults", nullptr, nullptr, 80.0f, 50.0f, {}},
        {"120 and -5",
         "120",
         "-5",
         100.0f,
         0.0f,
         {"Invalid Setting: maskingErrorPercent 120. Using 100 instead",
          "Invalid Setting: maskingLiftedPercent -5. Using 0 instead"}},
        {"50 and 60",
         "50",
         "60",
         50.0f,
         49.0f,
         {"Invalid Setting: maskingLiftedPercent 60 is not sufficiently less than the error threshold 50. Using "
          "updated value: 49"}},
        {"80 and 79.5",
         "80",
         "79.5",
         80.0f,
         79.0f,
         {"Invalid Setting: maskingLiftedPercent 79.5 is not sufficiently less than the error threshold 80. Using "
          "updated value: 79"}},
        {"not finite keeps the default",
         "nan",
         "inf",
         80.0f,
         50.0f,
         {"Invalid Setting: maskingErrorPercent nan. Using 80 instead",
          "Invalid Setting: maskingLiftedPercent inf. Using 50 instead"}},
        {"unreadable keeps the default", "high", "low", 80.0f, 50.0f, {}},
    };
    for (const Case& c : cases) {
        ScopedLogCapture caseLog;
        SettingsManager store;
        store.set<bool>("MaskingDetector.enabled", true);
        if (c.error != nullptr) {
            store.set<std::string>("MaskingDetector.maskingErrorPercent", c.error);
            store.set<std::string>("MaskingDetector.maskingLiftedPercent", c.lifted);
        }
        MaskingDetector detector(store, "");
        EXPECT_TRUE(detector.enabled()) << c.name;
        EXPECT_EQ(detector.settings().maskingErrorPercent, c.errorUsed) << c.name;
        EXPECT_EQ(detector.settings().maskingLiftedPercent, c.liftedUsed) << c.name;
        std::size_t warnings = 0;
        for (const std::string& line : caseLog.messages()) {
            warnings += line.rfind("[warn] MaskingDetector: ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(warnings, c.warnings.size()) << c.name;
        for (const std::string& warning : c.warnings) {
            EXPECT_TRUE(caseLog.contains("[warn] MaskingDetector: " + warning)) << c.name << ": " << warning;
        }
        detector.saveSettings();
        EXPECT_EQ(store.getChildOptional("MaskingDetector")->get<float>("maskingLiftedPercent"), c.liftedUsed)
            << c.name;
    }
}

}  // namespace
}  // namespace varnello
