/*
 * Converts small calibration files, built as XML text in memory, and checks the sensors and
 * transforms that come out. A run constructs the processor from a template and a calibration tree,
 * sets the listed LiDARs and, if wanted, the world LiDAR, then converts and reads the output tree.
 * The cases cover how names are resolved, where the world frame comes from, which inputs are
 * refused with which error, and what is carried over from an existing location.
 */
#include <pellin/settings_conversion/SettingsFileProcessor.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>

#include "ProcessorTestSupport.h"

namespace varnello::pellin::test {
namespace {

// The address is raw XML, so a caller can pass an ip, a host, further fields or nothing at all.
std::string lidarInfo(const std::string& frameName, const std::string& mac, const std::string& address) {
    return "<Lidar><frameName>" + frameName + "</frameName><mac>" + mac + "</mac>" + address + "</Lidar>";
}

// The pose is raw XML placed after the two names; left empty, the transform has names only.
std::string transform(const std::string& from, const std::string& to, const std::string& pose = "") {
    return "<Transform><fromFrameName>" + from + "</fromFrameName><toFrameName>" + to + "</toFrameName>" + pose +
           "</Transform>";
}

Tree calibrationFile(const std::string& lidars, const std::string& transforms) {
    return xmlTree("<Settings><LidarInfo>" + lidars + "</LidarInfo><Transforms>" + transforms +
                   "</Transforms></Settings>");
}

// Three kinds of sensor: lidarA has an ip, lidarB a host with extra fields and an empty driver,
// and lidarC no address, which matters only once it is listed.
const std::string STANDARD_LIDARS = lidarInfo("lidarA", "AA", "<ip>10.0.0.5</ip>") +
                                    lidarInfo("lidarB", "BB",
                                              "<host>h2</host><group_ip>239.1.1.1</group_ip>"
                                              "<driver></driver>") +
                                    lidarInfo("lidarC", "CC", "");

// The input of one conversion. The XML members are bodies only; calibrationFile puts the
// surrounding elements on.
struct CalibrationRun {
    Strings lidars;
    std::string world;  // given to setWorldLidar when not empty
    std::string lidarsXml;
    std::string transformsXml;
};

// Sets everything before converting, since the conversion works from the names given by then.
// Exceptions pass through to the caller. By default nothing is kept and the product template is
// used.
SettingsFileProcessor converted(const CalibrationRun& run, bool keep = false, bool keepCalibration = false,
                                const Tree& templateTree = productTemplate()) {
    SettingsFileProcessor processor(templateTree, boost::none, calibrationFile(run.lidarsXml, run.transformsXml), keep,
                                    keepCalibration);
    processor.setLidarsContainer(run.lidars);
    if (!run.world.empty()) {
        processor.setWorldLidar(run.world);
    }
    processor.convertVistrelCalibrationSettings();
    return processor;
}

TEST(VistrelCalibrationConversionTest, WorldSelectionAndAliases) {
    struct Case {
        const char* name;
        CalibrationRun run;
        Strings transforms;
    };
    // Expected entries read "key:from>to". In the first case the MAC address AA becomes lidarA, BB
    // becomes lidarB and "world_reference_sensor" becomes world. When the world LiDAR is given
    // instead, its own transform to world is appended. In every case world>fused comes last. Names
    // lose their spaces on all sides, so " lidarB " and "lidar B" both mean lidarB.
    const std::vector<Case> cases = {
        {"world reference name by MAC address",
         {{"lidarA", "lidarB"},
          "",
          STANDARD_LIDARS,
          transform("AA", "world_reference_sensor", "<Position><x>1</x></Position>") + transform("BB", "AA")},
         {"Transform:lidarA>world", "Transform:lidarB>lidarA", "Transform:world>fused"}},
        {"world LiDAR given: frame names taken over, identity follows",
         {{"lidarA", "lidarB"}, "lidarA", STANDARD_LIDARS, transform("lidarB", "lidarA")},
         {"Transform:lidarB>lidarA", "Transform:lidarA>world", "Transform:world>fused"}},
        {"an unlisted LiDAR's transform is dropped",
         {{"lidarA", "lidarB"},
          "lidarA",
          STANDARD_LIDARS,
          transform("lidarC", "lidarA") + transform("lidarB", "lidarA")},
         {"Transform:lidarB>lidarA", "Transform:lidarA>world", "Transform:world>fused"}},
        {"unless it is the world LiDAR",
         {{"lidarB"}, "lidarC", STANDARD_LIDARS, transform("lidarB", "lidarC")},
         {"Transform:lidarB>lidarC", "Transform:lidarC>world", "Transform:world>fused"}},
        {"spaces go from names of the list, the file and the world",
         {{"Lidar 1", "lidarB"},
          " lidarB ",
          lidarInfo("Lidar 1", "11", "<host>h</host>") + STANDARD_LIDARS,
          transform("Lidar 1", "lidar B")},
         {"Transform:Lidar1>lidarB", "Transform:lidarB>world", "Transform:world>fused"}},
        {"the first LiDAR of a MAC address names it",
         {{"lidarA", "lidarD"},
          "",
          STANDARD_LIDARS + lidarInfo("lidarD", "AA", "<host>h4</host>"),
          transform("AA", "world")},
         {"Transform:lidarA>world", "Transform:world>fused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsFileProcessor processor = converted(c.run);
        const Tree& out = processor.getOutputSettings();
        EXPECT_EQ(transformNames(out), c.transforms);
        // Without keep, the output has no Rules and the flag below is true; the test with a kept
        // location expects the opposite of both.
        EXPECT_FALSE(out.get_child_optional("Settings.Rules"));
        EXPECT_EQ(out.get<std::string>("Settings.TrackerPipeline.TrackableClassifier.useSubVehicleClassification"),
                  "true");
    }
    // The pose of a taken-over transform is the tool's, untouched.
    const SettingsFileProcessor first = converted(cases[0].run);
    // The path finds the first Transform, which is lidarA>world, the one given x = 1.
    EXPECT_EQ(first.getOutputSettings().get<std::string>("Settings.Transforms.Transform.Position.x"), "1");
}

TEST(VistrelCalibrationConversionTest, SensorsWritten) {
    const SettingsFileProcessor processor =
        converted({{"lidarA", "lidarB"}, "lidarA", STANDARD_LIDARS, transform("lidarB", "lidarA")});
    Strings sensors;
    // Flattens each sensor to one line, so a surplus, missing or reordered field changes the text.
    for (const auto& [key, lidar] : processor.getOutputSettings().get_child("Settings.Sensors")) {
        std::string line = key;
        for (const auto& [field, value] : lidar) {
            line += " " + field + "=" + value.data();
        }
        sensors.push_back(line);
    }
    // The frame name fills both name and frameId, and lidarA's ip is written as host. The MAC
    // address is not carried over, while lidarB's extra fields are, even the empty driver.
    EXPECT_EQ(sensors, (Strings{"Lidar name=lidarA frameId=lidarA host=10.0.0.5",
                                "Lidar name=lidarB frameId=lidarB host=h2 group_ip=239.1.1.1 driver="}));
}

TEST(VistrelCalibrationConversionTest, Failures) {
    // An empty message stands for a missing node, where the exception type is checked and not its
    // text.
    struct Case {
        const char* name;
        CalibrationRun run;
        std::string message;  // empty: the property tree's bad-path error
        bool calibrationGiven = true;
    };
    // Only the first case runs without a calibration tree. The world LiDAR has to occur in some
    // transform: lidarZ does not and is refused. The last two cases lack a node the conversion
    // needs, an address and a toFrameName.
    const std::vector<Case> cases = {
        {"no file", {}, "Error: No Vistrel calibration file present. Cannot perform conversion.", false},
        {"no world anywhere",
         {{"lidarA"}, "", STANDARD_LIDARS, transform("lidarB", "lidarA")},
         "No world transform was specified."},
        {"no transforms and no world", {{"lidarA"}, "", STANDARD_LIDARS, ""}, "No world transform was specified."},
        {"world LiDAR named by no transform",
         {{"lidarA"}, "lidarZ", STANDARD_LIDARS, transform("lidarB", "lidarA")},
         "The LiDAR selected to be the world LiDAR does not exist in the calibration file."},
        {"listed LiDAR without an address", {{"lidarC"}, "lidarC", STANDARD_LIDARS, transform("lidarC", "x")}, ""},
        {"transform without a frame name",
         {{"lidarA"}, "lidarA", STANDARD_LIDARS, "<Transform><fromFrameName>a</fromFrameName></Transform>"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly and not through converted, which always supplies a calibration tree.
        SettingsFileProcessor processor(
            productTemplate(), boost::none,
            c.calibrationGiven ? boost::optional<Tree>(calibrationFile(c.run.lidarsXml, c.run.transformsXml))
                               : boost::none,
            false, false);
        processor.setLidarsContainer(c.run.lidars);
        // Called even with an empty name, which must count as no world LiDAR given.
        processor.setWorldLidar(c.run.world);
        if (c.message.empty()) {
            // Checked apart from the others because this type derives from std::runtime_error and
            // the handler below would catch it too.
            EXPECT_THROW(processor.convertVistrelCalibrationSettings(), boost::property_tree::ptree_bad_path);
            continue;
        }
        try {
            processor.convertVistrelCalibrationSettings();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "converted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // An unlisted LiDAR may lack both addresses.
    EXPECT_NO_THROW(converted({{"lidarA"}, "lidarA", STANDARD_LIDARS, transform("lidarA", "x")}));
}

TEST(VistrelCalibrationConversionTest, WarningWhenTheFileAlsoNamesTheWorld) {
    // With lidarB given, the file's own world transforms win and one warning says so. With no name
    // given there is no conflict and no warning.
    for (const std::string& world : {std::string("lidarB"), std::string()}) {
        SCOPED_TRACE(world);
        // A new capture for each round, so the counts start at zero.
        ScopedLogCapture log;
        // No transform names lidarB, yet this does not throw as it does for lidarZ above, because
        // the file itself defines the world.
        converted({{"lidarA"}, world, STANDARD_LIDARS, transform("AA", "world") + transform("CC", "world")});
        EXPECT_EQ(log.count("[warn] "), world.empty() ? 0u : 1u);
        EXPECT_EQ(log.count("Using the World defined in the file."), world.empty() ? 0u : 1u);
    }
}

TEST(VistrelCalibrationConversionTest, KeptLocationCarriesCameras) {
    // The existing location, passed as the template. Its camera is called "Cam 1", while the
    // transforms spell it once without and once with the space; both have to be recognised as the
    // camera's.
    const Tree location = xmlTree(
        "<Settings><Sensors><Lidar><name>old</name></Lidar><PTZCamera><name>Cam 1</name><ip>c</ip></PTZCamera>"
        "</Sensors><Transforms>" +
        transform("old", "world") +
        transform("world", "Cam1", "<Position><x>4</x></Position><EulerYPR><yaw>9</yaw></EulerYPR>") +
        transform("Cam 1", "world") +
        "</Transforms><Rules><Rule>r</Rule></Rules><TrackerPipeline><TrackableClassifier>"
        "<useSubVehicleClassification>false</useSubVehicleClassification></TrackableClassifier></TrackerPipeline>"
        "</Settings>");
    for (const bool keepCalibration : {false, true}) {
        SCOPED_TRACE(keepCalibration);
        const SettingsFileProcessor processor =
            converted({{"lidarA"}, "", STANDARD_LIDARS, transform("AA", "world")}, true, keepCalibration, location);
        const Tree& out = processor.getOutputSettings();
        EXPECT_EQ(childKeys(out.get_child("Settings.Sensors")), (Strings{"Lidar", "PTZCamera"}));
        // The old LiDAR's transform is gone, the new one comes first and the camera's two follow
        // with their names as spelled. No world>fused is added here.
        EXPECT_EQ(transformNames(out),
                  (Strings{"Transform:lidarA>world", "Transform:world>Cam1", "Transform:Cam 1>world"}));
        EXPECT_TRUE(out.get_child_optional("Settings.Rules"));
        // The location's own false is kept, where a conversion without keep gives true.
        EXPECT_EQ(out.get<std::string>("Settings.TrackerPipeline.TrackableClassifier.useSubVehicleClassification"),
                  "false");
        // The second transform is world>Cam1, the one that had a pose.
        const Tree& camera = (++out.get_child("Settings.Transforms").begin())->second;
        if (keepCalibration) {
            // The two texts are joined: x "4" and yaw "9" give "49", so the pose is unchanged.
            EXPECT_EQ(camera.get<std::string>("Position.x") + camera.get<std::string>("EulerYPR.yaw"), "49");
            EXPECT_FALSE(camera.get_child_optional("Quaternion"));
        } else {
            // Without keepCalibration the pose is reset and written out in full, with an
            // orientation method and a quaternion that the input lacked.
            EXPECT_EQ(childKeys(camera), (Strings{"fromFrameName", "toFrameName", "Position", "EulerYPR",
                                                  "orientationMethod", "Quaternion"}));
            // Joined texts again: x 0, z 0, quaternion w 1 and yaw 0, then the units, give
            // "0010degrees". That is no offset and no rotation, in place of x = 4 and yaw = 9.
            EXPECT_EQ(camera.get<std::string>("Position.x") + camera.get<std::string>("Position.z") +
                          camera.get<std::string>("Quaternion.w") + camera.get<std::string>("EulerYPR.yaw") +
                          camera.get<std::string>("EulerYPR.units"),
                      "0010degrees");
        }
    }
}

}  // namespace
}  // namespace varnello::pellin::test
