/*
 * Checks the settings conversions on trees built in memory, with no files involved. Most tests run
 * a table of cases: each case constructs its own processor from a template and, where needed, INI
 * text, runs one conversion and compares names, order and values in the output tree, so no state
 * passes between cases. Small helpers write the INI sections, and the floor section has to
 * accompany them for a Tazmel conversion to succeed.
 */
#include <pellin/settings_conversion/SettingsFileProcessor.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ProcessorTestSupport.h"

namespace varnello::pellin::test {
namespace {

SettingsFileProcessor tazmelProcessor(const std::string& ini, const Tree& templateTree = productTemplate(),
                                      bool keep = false) {
    return SettingsFileProcessor(templateTree, iniTree(ini), boost::none, keep, false);
}

std::string sensorSection(const std::string& name, const std::string& corrections = "0, 0, 0, 0, 0, 0") {
    std::istringstream values(corrections);
    std::string v[6];
    for (auto& value : v) {
        std::getline(values, value, ',');
    }
    return "[sensor_" + name + "]\nipAddress=10.0.0." + std::to_string(name.size()) + "\nx_correction=" + v[0] +
           "\ny_correction=" + v[1] + "\nz_correction=" + v[2] + "\nroll_correction=" + v[3] +
           "\npitch_correction=" + v[4] + "\nyaw_correction=" + v[5] + "\n";
}

// A complete zone without vertices, to which the caller's keys are appended. Those keys must not
// repeat one of the defaults, because the INI reader rejects a duplicate key in a section.
std::string zoneSection(const std::string& section, const std::string& keys) {
    return "[" + section + "]\nid={zone1}\nname=Gate\nnumPoints=0\nvisible=true\nzmin=0\nzmax=3\n" + keys + "\n";
}

// The cutoff is subtracted from the lower bound of zones, which is why the default zmin of 0 is
// expected as -0.5 further down.
const std::string FLOOR = "[POINT_CLOUD]\nfloor_cutoff_meters=0.5\n";

TEST(SettingsFileProcessorTest, SingleSensor) {
    struct Case {
        const char* name;
        std::string groupIp, driver;
        Strings lidarKeys;
    };
    // An empty group or driver must leave its key out altogether rather than write an empty value.
    const std::vector<Case> cases = {
        {"empty group and driver", "", "", {"name", "frameId", "host"}},
        {"group and driver", "239.0.0.1", "udp_hd", {"name", "frameId", "host", "group_ip", "driver"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Neither optional tree is given: this conversion needs only the template.
        SettingsFileProcessor processor(productTemplate(), boost::none, boost::none, false, false);
        processor.setCustomerAlgoSettings("vehicle_algo.xml");
        processor.convertFromSingleSensor("Front Lidar", "10.1.1.1", c.groupIp, c.driver);
        const Tree& out = processor.getOutputSettings();
        EXPECT_EQ(out.get<std::string>("Settings.CustomerAlgoSettings"), "vehicle_algo.xml");
        // A single entry shows that the template's own "old" LiDAR is gone and not merely joined
        // by the new one.
        EXPECT_EQ(childKeys(out.get_child("Settings.Sensors")), Strings{"Lidar"});
        const Tree& lidar = out.get_child("Settings.Sensors.Lidar");
        EXPECT_EQ(childKeys(lidar), c.lidarKeys);
        EXPECT_EQ(lidar.get<std::string>("name"), "Front Lidar");
        EXPECT_EQ(transformNames(out), Strings{"Transform:Front Lidar>world"});
        const Tree& t = out.get_child("Settings.Transforms.Transform");
        EXPECT_EQ(childKeys(t),
                  (Strings{"fromFrameName", "toFrameName", "Position", "orientationMethod", "Quaternion"}));
        // Joins x 0, w 1 and z 0 into one text, so a single comparison covers an origin position
        // and an identity rotation.
        EXPECT_EQ(t.get<std::string>("Position.x") + t.get<std::string>("Quaternion.w") +
                      t.get<std::string>("Quaternion.z"),
                  "010");
        // The template comes with a rule table and with sub-vehicle classification set to false,
        // so this check and the next both prove a change made by the conversion.
        EXPECT_FALSE(out.get_child_optional("Settings.Rules"));
        EXPECT_EQ(out.get<std::string>("Settings.TrackerPipeline.TrackableClassifier.useSubVehicleClassification"),
                  "true");
    }
}

TEST(SettingsFileProcessorTest, TazmelSensorsAndTransforms) {
    struct Case {
        const char* name;
        Tree templateTree;
        Strings transforms;
    };
    // The extra transform depends on the template's pipeline: its name is the target frame, a
    // pipeline without a name falls back to "multi", and without a pipeline no transform is added.
    const std::vector<Case> cases = {
        {"named multi-LiDAR frame",
         productTemplate("fused"),
         {"Transform:a>world", "Transform:b>world", "Transform:world>fused"}},
        {"multi-LiDAR pipeline without a name",
         productTemplate(""),
         {"Transform:a>world", "Transform:b>world", "Transform:world>multi"}},
        {"no multi-LiDAR pipeline", productTemplate("-"), {"Transform:a>world", "Transform:b>world"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sensors are given as b, then a, on purpose: the sensor list keeps this order, while
        // the transforms are expected with a before b.
        SettingsFileProcessor processor =
            tazmelProcessor(FLOOR + sensorSection("b") + sensorSection("a"), c.templateTree);
        processor.convertTazmelSettings();
        const Tree& out = processor.getOutputSettings();
        Strings lidars;
        for (const auto& entry : out.get_child("Settings.Sensors")) {
            lidars.push_back(entry.second.get<std::string>("name") + "/" + entry.second.get<std::string>("ip"));
            EXPECT_EQ(childKeys(entry.second), (Strings{"name", "frameId", "ip"}));
        }
        EXPECT_EQ(lidars, (Strings{"b/10.0.0.1", "a/10.0.0.1"}));
        EXPECT_EQ(transformNames(out), c.transforms);
        // With no fences or zones in the INI text both lists must still exist but be empty, so the
        // template's old exclusion zone has to be gone.
        EXPECT_EQ(childKeys(out.get_child("Settings.EventZones")), Strings{});
        EXPECT_EQ(childKeys(out.get_child("Settings.StaticCloudPipeline.ExclusionZones")), Strings{});
    }
}

// The input 1, 2, 3 must come out as 2, 1, 3, with x and y exchanged and z kept. A yaw of 90
// degrees gives a half angle of 45, hence 0.707107 for w, and the same size with a negative sign
// for z because the turn direction flips.
TEST(SettingsFileProcessorTest, TazmelSensorPoseInCalibrationConvention) {
    SettingsFileProcessor processor = tazmelProcessor(FLOOR + sensorSection("front", "1, 2, 3, 0, 0, 90"));
    processor.convertTazmelSettings();
    // The sensor's transform comes first; the one for the multi-LiDAR frame follows it.
    const Tree& t = processor.getOutputSettings().get_child("Settings.Transforms").front().second;
    EXPECT_FLOAT_EQ(t.get<float>("Position.x"), 2.0f);
    EXPECT_FLOAT_EQ(t.get<float>("Position.y"), 1.0f);
    EXPECT_FLOAT_EQ(t.get<float>("Position.z"), 3.0f);
    EXPECT_EQ(t.get<std::string>("orientationMethod"), "quaternion");
    EXPECT_NEAR(t.get<float>("Quaternion.w"), 0.707107f, 1e-5f);
    EXPECT_NEAR(t.get<float>("Quaternion.z"), -0.707107f, 1e-5f);
    EXPECT_NEAR(t.get<float>("Quaternion.x"), 0.0f, 1e-6f);
}

TEST(SettingsFileProcessorTest, FencesDecideTheRuleTable) {
    struct Case {
        const char* name;
        std::string fences;
        bool rulesKept;
        bool throws;
    };
    // Only the exact, lower-case trigger "record" keeps the rule table. The last two cases pin
    // down the scan: it stops at the first "record", so a second fence without a trigger goes
    // unread, whereas after "alarm" that same fence is examined and its missing key throws.
    const std::vector<Case> cases = {
        {"record keeps the rules", zoneSection("FENCE_1", "entry_trigger=record"), true, false},
        {"Record does not", zoneSection("FENCE_1", "entry_trigger=Record"), false, false},
        {"recording does not", zoneSection("FENCE_1", "entry_trigger=recording"), false, false},
        {"no fences remove them", "", false, false},
        {"a later fence is not examined after record",
         zoneSection("FENCE_1", "entry_trigger=record") + zoneSection("FENCE_2", ""), true, false},
        {"a fence without a trigger fails while examined",
         zoneSection("FENCE_1", "entry_trigger=alarm") + zoneSection("FENCE_2", ""), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFileProcessor processor = tazmelProcessor(FLOOR + c.fences);
        // The rulesKept value of a throwing case is never compared, since no output is looked at.
        if (c.throws) {
            EXPECT_THROW(processor.convertTazmelSettings(), boost::property_tree::ptree_bad_path);
            continue;
        }
        processor.convertTazmelSettings();
        EXPECT_EQ(static_cast<bool>(processor.getOutputSettings().get_child_optional("Settings.Rules")), c.rulesKept);
    }
}

TEST(SettingsFileProcessorTest, ZoneIdentifiersBoundsAndVertices) {
    struct Case {
        const char* name;
        std::string keys;  // replacing the defaults of zoneSection
        std::string id, zMin, zMax;
        Strings points;  // "x,y"
    };
    // Identifiers of three or more characters lose their first and last one, whatever these are,
    // and shorter ones stay. The lower bound is shifted by the floor and then limited: 0.2 - 0.5
    // gives -0.3, and -150 ends at -100. The upper bound is only limited, so 250 becomes 100. Each
    // vertex swaps its coordinates, so 1,2 is expected as 2,1.
    const std::vector<Case> cases = {
        {"braces go", "id={abcd}", "abcd", "-0.5", "3", {}},
        {"two characters stay", "id=ab", "ab", "-0.5", "3", {}},
        {"three keep the middle", "id=abc", "b", "-0.5", "3", {}},
        {"lower bound shifted by the floor", "zmin=0.2", "zone1", "-0.3", "3", {}},
        {"lower bound clamped", "zmin=-150", "zone1", "-100", "3", {}},
        {"upper bound clamped, never shifted", "zmax=250", "zone1", "-0.5", "100", {}},
        {"vertices exchange x and y",
         "numPoints=2\npt0X=1\npt0Y=2\npt1X=-3.5\npt1Y=4",
         "zone1",
         "-0.5",
         "3",
         {"2,1", "4,-3.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Later keys of a section replace nothing in the INI reader: build the section by hand.
        std::string section = zoneSection("EXCLUSION_ZONE_x", "");
        std::istringstream overrides(c.keys);
        for (std::string line; std::getline(overrides, line);) {
            const std::string key = line.substr(0, line.find('='));
            // The leading line break ties the match to the start of a line, so a key cannot match
            // the tail of a longer one. The section header guarantees a line break before the
            // first key too.
            const std::size_t at = section.find("\n" + key + "=");
            if (at != std::string::npos) {
                // Removes the old line with its closing line break and keeps the one before it.
                // For a match at 0 and the next break at 11, positions 1 to 11 go. Keys without a
                // default, such as pt0X, skip this and are just appended.
                section.erase(at + 1, section.find('\n', at + 1) - at);
            }
            section += line + "\n";
        }
        // The same keys run once as an exclusion zone and once as a fence, since both must yield
        // an identical Zone3d, only in different places of the output.
        for (const std::string& kind : {std::string("EXCLUSION_ZONE_x"), std::string("FENCE_x")}) {
            std::string text = section;
            // Position 1 skips the opening bracket, so just the section name is exchanged.
            text.replace(1, std::string("EXCLUSION_ZONE_x").size(), kind);
            // A fence without a trigger would make the conversion throw; "none" satisfies the
            // lookup.
            if (kind == "FENCE_x") {
                text += "entry_trigger=none\n";
            }
            SettingsFileProcessor processor = tazmelProcessor(FLOOR + text);
            processor.convertTazmelSettings();
            const Tree& out = processor.getOutputSettings();
            const Tree& zone = kind == "FENCE_x" ? out.get_child("Settings.EventZones.EventZone3d.Zone3d")
                                                 : out.get_child("Settings.StaticCloudPipeline.ExclusionZones.Zone3d");
            EXPECT_EQ(childKeys(zone), (Strings{"enabled", "id", "name", "shape", "zMin", "zMax", "Polygon"}));
            EXPECT_EQ(zone.get<std::string>("enabled") + zone.get<std::string>("shape"), "truepolygon");
            EXPECT_EQ(zone.get<std::string>("id"), c.id);
            // The bounds are compared as numbers because the stored text of a computed value may
            // differ from the one in the table.
            EXPECT_DOUBLE_EQ(zone.get<double>("zMin"), std::stod(c.zMin));
            EXPECT_DOUBLE_EQ(zone.get<double>("zMax"), std::stod(c.zMax));
            Strings points;
            for (const auto& [key, point] : zone.get_child("Polygon")) {
                EXPECT_EQ(childKeys(point), (Strings{"x", "y"}));
                points.push_back(point.get<std::string>("x") + "," + point.get<std::string>("y"));
            }
            EXPECT_EQ(points, c.points);
        }
    }
}

TEST(SettingsFileProcessorTest, SectionNamesAndFailures) {
    // A section name that ends right after the prefix is accepted and yields a LiDAR with an empty
    // name.
    SettingsFileProcessor bare = tazmelProcessor(FLOOR + sensorSection(""));
    bare.convertTazmelSettings();
    EXPECT_EQ(bare.getOutputSettings().get<std::string>("Settings.Sensors.Lidar.name"), "");

    SettingsFileProcessor none(productTemplate(), boost::none, boost::none, false, false);
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared;
    // ADD_FAILURE reports the case where nothing is thrown.
    try {
        none.convertTazmelSettings();
        ADD_FAILURE() << "no Tazmel tree";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: No Tazmel settings file present. Cannot perform conversion.");
    }
    try {
        none.setCustomerAlgoSettings("");
        ADD_FAILURE() << "empty name";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Empty template file name");
    }
    struct Case {
        const char* name;
        std::string ini;
        Tree templateTree;
    };
    // In each case something required is missing from the INI text or the template, and the lookup
    // must throw instead of using a default. The last zone announces two vertices but supplies
    // only pt0, so reading the second one fails.
    const std::vector<Case> failures = {
        {"no floor section", sensorSection("a"), productTemplate()},
        {"sensor without its address", FLOOR + "[sensor_a]\nx_correction=1\n", productTemplate()},
        {"template without the static cloud pipeline", FLOOR, xmlTree("<Settings><Sensors/></Settings>")},
        {"zone without vertex 1",
         FLOOR + "[EXCLUSION_ZONE_1]\nid=z\nname=n\nnumPoints=2\nvisible=1\nzmin=0\nzmax=1\npt0X=1\npt0Y=1\n",
         productTemplate()},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        SettingsFileProcessor processor = tazmelProcessor(c.ini, c.templateTree);
        EXPECT_THROW(processor.convertTazmelSettings(), boost::property_tree::ptree_bad_path);
    }
    // Here the key is present but its value "x" is no number, which gives a different exception
    // from a missing key.
    SettingsFileProcessor badNumber = tazmelProcessor(FLOOR + sensorSection("a", "x, 0, 0, 0, 0, 0"));
    EXPECT_THROW(badNumber.convertTazmelSettings(), boost::property_tree::ptree_bad_data);
}

TEST(SettingsFileProcessorTest, ExclusionZoneSensorLists) {
    // The first zone lists A, B and a child that is no LiDAR; the second lists only B. Keeping A
    // alone therefore shortens one list and empties the other.
    const std::string zones = "<Settings><StaticCloudPipeline><ExclusionZones><Zone3d><id>z</id><Sensors>"
                              "<lidar>A</lidar><lidar>B</lidar><other>x</other></Sensors></Zone3d><Zone3d><id>y</id>"
                              "<Sensors><lidar>B</lidar></Sensors></Zone3d></ExclusionZones></StaticCloudPipeline>"
                              "</Settings>";
    struct Case {
        const char* name;
        bool keep;
        Strings lidars;
        Strings first;  // children of the first zone's Sensors; empty: no Sensors node
        bool secondHasSensors;
    };
    // The name " A " still matches A, so blanks around a requested name do not count. Children
    // other than lidar always stay and keep their Sensors node alive; a node left with no children
    // is removed, as the second zone shows.
    const std::vector<Case> cases = {
        {"without keep-location-settings nothing changes", false, {"A"}, {"lidar", "lidar", "other"}, true},
        {"only the listed LiDARs stay", true, {" A "}, {"lidar", "other"}, false},
        {"an empty list leaves only other children", true, {}, {"other"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFileProcessor processor(xmlTree(zones), boost::none, boost::none, c.keep, false);
        processor.updateExclusionZonesLidars(c.lidars);
        const Tree& list = processor.getOutputSettings().get_child("Settings.StaticCloudPipeline.ExclusionZones");
        // Stepped through with an iterator because a lookup by path would return the first Zone3d
        // each time.
        auto zone = list.begin();
        EXPECT_EQ(childKeys(zone->second.get_child("Sensors")), c.first);
        ++zone;
        EXPECT_EQ(static_cast<bool>(zone->second.get_child_optional("Sensors")), c.secondHasSensors);
    }
    // One zone with two Sensors nodes, the first emptied by the filter and the second empty from
    // the start. Both must go, which leaves the zone without children.
    const Tree lonely = xmlTree("<Settings><StaticCloudPipeline><ExclusionZones><Zone3d><Sensors><lidar>B</lidar>"
                                "</Sensors><Sensors/></Zone3d></ExclusionZones></StaticCloudPipeline></Settings>");
    SettingsFileProcessor processor(lonely, boost::none, boost::none, true, false);
    processor.updateExclusionZonesLidars({"A"});
    EXPECT_EQ(childKeys(processor.getOutputSettings().get_child("Settings.StaticCloudPipeline.ExclusionZones.Zone3d")),
              Strings{});
}

}  // namespace
}  // namespace varnello::pellin::test
