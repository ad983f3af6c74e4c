// The BICOM formatter and the RCP+ reply parser: tables of named cases.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ptz_driver_zudi/BicomFormatter.h>
#include <ptz_driver_zudi/ControlZudi.h>

using namespace ptz_camera;

namespace {

// Wraps a value in the exact rcp, result and str tags the parser looks for, so a case gives only
// the octets.
std::string reply(const std::string& value) { return "<rcp><result><str>" + value + "</str></result></rcp>"; }

TEST(BicomFormatterTest, HeadersFollowEachCommand) {
    const std::string ip = "10.1.2.3";
    BicomFormatter formatter(ip);
    // The payload is read before the first command: its leading octet is still 00 here, while the
    // command built next carries 80 there and ends in 01.
    EXPECT_EQ(formatter.payload(), "0x00000601D000");
    EXPECT_EQ(formatter.cmdGetAbsPos(),
              "http://10.1.2.3/rcp.xml?command=0x09A5&type=P_OCTET&direction=WRITE&payload=0x80000601D001");
    EXPECT_EQ(BicomFormatter(ip).cmdGetZoomExtent(),
              "http://10.1.2.3/rcp.xml?command=0x09A5&type=P_OCTET&direction=WRITE&payload=0x81000601200B");
    // Of these URLs only the position write carries num=1; sixteen digits of position data follow
    // its header without a separator.
    EXPECT_EQ(BicomFormatter(ip).cmdSetAbsPos(PanTilt{-10.5, 30.0, 12.7}),
              "http://10.1.2.3/rcp.xml?command=0x09A5&type=P_OCTET&direction=WRITE&num=1&payload=0x81000601D003"
              "8886177004B00000");
    EXPECT_EQ(rcpReadStringUrl(ip, "0x0AEA"), "http://10.1.2.3/rcp.xml?command=0x0AEA&type=P_STRING&direction=READ");
    EXPECT_EQ(rcpReadOctetUrl(ip, "0x0AE7"), "http://10.1.2.3/rcp.xml?command=0x0AE7&type=P_OCTET&direction=READ");
}

TEST(BicomFormatterTest, PositionDataOfTheSampleTargets) {
    struct Case {
        const char* name;
        PanTilt target;
        const char* data;
    };
    // Pan counts hundredths of a degree on a 0 to 360 circle, tilt hundredths downward from +90,
    // zoom whole units times 100, and four zeros close the data. For -10.5, 30, 12.7: 349.5 gives
    // 34950 = 8886, 90 - 30 gives 6000 = 1770, 12 gives 1200 = 04B0. positionData itself does not
    // clamp: tilt 95 gives -500, which prints as the eight digits FFFFFE0C and shifts the fields
    // after it.
    const std::vector<Case> cases = {
        {"negative pan, zoom cut to whole units", {-10.5, 30.0, 12.7}, "8886177004B00000"},
        {"home of the axes", {0.0, 0.0, 1.0}, "0000232800640000"},
        {"upper corner", {180.0, -90.0, 655.0}, "46504650FFDC0000"},
        {"lower corner", {-180.0, 90.0, 0.0}, "4650000000000000"},
        {"tilt beyond the field widens it", {0.0, 95.0, 0.0}, "0000FFFFFE0C00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BicomFormatter::positionData(c.target), c.data);
    }
}

TEST(BicomFormatterTest, TheDriverKeepsEveryFieldInItsWidth) {
    struct Case {
        const char* name;
        PanTilt target;
        const char* data;
    };
    // boundedTarget runs first, so the fields keep four digits. Pan -730 is turned to -10, hence
    // 350 and 35000 = 88B8. Zoom stops at 655 units because 65500 = FFDC still fits sixteen bits,
    // while 656 would need 65600.
    const std::vector<Case> cases = {
        {"pan beyond 180 wraps", {190.0, 0.0, 1.0}, "4A38232800640000"},
        {"pan of -180 is 180", {-180.0, 0.0, 1.0}, "4650232800640000"},
        {"pan of several turns", {-730.0, 0.0, 1.0}, "88B8232800640000"},
        {"tilt 95 clamped to 90", {0.0, 95.0, 1.0}, "0000000000640000"},
        {"tilt -100 clamped to -90", {0.0, -100.0, 1.0}, "0000465000640000"},
        {"zoom above 655 units clamped", {0.0, 0.0, 1000.0}, "00002328FFDC0000"},
        {"negative zoom clamped to 0", {0.0, 0.0, -3.0}, "0000232800000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BicomFormatter::positionData(ControlZudi::boundedTarget(c.target)), c.data);
    }
}

TEST(BicomFormatterTest, PositionAnswersAreReadByPosition) {
    struct Case {
        const char* name;
        std::string reply;
        bool found;
        PanTilt position;
    };
    // Octets 0 to 5 are a header; pan, tilt and zoom follow as three high-low pairs, so fewer than
    // twelve octets give no position. Raw pan above 18000 loses whole turns: 4651 is 180.01 and
    // becomes -179.99, FFFF is 655.35 and needs two turns to reach -64.65.
    const std::vector<Case> cases = {
        {"sample answer", reply("81 00 06 01 D0 03 88 86 17 70 04 B0"), true, {-10.5, 30.0, 12.0}},
        {"raw pan 4650 stays 180", reply("00 00 00 00 00 00 46 50 23 28 00 64"), true, {180.0, 0.0, 1.0}},
        {"raw pan 4651 wraps", reply("00 00 00 00 00 00 46 51 23 28 00 64"), true, {-179.99, 0.0, 1.0}},
        {"raw pan 8CA0 is 0", reply("00 00 00 00 00 00 8C A0 23 28 00 64"), true, {0.0, 0.0, 1.0}},
        {"raw pan beyond a turn wraps twice", reply("00 00 00 00 00 00 FF FF 23 28 00 64"), true, {-64.65, 0.0, 1.0}},
        {"eleven octets", reply("00 00 00 00 00 00 8C A0 23 28 00"), false, {}},
        {"no rcp element", "<result><str>00 00 00 00 00 00 8C A0 23 28 00 64</str></result>", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::optional<PanTilt> position = BicomFormatter::parseBicomPtzReply(c.reply);
        ASSERT_EQ(position.has_value(), c.found);
        if (position) {
            EXPECT_NEAR(position->pan, c.position.pan, 1e-9);
            EXPECT_NEAR(position->tilt, c.position.tilt, 1e-9);
            EXPECT_NEAR(position->zoom, c.position.zoom, 1e-9);
        }
    }
}

TEST(BicomFormatterTest, TheReplyValueIsFoundByExactTags) {
    struct Case {
        const char* name;
        const char* reply;
        const char* value;  // null: none
    };
    // An empty str element is an answer with an empty value, not a missing one; the tags must
    // match to the letter and in nesting order.
    const std::vector<Case> cases = {
        {"whole reply", "<rcp><result><str>12 34</str></result></rcp>", "12 34"},
        {"empty value", "<rcp><result><str></str></result></rcp>", ""},
        {"without rcp", "<result><str>12 34</str></result>", nullptr},
        {"str before result", "<rcp><str>12</str><result></result></rcp>", nullptr},
        {"tag with an attribute", "<rcp><result><str a=\"1\">12</str></result></rcp>", nullptr},
        {"unclosed str", "<rcp><result><str>12", nullptr},
        {"too short", "<rcp", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const boost::optional<std::string> value = BicomFormatter::parseOsrStrReply(c.reply);
        // This has to stop the test on a mismatch: past it a found value implies a non-null
        // c.value, and comparing a string with a null pointer would be undefined.
        ASSERT_EQ(value.has_value(), c.value != nullptr);
        if (value) {
            EXPECT_EQ(*value, c.value);
        }
    }
}

TEST(BicomFormatterTest, OctetsAndTheirNumbers) {
    EXPECT_EQ(BicomFormatter::parseOctetStrNoThrow("0a 1B zz 123 4"), (std::vector<std::string>{"0a", "1B"}));
    // A line end does not separate octets: 0F with its line end is one three-character piece and
    // is dropped, while A0 after it is still read.
    EXPECT_EQ(BicomFormatter::parseOctetStrNoThrow("  0F\n A0 "), (std::vector<std::string>{"A0"}));
    EXPECT_TRUE(BicomFormatter::parseOctetStrNoThrow("").empty());
    // The first text is the high octet: 255 * 256 + 1 = 65281.
    EXPECT_EQ(BicomFormatter::twoHexToIntNoThrow("FF", "01"), boost::optional<int>(65281));
    EXPECT_FALSE(BicomFormatter::twoHexToIntNoThrow("G1", "00"));
    EXPECT_FALSE(BicomFormatter::twoHexToIntNoThrow("00", ""));
    EXPECT_FALSE(BicomFormatter::twoHexToIntNoThrow("7FFFFFFF", "00"));  // past an int
    EXPECT_FALSE(BicomFormatter::twoHexToIntNoThrow("FFFFFFFFFF", "00"));
}

TEST(BicomFormatterTest, FirmwareAndSerialTexts) {
    struct Case {
        const char* name;
        std::string (*convert)(const std::string&);
        const char* text;
        const char* shown;
    };
    // Firmware is regrouped by character position: 12345678 becomes characters 5-6, 7-8, then 3-4
    // and 1-2 joined, with a leading zero of the first group dropped. In a serial each octet loses
    // a leading zero, so 00 1a 2b gives 0, 1a and 2b.
    const std::vector<Case> cases = {
        {"firmware", formatFirmwareVersion, "12345678", "56.78.3412"},
        {"firmware with leading zero", formatFirmwareVersion, "01020304", "3.04.0201"},
        {"firmware beyond eight characters", formatFirmwareVersion, "12345678AB", "56.78.3412"},
        {"short firmware unchanged", formatFirmwareVersion, "1234567", "1234567"},
        {"serial octets", compactOctetText, "00 1a 2b", "01a2b"},
        {"serial without leading zero", compactOctetText, "4A 0B", "4AB"},
        {"lone last character kept", compactOctetText, "1a 2", "1a2"},
        {"lone last zero dropped", compactOctetText, "1a 0", "1a"},
        {"blanks only", compactOctetText, "   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.convert(c.text), c.shown);
    }
}

}  // namespace
