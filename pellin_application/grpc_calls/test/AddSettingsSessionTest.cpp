// The location checks of AddSettings as tables, the algorithm template a template name chooses,
// and a play started between the location and the end of the data refused.

#include <string>

#include <gtest/gtest.h>

#include "config/AddSettingsSession.h"

namespace {

using namespace varnello::pellin::grpc_server::config;
namespace pb = varnello::pellin::protobuf;
using Request = pb::AddSettingsRequest;

TEST(AddSettingsSessionTest, SingleSensorChecks) {
    struct Case {
        const char* name;
        const char* templateName;
        const char* sensor;
        const char* host;
        const char* group;
        const char* model;
        const char* text;
    };
    const Case cases[] = {
        {"valid", "t.xml", "s", "10.0.0.1", "", "Dovrin HD", ""},
        {"multicast group", "t.xml", "s", "10.0.0.1", "239.1.2.3", "Dovrin Dome", ""},
        {"unicast group", "t.xml", "s", "10.0.0.1", "10.1.2.3", "Dovrin LR",
         "Multicast IP is not a multicast address."},
        {"no template", "", "s", "10.0.0.1", "", "Dovrin HD", "Empty settings template file name"},
        {"no name", "t.xml", "", "10.0.0.1", "", "Dovrin HD", "Empty Sensor Name"},
        {"model case", "t.xml", "s", "10.0.0.1", "", "dovrin hd", "Invalid Sensor Model: dovrin hd"},
        {"model replaces", "", "s", "10.0.0.1", "", "", "Invalid Sensor Model: "},
    };
    for (const Case& c : cases) {
        Request::SingleSensorLocationInfo location;
        location.set_settings_template_name(c.templateName);
        location.set_sensor_name(c.sensor);
        location.set_sensor_host(c.host);
        location.set_sensor_group_ip(c.group);
        location.set_sensor_model(c.model);
        EXPECT_EQ(checkSingleSensorLocation(location), c.text) << c.name;
    }
    std::string driver;
    ASSERT_TRUE(sensorModelDriver("Dovrin HD", driver));
    EXPECT_EQ(driver, "UDP_HD");
    // A known model may have an empty driver name, so callers must tell an unknown model by the
    // return value and not by the string. Reusing the variable also shows that the earlier UDP_HD
    // is overwritten.
    ASSERT_TRUE(sensorModelDriver("K-Series (legacy)", driver));
    EXPECT_EQ(driver, "");
}

// Unlike the single-sensor check, the messages here add up, in a fixed order.
TEST(AddSettingsSessionTest, MultiSensorChecksCollectEveryMessage) {
    struct Case {
        const char* name;
        bool templateGiven, lidars, calibration, tazmel, keepLocation, keepCamera;
        const char* text;
    };
    // The template message has no line break before it and the other messages start with one, so a
    // text without the template message begins with an empty line. Keeping the location lifts the
    // need for a template name, and a tazmel file is accepted without any lidar. In the last row
    // exactly one file is given, so that rule passes, but tazmel true and calibration false each
    // break a rule of keep_location_settings, which gives two messages.
    const Case cases[] = {
        {"calibration", true, true, true, false, false, false, ""},
        {"tazmel", true, false, false, true, false, false, ""},
        {"keep location", false, true, true, false, true, true, ""},
        {"neither file", true, true, false, false, false, false,
         "\nAt least one and only one can be true for both calibration_file_available_ and tazmel_settings_available_"},
        {"everything wrong", false, false, true, true, false, true,
         "Empty settings template file name\nAt least one lidar is needed to create a new location\nAt least one and "
         "only one can be true for both calibration_file_available_ and tazmel_settings_available_\nWhen "
         "keep_location_settings_ is false the keep_camera_calibration_ should be false"},
        {"keep with tazmel", true, true, false, true, true, false,
         "\nWhen keep_location_settings is true the tazmel_settings_available should be false\nWhen "
         "keep_location_settings is true the calibration_file_available should be true"},
    };
    for (const Case& c : cases) {
        Request::MultiSensorLocationInfo location;
        // An empty string stands for a template that was not given.
        location.set_settings_template_name(c.templateGiven ? "t.xml" : "");
        if (c.lidars) {
            location.add_lidars("a");
        }
        location.set_calibration_file_available(c.calibration);
        location.set_tazmel_settings_available(c.tazmel);
        location.set_keep_location_settings(c.keepLocation);
        location.set_keep_camera_calibration(c.keepCamera);
        EXPECT_EQ(checkMultiSensorLocation(location), c.text) << c.name;
    }
}

TEST(AddSettingsSessionTest, TemplateNamesAndTheirAlgorithmTemplate) {
    for (const char* name : {"general_tracking_settings.xml", "mine.xml"}) {
        EXPECT_TRUE(isTemplateFileName(name)) << name;
    }
    // Refused are separators of both kinds, another extension, an extension with no name before
    // it, the empty name, and .xml anywhere but at the end.
    for (const char* name : {"../../x.xml", "a/b.xml", "a\\b.xml", "x.txt", ".xml", "", "x.xml.bak"}) {
        EXPECT_FALSE(isTemplateFileName(name)) << name;
    }
    const std::string prefix = "settings/internal/dovrin_customer_algorithm_settings_";
    EXPECT_EQ(algorithmTemplateFor("person_tracking_settings.xml"), prefix + "person.xml");
    // The name holds both words and gets the vehicle template, so vehicle takes precedence over
    // person.
    EXPECT_EQ(algorithmTemplateFor("vehicle_or_person.xml"), prefix + "vehicle.xml");
    EXPECT_EQ(algorithmTemplateFor("mine.xml"), prefix + "general.xml");  // none named: general
}

TEST(AddSettingsSessionTest, APlayStartedBeforeAllDataIsRefused) {
    bool running = false;
    // The callback captures the flag by reference, so the session sees the change made between the
    // two steps. The flag is declared first and therefore outlives the session.
    AddSettingsSession session([&running] { return running; }, 1);
    Request location;
    location.set_client_status(Request::SENT_LOCATION_INFO);
    // The mutable accessor also creates the submessage and marks it as the one that is set, so
    // filling it in is enough to make this a single-sensor location.
    auto& single = *location.mutable_single_sensor_loc();
    single.set_settings_template_name("general_tracking_settings.xml");
    single.set_sensor_name("s");
    single.set_sensor_host("10.0.0.1");
    single.set_sensor_model("Dovrin HD");
    EXPECT_EQ(session.step(location), pb::AddSettingsResponse::READY);
    running = true;
    Request all;
    all.set_client_status(Request::SENT_ALL_DATA);
    // The state of the pipeline is asked again at this step: the location was READY while the flag
    // was false, and the end of the data fails once it is true. The code and text match those of
    // the call test, where the pipeline runs from the start.
    EXPECT_EQ(session.step(all), pb::AddSettingsResponse::FAILED);
    EXPECT_TRUE(session.finished());
    EXPECT_EQ(session.code(), 9);
    EXPECT_EQ(session.text(), "Server side pipeline is running.  Please stop play first.");
}

}  // namespace
