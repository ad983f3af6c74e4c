/*
 * Exercises the detector's configuration documents: the limits that ZoneDetector::validate
 * enforces on raw JSON text, and what load and save do with a SettingsManager tree. The helpers
 * polygonJson and document assemble small JSON texts, and refusal turns the outcome of validate
 * into a string that is empty on acceptance. The later tests build settings directly, load them
 * into a detector and look at both the detector and the captured log. Log and hardware signals are
 * process-wide, so the tests that use them clear the log first or disconnect their handlers
 * afterwards.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/HardwareSignals.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>
#include <zone_detector/ZoneDetector.h>

#include <settings_manager/SettingsManager.h>

#include <sstream>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::Point;
using filter::detection::Polygon;
using filter::detection::Zone3dBase;
using filter::detection::ZoneDetector;

// Gives a fragment without outer braces, to be placed inside a zone object. The vertices are
// repeated "Point" keys, so for two points the Polygon object holds "Point" twice, with x 0 and x
// 1. They all lie on y = 0, which is fine where only their number is checked.
std::string polygonJson(int points, const std::string& shape = "polygon") {
    std::string text = "\"shape\":\"" + shape + "\",\"Polygon\":{";
    for (int i = 0; i < points; ++i) {
        text += std::string(i ? "," : "") + "\"Point\":{\"x\":" + std::to_string(i) + ",\"y\":0}";
    }
    return text + "}";
}

// The shape text can differ from the Polygon block that is always written, which lets a case
// declare a sector and still carry 17 points. Without the zone, the field keeps just its name and
// index 3.
std::string document(const std::string& fieldName, const std::string& zoneName, int points, bool withZone = true,
                     const std::string& shape = "polygon") {
    std::string zone =
        withZone ? ",\"Zone\":{\"name\":\"" + zoneName + "\",\"index\":0," + polygonJson(points, shape) + "}" : "";
    return "{\"Settings\":{\"ZoneDetector\":{\"EvaluationField\":{\"name\":\"" + fieldName + "\",\"index\":3" + zone +
           "}}}}";
}

// Each call wraps the text in a stream of its own, so the same text can be checked again or loaded
// afterwards.
std::string refusal(const std::string& text) {
    std::istringstream in(text);
    try {
        ZoneDetector::validate(in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct DocumentCase {
    const char* name;
    std::string text;
    std::string message;  // empty: accepted
};

class ZoneDetectorValidateTest : public ::testing::TestWithParam<DocumentCase> {};

// An accepted document must give exactly an empty message, while a refusal needs only to contain
// the expected text. That lets the cases quote just the telling part of a long message.
TEST_P(ZoneDetectorValidateTest, ChecksTheLimits) {
    const std::string message = refusal(GetParam().text);
    if (GetParam().message.empty()) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_NE(message.find(GetParam().message), std::string::npos) << "[" << message << "]";
    }
}

// Limits are probed on both sides: 16 vertices pass and 17 fail, a 20-byte name passes and 21
// bytes fail, as does an empty name. The vertex count applies to polygons in any letter case but
// not to sectors, and an exclusion zone directly under Settings is checked as well. Nesting 5000
// deep must end in a message about the 256 levels, not in exhausted stack.
INSTANTIATE_TEST_SUITE_P(
    Documents, ZoneDetectorValidateTest,
    ::testing::Values(
        DocumentCase{"SixteenVertices", document("field", "zone", 16), ""},
        DocumentCase{"SeventeenVertices", document("field", "zone", 17),
                     "Cannot load configuration file.\nMaximum of 16 zone Polygon vertices exceeded in Zone 'field: "
                     "zone'."},
        DocumentCase{"CapitalShape", document("field", "zone", 17, true, "POLYGON"), "Maximum of 16"},
        DocumentCase{"SectorNotCounted", document("field", "zone", 17, true, "sector"), ""},
        DocumentCase{"TwentyByteName", document(std::string(20, 'f'), "zone", 3), ""},
        DocumentCase{"LongFieldName", document(std::string(21, 'f'), "zone", 3),
                     "Evaluation Field fffffffffffffffffffff name string length is outside the limits."},
        DocumentCase{"EmptyZoneName", document("field", "", 3),
                     "Zone  in eval field field name string length is outside the limits."},
        DocumentCase{"FieldWithoutZones", document("field", "zone", 3, false),
                     "<EvaluationField> index 3 does not contain any <Zone> entries"},
        DocumentCase{"RootLevel", "{\"Settings\":{\"ExclusionZone\":{\"name\":\"\",\"shape\":\"sector\"}}}",
                     "Exclusion Zone name () length is outside the limits."},
        DocumentCase{"ExclusionVertices", "{\"Settings\":{\"ExclusionZone\":{\"name\":\"x\"," + polygonJson(17) + "}}}",
                     "exceeded in Zone 'x'."},
        DocumentCase{"NotJson", "this is not json", "<unspecified file>"},
        DocumentCase{"Empty", "", "<unspecified file>"},
        DocumentCase{"DeepNesting", std::string(5000, '[') + std::string(5000, ']'),
                     "document nested deeper than 256 levels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneDetectorValidateSizeTest, TheFullSizeIsRefused) {
    const std::string body = "{\"a\":\"";
    // The opening is 6 bytes and the closing 2, so 511991 filler bytes bring the text to 511999,
    // one below the limit.
    std::string justBelow = body + std::string(512000 - 1 - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(justBelow.size(), 511999u);
    EXPECT_EQ(refusal(justBelow), "");
    // The extra space is harmless to JSON, so reaching 512000 bytes is the sole reason for the
    // refusal: the limit itself is already too large.
    EXPECT_EQ(refusal(justBelow + " "), "Input file size exceeds maximum allowable size of 512000 bytes.");
}

// Forty zones get through both validation and loading, although appendExclusionZone stops at 32. A
// detector read from a document can therefore hold more zones than one filled by appending.
TEST(ZoneDetectorValidateTest, ManyExclusionZonesPassAndLoad) {
    std::string text = "{\"Settings\":{\"ZoneDetector\":{";
    for (int i = 0; i < 40; ++i) {
        text += std::string(i ? "," : "") + "\"ExclusionZone\":{\"name\":\"z" + std::to_string(i) + "\"," +
                polygonJson(3) + "}";
    }
    text += "}}}";
    EXPECT_EQ(refusal(text), "");
    SettingsManager settings;
    std::istringstream in(text);
    ASSERT_TRUE(settings.loadStream(in, SettingsManager::JSON));
    ZoneDetector detector;
    detector.load(settings);
    EXPECT_EQ(detector.getExclusionZoneVector().size(), 40u);
}

// The old section is renamed inside the caller's settings, so load changes its argument.
// Sensitivity 3 becomes 11 - 3 = 8 minimum points.
TEST(ZoneDetectorDocumentTest, LegacySectionIsMigrated) {
    SettingsManager settings;
    settings.set<int>("ZoneDetector2D.sensitivity", 3);
    settings.set<std::string>("ZoneDetector2D.triggerActiveLevel", "LOW");
    const TraceLevel trace;
    LogCapture::instance().clear();
    ZoneDetector detector;
    detector.load(settings);
    EXPECT_TRUE(logged("debug", "Replacing ZoneDetector2D with ZoneDetector"));
    EXPECT_FALSE(settings.exists("ZoneDetector2D"));
    EXPECT_TRUE(settings.exists("ZoneDetector"));
    EXPECT_EQ(detector.getMinPoints(), 8);
    EXPECT_EQ(detector.getTriggerZone(), ZoneDetector::LOW);
}

TEST(ZoneDetectorDocumentTest, UnknownTriggerLevelKeepsThePresentOne) {
    SettingsManager settings;
    settings.set<std::string>("ZoneDetector.triggerActiveLevel", "medium");
    ZoneDetector detector;
    // A new detector starts at HIGH, so LOW afterwards shows that the bad value left the setting
    // alone and did not reset it.
    detector.setTriggerZone(ZoneDetector::LOW);
    LogCapture::instance().clear();
    detector.load(settings);
    EXPECT_TRUE(logged("warn", "Unidentified triggerActiveLevel value"));
    EXPECT_EQ(detector.getTriggerZone(), ZoneDetector::LOW);
    EXPECT_EQ(detector.getMinPoints(), 1) << "no sensitivity reads as 10";
}

std::shared_ptr<Zone3dBase> squareZone(const std::string& name) {
    return std::make_shared<Zone3dBase>(
        std::make_shared<Polygon>(name, std::vector<Point>{{0, 0}, {0, 2}, {2, 2}, {2, 0}}), 0.5, 1.5);
}

// Uses values that differ from the defaults, so that a key lost on the way shows up in the
// comparison.
TEST(ZoneDetectorDocumentTest, SaveAndLoadReproduceTheDetector) {
    ZoneDetector detector;
    detector.setZone(squareZone("a"), 0, 1);
    // The empty zone name is filled in from the zone index, giving "Zone0". The field name is
    // blanked by hand on the next line and comes back as "EvaluationField2".
    detector.setZone(squareZone(""), 2, 0);
    detector.getEvaluationField(2)->fieldName = "";
    detector.appendExclusionZone(squareZone("ex"));
    detector.setDebounceTime(std::chrono::milliseconds(70));
    detector.setMinPoints(4);
    detector.setUseSoftwareAPICommand(true);
    detector.setTriggerZone(ZoneDetector::LOW);
    SettingsManager settings;
    detector.save(settings, "2.0");
    // Just the occupied slots 0 and 2 are written, not all eight; the index stored with each field
    // puts it back in its own slot.
    EXPECT_EQ(settings.getChildOptional("ZoneDetector")->count("EvaluationField"), 2u);

    ZoneDetector back;
    back.load(settings);
    EXPECT_EQ(back.getEvaluationField(2)->fieldName, "EvaluationField2");
    EXPECT_EQ(back.getZone(0, 1)->getName(), "a");
    EXPECT_EQ(back.getZone(2, 0)->getName(), "Zone0");
    EXPECT_EQ(back.getZone(0, 1)->getZMax(), 1.5);
    EXPECT_EQ(back.getExclusionZoneVector().size(), 1u);
    EXPECT_EQ(back.getDebounceTime().count(), 70);
    EXPECT_EQ(back.getMinPoints(), 4);
    EXPECT_TRUE(back.useSoftwareAPICommand());
    EXPECT_EQ(back.getTriggerZone(), ZoneDetector::LOW);
}

// The requested version selects the section name, while the version value stored inside is still
// "2.0".
TEST(ZoneDetectorDocumentTest, VersionOneWritesTheLegacySection) {
    const ZoneDetector detector;
    SettingsManager settings;
    detector.save(settings, "1.0");
    EXPECT_EQ(settings.get<std::string>("ZoneDetector2D.version"), "2.0");
    EXPECT_FALSE(settings.exists("ZoneDetector"));
}

TEST(ZoneDetectorDocumentTest, FieldIndexOutsideTheSlotsIsSkipped) {
    SettingsManager settings;
    settings.pathPush("ZoneDetector");
    for (const int index : {1, 12}) {
        // The present child count is the next free position, so the second pass adds a sibling and
        // does not reopen the first field.
        settings.pathPush("EvaluationField", settings.getChildCount("EvaluationField"));
        settings.set<int>("index", index);
        settings.pathPop();
    }
    settings.pathPop();
    ZoneDetector detector;
    LogCapture::instance().clear();
    detector.load(settings);
    EXPECT_TRUE(detector.getEvaluationField(1));
    // An index past the eight slots costs that one field and a warning, and load does not throw.
    EXPECT_TRUE(logged("warn", "Evaluation field index 12 is outside the 8 field slots"));
}

// The get handler answers field 3, zone 2 with 3 * 10 + 2 = 32. The set handler must then be
// called exactly once with that number after the save and load.
TEST(ZoneDetectorDocumentTest, PinsTravelWithTheZones) {
    auto& signals = filter::detection::HardwareSignals::instance();
    std::vector<int> loaded;
    signals.connectGetFieldZonePin([](int field, int zone, int& pin) { pin = field * 10 + zone; });
    signals.connectSetFieldZonePin([&](int, int, int pin) { loaded.push_back(pin); });
    ZoneDetector detector;
    detector.setZone(squareZone("a"), 3, 2);
    SettingsManager settings;
    detector.save(settings, "2.0");
    ZoneDetector back;
    back.load(settings);
    // The set handler holds a reference to the local vector, and the signals object outlives this
    // test, so the handlers must be dropped before the function ends.
    signals.clear();
    EXPECT_EQ(loaded, std::vector<int>{32});
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
