// The settings sections of GetSettings and SetSettings on fixture files: hidden publishers, the
// format and orientation texts in any case, the order after a set, and a file left as it was by
// every failed set.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <google/protobuf/text_format.h>

#include "TemplateFile.h"
#include "state/SettingsSections.h"

namespace {

using namespace varnello::pellin::grpc_server::state;
namespace pb = varnello::pellin::protobuf;

// Each test writes an XML text to a temporary file, runs getSettingsSection or setSettingsSection
// on its path and compares the status code, the status text, the printed message or the file's
// text. SETTINGS is the common fixture, and its entries differ on purpose: one Lidar has both host
// and ip, one has an ip alone, the Camera has no transform, and one transform names its sensor as
// the target while the other names it as the source. Two publishers carry names that a get hides,
// and the formats come in mixed case plus one unknown text. The set tests build their request with
// publishers() and then look at the result through fileText() or a second get.
const char SETTINGS[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Settings>
    <Sensors>
        <Lidar><name>front</name><host>10.0.0.7</host><ip>10.0.0.8</ip></Lidar>
        <Lidar><name>back</name><ip>10.0.0.9</ip></Lidar>
        <Camera><name>cam</name><host>cam.local</host></Camera>
    </Sensors>
    <Transforms>
        <T><fromFrameName>world</fromFrameName><toFrameName>front</toFrameName>
           <Position><x>1</x><y>2</y><z>3</z></Position><orientationMethod>Quaternion</orientationMethod>
           <Quaternion><w>1</w><x>0</x><y>0</y><z>0</z></Quaternion></T>
        <T><fromFrameName>back</fromFrameName><toFrameName>world</toFrameName>
           <Position><x>4</x><y>5</y><z>6</z></Position><orientationMethod>euler</orientationMethod>
           <EulerYPR><units>degrees</units><yaw>90</yaw><pitch>0</pitch><roll>0</roll></EulerYPR></T>
    </Transforms>
    <!-- the publishers -->
    <TCPPublishers>
        <Publisher><Name>CONFIGURATION_CLIENT_DATA</Name><Format>protobuf</Format><Port>17170</Port>
            <AddDataSize>true</AddDataSize><NetworkByteOrder>false</NetworkByteOrder></Publisher>
        <Publisher><Name>tracks</Name><Format>JSON</Format><Port>17161</Port>
            <AddDataSize>0</AddDataSize><NetworkByteOrder>1</NetworkByteOrder></Publisher>
        <Publisher><Name>odd</Name><Format>yaml</Format><Port>17162</Port>
            <AddDataSize>false</AddDataSize><NetworkByteOrder>false</NetworkByteOrder></Publisher>
        <Publisher><Name>MONITOR_CLIENT_DATA</Name><Format>xml</Format><Port>17171</Port>
            <AddDataSize>false</AddDataSize><NetworkByteOrder>false</NetworkByteOrder></Publisher>
    </TCPPublishers>
</Settings>
)";

// Prints a message on one line, so a whole response can be compared with one string literal.
// Single line mode ends the text with a space, which the expected strings repeat. Fields left at
// zero or false do not show up in them: the quaternion's x, y and z of 0 are absent.
std::string text(const google::protobuf::Message& message) {
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    std::string out;
    printer.PrintToString(message, &out);
    return out;
}

// Copies the file's whole buffer, blanks and line ends included, so an equal result means
// unchanged content and not just equivalent XML. A file that cannot be opened gives an empty
// string.
std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

// Builds a set request from protobuf text format. The parse check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value; a bad literal fails the test and prints
// itself.
pb::SettingsSectionResponse publishers(const std::string& textFormat) {
    pb::SettingsSectionResponse request;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(textFormat, &request)) << textFormat;
    // Set after the parse, since ParseFromString clears the message first and would drop a section
    // set earlier.
    request.set_section(pb::PUBLISHER);
    return request;
}

// A sensor is matched to a transform by either frame name: "front" is the toFrameName of the first
// and "back" the fromFrameName of the second. The Camera matches neither and is still listed,
// without position or transform, while a Lidar in that state fails the call (see
// GetFailuresAnswerTheirStatus).
TEST(SettingsSectionsTest, SensorLocationsTakeTheTransformOfEachSensor) {
    const TemplateFile file("sections", SETTINGS);
    pb::SettingsSectionResponse response;
    const SectionStatus status = getSettingsSection(file.path(), pb::SENSOR_LOCATION, response);
    EXPECT_EQ(status.code, 0) << status.text;
    EXPECT_EQ(text(response),
              "sensor_location { sensor { name: \"front\" host: \"10.0.0.7\" position { x: 1 y: 2 z: 3 } transform { "
              "from_name: \"world\" to_name: \"front\" quaternion { w: 1 } } sensor_type: \"Lidar\" } sensor { name: "
              "\"back\" host: \"10.0.0.9\" position { x: 4 y: 5 z: 6 } transform { from_name: \"back\" to_name: "
              "\"world\" euler_ypr { units: \"degrees\" yaw: 90 } } sensor_type: \"Lidar\" } sensor { name: \"cam\" "
              "host: \"cam.local\" sensor_type: \"Camera\" } } ");
}

// CONFIGURATION_CLIENT_DATA and MONITOR_CLIENT_DATA stay out of the answer. For "tracks" the
// digits read as booleans: AddDataSize 0 is false and so not printed, NetworkByteOrder 1 is true.
// The unknown format "yaml" is no error; "odd" is listed with its format unset.
TEST(SettingsSectionsTest, PublishersLeaveTheHiddenEntriesOutAndReadFormatsInAnyCase) {
    const TemplateFile file("sections", SETTINGS);
    pb::SettingsSectionResponse response;
    EXPECT_EQ(getSettingsSection(file.path(), pb::PUBLISHER, response).code, 0);
    EXPECT_EQ(text(response), "publishers { publisher { name: \"tracks\" format: JSON port: 17161 network_byte_order: "
                              "true } publisher { name: \"odd\" port: 17162 } } ");
}

TEST(SettingsSectionsTest, MissingOptionalPublisherElementsReadAsThePublishersDefaults) {
    // The sample recording's publishers: no AddDataSize, NetworkByteOrder or (for two) Format.
    const TemplateFile file("sections", "<Settings><TCPPublishers>"
                                        "<Publisher><Name>DOVRIN_OBJECT_LIST</Name><Format>ndjson</Format>"
                                        "<Port>17161</Port></Publisher>"
                                        "<Publisher><Name>PELLIN1_OBJECT_LIST</Name><Port>17171</Port></Publisher>"
                                        "<Publisher><Name>MONITOR_CLIENT_DATA</Name><Port>17176</Port></Publisher>"
                                        "</TCPPublishers></Settings>");
    pb::SettingsSectionResponse response;
    const SectionStatus status = getSettingsSection(file.path(), pb::PUBLISHER, response);
    EXPECT_EQ(status.code, 0) << status.text;
    // An absent NetworkByteOrder reads as true, unlike the explicit false of "odd" in SETTINGS,
    // which is not printed. An absent AddDataSize reads as false, and an absent Format leaves the
    // field unset.
    EXPECT_EQ(text(response), "publishers { publisher { name: \"DOVRIN_OBJECT_LIST\" format: NDJSON port: 17161 "
                              "network_byte_order: true } publisher { name: \"PELLIN1_OBJECT_LIST\" port: 17171 } } ");
}

// Three kinds of failure keep apart by code: 5 for a Lidar that no transform names, 10 for an
// element that is missing or does not convert, 13 for a file that is not well-formed XML.
TEST(SettingsSectionsTest, GetFailuresAnswerTheirStatus) {
    struct Case {
        const char* name;
        const char* content;
        // Handed to getSettingsSection as it is: 0 reads the sensor locations, 1 the publishers.
        int section;
        int code;
        // Just the start of the text is compared where the rest comes from the underlying error,
        // whose wording is not fixed here.
        const char* textStart;
    };
    // The first two rows differ in more than the sensor: an empty Transforms element is accepted
    // until a Lidar needs an entry, but a missing one fails even when Sensors is empty.
    const Case cases[] = {
        {"a Lidar without transform",
         "<Settings><Sensors><Lidar><name>x</name><host>h</host></Lidar></Sensors>"
         "<Transforms/></Settings>",
         0, 5, "Could not find transform information for Sensor x"},
        {"no Transforms", "<Settings><Sensors/></Settings>", 0, 10, "Error occurred while calling GetSettings. What:"},
        {"a port that is no number",
         "<Settings><TCPPublishers><P><Name>a</Name><Format>xml</Format><Port>x</Port><AddDataSize>true</AddDataSize>"
         "<NetworkByteOrder>true</NetworkByteOrder></P></TCPPublishers></Settings>",
         1, 10, "Error occurred while calling GetSettings. What:"},
        {"broken XML", "<Settings><Sensors>", 1, 13, "Error occurred while parsing settings file. What:"},
    };
    for (const Case& c : cases) {
        // Made anew for each row. The path is the same each time, as it depends on the prefix, the
        // process and the test name, so the file of one row has to be gone or overwritten before
        // the next is read.
        const TemplateFile file("sections", c.content);
        pb::SettingsSectionResponse response;
        const SectionStatus status = getSettingsSection(file.path(), c.section, response);
        EXPECT_EQ(status.code, c.code) << c.name;
        // rfind with position 0 can match at the very start alone, so a result of 0 means "begins
        // with".
        EXPECT_EQ(status.text.rfind(c.textStart, 0), 0u) << c.name << ": " << status.text;
    }
}

// A set replaces the visible publishers and keeps the hidden ones that the request does not name.
// Here "tracks" and "odd" go, CONFIGURATION_CLIENT_DATA stays, and MONITOR_CLIENT_DATA is taken
// from the request with port 17201 in place of 17171.
TEST(SettingsSectionsTest, ASetPutsTheRequestFirstThenTheKeptEntriesThenTheFrequency) {
    const TemplateFile file("sections", SETTINGS);
    const SectionStatus status =
        setSettingsSection(file.path(), publishers("publishers { frequency: 12.5 publisher { name: \"a\" format: "
                                                   "NDJSON port: 17200 add_data_size: true } publisher { name: "
                                                   "\"MONITOR_CLIENT_DATA\" format: XML port: 17201 } }"));
    ASSERT_EQ(status.code, 0) << status.text;
    const std::string written = fileText(file.path());
    // Cut at the opening tag, so the positions below are comparable and the searches do not hit
    // text from the sections before it.
    const auto tail = written.substr(written.find("<TCPPublishers>"));
    const auto end = tail.find("</TCPPublishers>") + std::string("</TCPPublishers>").size();
    // The first character after the closing tag that is neither a space nor a line end has to be
    // the start of the closing Settings tag.
    EXPECT_EQ(tail.find_first_not_of(" \n", end), tail.find("</Settings>")) << "the last child of Settings";
    const auto a = tail.find("<Name>a</Name>");
    const auto monitor = tail.find("<Name>MONITOR_CLIENT_DATA</Name>");
    const auto configuration = tail.find("<Name>CONFIGURATION_CLIENT_DATA</Name>");
    const auto frequency = tail.find("<frequency>12.5</frequency>");
    EXPECT_TRUE(a < monitor && monitor < configuration && configuration < frequency) << tail;
    EXPECT_EQ(tail.find("17171"), std::string::npos) << "the request's entry replaced the kept one";
    // The request holds the enum value NDJSON; the file gets its lower-case text.
    EXPECT_NE(tail.find("<Format>ndjson</Format>"), std::string::npos);
    EXPECT_EQ(tail.find("tracks"), std::string::npos);
    EXPECT_NE(written.find("<!-- the publishers -->"), std::string::npos) << "comments outside stay";
}

// A request with the section set but no publishers message does not clear the list: "tracks" and
// "odd" read back as before. The two reads are compared, not the file's text, so a change of
// layout is allowed.
TEST(SettingsSectionsTest, AnEmptyListRewritesTheFileWithTheSameContent) {
    const TemplateFile file("sections", SETTINGS);
    pb::SettingsSectionResponse before;
    getSettingsSection(file.path(), pb::PUBLISHER, before);
    EXPECT_EQ(setSettingsSection(file.path(), publishers("")).code, 0);
    pb::SettingsSectionResponse after;
    getSettingsSection(file.path(), pb::PUBLISHER, after);
    EXPECT_EQ(text(after), text(before));
}

// The new list has to be checked in full before the file is touched. Each row is refused with code
// 10 and the file must still equal SETTINGS to the last character.
TEST(SettingsSectionsTest, AFailedSetLeavesTheFileAsItWas) {
    struct Case {
        const char* name;
        pb::SettingsSectionResponse request;
        const char* what;
    };
    pb::SettingsSectionResponse nan = publishers("publishers { publisher { name: \"a\" port: 1 } }");
    // NaN compares false with every number, so a test for "below zero" alone would let it through;
    // it gets a row of its own beside the negative frequency.
    nan.mutable_publishers()->set_frequency(std::numeric_limits<float>::quiet_NaN());
    // Port 17170 is not repeated inside its request. It collides with CONFIGURATION_CLIENT_DATA,
    // which the set would keep, so the check has to cover the merged list. The range rows sit just
    // outside the limits, 0 and 65536, which leaves 1 to 65535.
    const Case cases[] = {
        {"repeated port",
         publishers("publishers { publisher { name: \"a\" port: 5 } publisher { name: \"b\" port: 5 } }"),
         "port 5 already exists"},
        {"port of a kept entry", publishers("publishers { publisher { name: \"a\" port: 17170 } }"),
         "port 17170 already exists"},
        {"port 0", publishers("publishers { publisher { name: \"a\" port: 0 } }"), "port 0 out of range"},
        {"port above 65535", publishers("publishers { publisher { name: \"a\" port: 65536 } }"),
         "port 65536 out of range"},
        {"negative frequency", publishers("publishers { frequency: -1 publisher { name: \"a\" port: 1 } }"),
         "Cannot set frequency as -1Hz"},
        {"frequency not a number", nan, "Cannot set frequency as nanHz"},
    };
    // Shared by the rows, unlike in the get test: a refused set leaves the content as it was, so
    // the next row starts from the same text.
    const TemplateFile file("sections", SETTINGS);
    for (const Case& c : cases) {
        const SectionStatus status = setSettingsSection(file.path(), c.request);
        EXPECT_EQ(status.code, 10) << c.name;
        EXPECT_EQ(status.text, std::string("Error occurred while calling SetSettings. What:") + c.what) << c.name;
        EXPECT_EQ(fileText(file.path()), SETTINGS) << c.name;
    }
    // A file that does not parse answers 13, as in a get, even though the request itself is valid,
    // and the cut text is not replaced by a fresh document.
    const TemplateFile broken("sections", "<Settings><TCPPublishers>");
    EXPECT_EQ(setSettingsSection(broken.path(), publishers("publishers { publisher { name: \"a\" port: 1 } }")).code,
              13);
    EXPECT_EQ(fileText(broken.path()), "<Settings><TCPPublishers>");
}

}  // namespace
