/*
 * Checks how a map of SNMP identifiers and texts becomes a sensor record, or null with a log line
 * that gives the reason. Small builders make a complete answer for either model, and a helper
 * changes single values, so each table row differs from a good answer in the detail its name
 * tells. One parameterized test runs all rows and compares the record and the log. Two separate
 * tests cover the trace lines for missing objects and the order of the identifiers that are
 * requested.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <pellin_application/orchestration/SNMPAnswerParsing.h>

namespace varnello {
namespace orchestration_test {
namespace {

using pellin::modules::parseSNMPAnswer;
using Answer = std::map<std::string, std::string>;

// An agent gives this text as the value of an identifier it does not have, so the key is present
// in the map although the object is missing.
const char* const NO_SUCH = "No Such Object available on this agent at this OID";
const char* const DROPPED = "Error occurred when parsing SNMP response or sensor has not spun up";
const char* const UNSUPPORTED = "Unsupported SNMP Host type";

// The rate 10400 stands for 10 frames per second, as 10400 / 1040 = 10. The identifiers ending in
// 25 and 26 carry text that is not parsed.
Answer k7Answer() {
    return {{".1.3.6.1.4.1.61873.1.10", "45.5"}, {".1.3.6.1.4.1.61873.1.9", "3"},  {".1.3.6.1.4.1.61873.1.7", "10400"},
            {".1.3.6.1.4.1.61873.1.25", "x"},    {".1.3.6.1.4.1.61873.1.26", "y"}, {".1.3.6.1.4.1.61873.1.22", "0"}};
}

Answer j9Answer() {
    return {{".1.3.6.1.4.1.61873.2.0", "38"},  {".1.3.6.1.4.1.61873.2.1", "20800"}, {".1.3.6.1.4.1.61873.2.2", "0.5"},
            {".1.3.6.1.4.1.61873.2.3", "120"}, {".1.3.6.1.4.1.61873.2.4", "-90"},   {".1.3.6.1.4.1.61873.2.5", "90"}};
}

// Works on its own copy, so calls can be nested to change several values. A null value removes the
// identifier; any other replaces it or adds it.
Answer with(Answer answer, const std::string& oid, const char* value) {
    if (value == nullptr) {
        answer.erase(oid);
    } else {
        answer[oid] = value;
    }
    return answer;
}

// The two models share no identifier, so the merge gives 6 + 6 = 12 entries; insert would keep the
// first value of a duplicate.
Answer both() {
    Answer answer = k7Answer();
    const Answer j9 = j9Answer();
    answer.insert(j9.begin(), j9.end());
    return answer;
}

// The last two members have defaults, so rows that expect a dropped answer can end with the log
// line.
struct ParseCase {
    const char* name;
    std::int32_t sensorType;
    Answer answer;
    // Also compared with the type stored in the record: a sensor of type 0 that reads as K7 must
    // come back as 1.
    int model;  // 1 K7 record, 2 J9 record, 0 dropped
    // Null means that neither of the two failure texts may appear in the log.
    const char* debugLine;
    double temperature = 0;
    double frameRate = 0;
};

class SNMPAnswerParsingTest : public ::testing::TestWithParam<ParseCase> {
protected:
    // Sets the trace level at each use, so the debug lines the rows look for are not filtered out.
    static Logger logger() {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
        return LoggingManager::getInstance().getLogger("SnmpParseTest");
    }
};

TEST_P(SNMPAnswerParsingTest, AnAnswerGivesItsModelsRecordOrIsDropped) {
    const ParseCase& c = GetParam();
    ScopedLogCapture capture;
    const auto record = parseSNMPAnswer("Lidar A", "10.1.1.5", c.sensorType, c.answer, logger());
    if (c.model == 0) {
        EXPECT_EQ(record, nullptr);
    } else {
        // Fatal, because the lines below dereference the record.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->sensorType, c.model);
    }
    if (c.model == 1) {
        const auto& k7 = dynamic_cast<const snmp::SNMPHostRawData_K7&>(*record);
        EXPECT_DOUBLE_EQ(k7.temperature, c.temperature);
        EXPECT_DOUBLE_EQ(k7.frameRate, c.frameRate);
        EXPECT_EQ(k7.nmeaStatus, 3);
        EXPECT_EQ(k7.errorCode, 0);
    } else if (c.model == 2) {
        const auto& j9 = dynamic_cast<const snmp::SNMPHostRawData_J9&>(*record);
        EXPECT_DOUBLE_EQ(j9.temperature, c.temperature);
        EXPECT_DOUBLE_EQ(j9.frameRate, c.frameRate);
        EXPECT_EQ(j9.minRange, 0.5);
        EXPECT_EQ(j9.maxRange, 120);
        EXPECT_EQ(j9.startAngle, -90);
        EXPECT_EQ(j9.stopAngle, 90);
    }
    if (c.debugLine != nullptr) {
        EXPECT_TRUE(capture.containsAll({"[debug]", c.debugLine}));
    } else {
        EXPECT_FALSE(capture.contains(DROPPED));
        EXPECT_FALSE(capture.contains(UNSUPPORTED));
    }
}

// The rows mark the limits of number reading. Leading blanks and trailing text are accepted, so "
// 41.25 C" gives 41.25, and a matching pair of quotes is ignored, but a single quote is not.
// 99999999999 is beyond a 32-bit integer and drops the answer, as does a J9 rate of 0. The row
// name becomes the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, SNMPAnswerParsingTest,
    ::testing::Values(
        ParseCase{"k7FrameRateIsDividedBy1040", 1, k7Answer(), 1, nullptr, 45.5, 10.0},
        ParseCase{"unknownTypeReadsAsK7", 0, k7Answer(), 1, nullptr, 45.5, 10.0},
        ParseCase{"quotedOctetStringsAreReadInsideTheirQuotes", 1,
                  with(with(k7Answer(), ".1.3.6.1.4.1.61873.1.10", "\"45.5\""), ".1.3.6.1.4.1.61873.1.7", "\"10400\""),
                  1, nullptr, 45.5, 10.0},
        ParseCase{"aLeadingNumberSuffices", 1, with(k7Answer(), ".1.3.6.1.4.1.61873.1.10", "  41.25 C"), 1, nullptr,
                  41.25, 10.0},
        ParseCase{"extraOidsOfTheOtherModelAreIgnored", 2, both(), 2, nullptr, 38, 20.0},
        ParseCase{"j9", 2, j9Answer(), 2, nullptr, 38, 20.0},
        ParseCase{"j9RateOfZeroIsDropped", 2, with(j9Answer(), ".1.3.6.1.4.1.61873.2.1", "0"), 0, DROPPED},
        ParseCase{"aMissingParsedOidDropsTheAnswer", 1, with(k7Answer(), ".1.3.6.1.4.1.61873.1.22", nullptr), 0,
                  DROPPED},
        ParseCase{"theUnparsedOidsNeedNotAnswer", 1,
                  with(with(k7Answer(), ".1.3.6.1.4.1.61873.1.25", nullptr), ".1.3.6.1.4.1.61873.1.26", nullptr), 1,
                  nullptr, 45.5, 10.0},
        ParseCase{"aTextWithoutNumberDropsTheAnswer", 2, with(j9Answer(), ".1.3.6.1.4.1.61873.2.4", "left"), 0,
                  DROPPED},
        ParseCase{"anIntegerOutOfRangeDropsTheAnswer", 1, with(k7Answer(), ".1.3.6.1.4.1.61873.1.9", "99999999999"), 0,
                  DROPPED},
        ParseCase{"aQuoteOnOneSideOnlyIsNoNumber", 1, with(k7Answer(), ".1.3.6.1.4.1.61873.1.10", "\"45.5"), 0,
                  DROPPED},
        ParseCase{"aDriverSensorIsNotParsed", 10, k7Answer(), 0, UNSUPPORTED}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(SNMPAnswerParsingLogTest, ASensorWithoutK7ValuesIsUnsupportedWithOneTraceLinePerMissingObject) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    const Logger logger = LoggingManager::getInstance().getLogger("SnmpParseTest");
    ScopedLogCapture capture;
    // Starts from both models' values, so the J9 ones are still there: a sensor of type 0 must not
    // be read as J9 when its K7 values are missing.
    Answer answer = both();
    for (const char* oid :
         {".1.3.6.1.4.1.61873.1.10", ".1.3.6.1.4.1.61873.1.9", ".1.3.6.1.4.1.61873.1.7", ".1.3.6.1.4.1.61873.1.22"}) {
        // The key stays and its value changes. A key that is absent leads to the dropped text
        // instead, as the table above shows.
        answer[oid] = NO_SUCH;
    }
    EXPECT_EQ(parseSNMPAnswer("Lidar A", "10.1.1.5", 0, answer, logger), nullptr);
    EXPECT_TRUE(capture.containsAll({"[debug]", UNSUPPORTED}));
    EXPECT_FALSE(capture.contains(DROPPED));
    // One line for each of the four identifiers replaced above, with the sensor's name and
    // address.
    EXPECT_EQ(capture.count("Not Found From Sensor Lidar A/10.1.1.5"), 4U);
    EXPECT_TRUE(capture.containsAll({"[trace]", "SNMP OID [.1.3.6.1.4.1.61873.1.22] Not Found From Sensor"}));
}

TEST(SNMPAnswerParsingLogTest, TheRequestListIsTheK7IdentifiersThenTheJ9Ones) {
    const auto& oids = pellin::modules::snmpRequestOids();
    ASSERT_EQ(oids.size(), 12U);
    EXPECT_EQ(oids.front(), ".1.3.6.1.4.1.61873.1.10");
    // Index 5 is the last of the six K7 identifiers and index 6 the first of the six J9 ones,
    // which fixes the border between the groups.
    EXPECT_EQ(oids[5], ".1.3.6.1.4.1.61873.1.22");
    EXPECT_EQ(oids[6], ".1.3.6.1.4.1.61873.2.0");
    EXPECT_EQ(oids.back(), ".1.3.6.1.4.1.61873.2.5");
    EXPECT_STREQ(pellin::modules::DEFAULT_SNMP_COMMUNITY, "tumbrawl");
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
