// AddSettings against a python3-grpcio client: a single-sensor location written from a product
// template and read back, the refusals of template names outside the template folder, a client's
// failure leaving the stream open, and the pipeline running refused.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

using AddSettingsCallTest = CallsServer;

// The arguments are spliced into the JSON unescaped, so a quote or backslash in either would break
// the request.
std::string single(const std::string& templateName, const std::string& model) {
    return R"({"clientStatus":"SENT_LOCATION_INFO","singleSensorLoc":{"settingsTemplateName":")" + templateName +
           R"(","sensorName":"front","sensorHost":"10.1.2.3","sensorModel":")" + model + R"("}})";
}

const char STARTED[] = R"({"clientStatus":"STARTED"})";
const char PROCESSING[] = R"({"clientStatus":"PROCESSING"})";
const char ALL_DATA[] = R"({"clientStatus":"SENT_ALL_DATA"})";

// Also covers a leftover calibration upload: a single-sensor location does not ask for it, yet it
// must be gone once the location is written.
TEST_F(AddSettingsCallTest, ASingleSensorLocationIsWrittenFromTheTemplate) {
    const std::string location = (root_ / "location" / "settings.xml").string();
    std::ofstream(root_ / "location" / "pellin.calib.temp.xml") << "<x/>";
    // Requests are separated by semicolons, and the expectation lists one answer for each, then
    // the status code and its text. Here STARTED gives STARTED, the location gives READY,
    // PROCESSING gives READY and SENT_ALL_DATA gives SUCCESS, with code 0 and no text.
    expectAnswers({
        {"add owner " + std::string(STARTED) + " ; " + single("general_tracking_settings.xml", "Dovrin HD") + " ; " +
             PROCESSING + " ; " + ALL_DATA,
         "STARTED,READY,READY,SUCCESS|0|"},
    });
    boost::property_tree::ptree written;
    boost::property_tree::read_xml(location, written);
    EXPECT_EQ(written.get<std::string>("Settings.Sensors.Lidar.name"), "front");
    // The model name in the request is turned into a driver name, Dovrin HD into UDP_HD. The empty
    // default makes a missing key a failed comparison instead of an exception.
    EXPECT_EQ(written.get<std::string>("Settings.Sensors.Lidar.driver", ""), "UDP_HD");
    const std::string algorithm = written.get<std::string>("Settings.CustomerAlgoSettings");
    // Only the tail of the path is compared, because the part before it depends on where the
    // program is installed.
    EXPECT_NE(algorithm.find("settings/internal/dovrin_customer_algorithm_settings_general.xml"), std::string::npos)
        << algorithm;
    EXPECT_TRUE(std::filesystem::exists(algorithm)) << algorithm;  // shipped beside the program
    struct stat status {};
    ASSERT_EQ(::stat(location.c_str(), &status), 0);
    // The mask drops the file type bits that stat also returns. 0660 lets owner and group read and
    // write and gives others nothing.
    EXPECT_EQ(status.st_mode & 0777, 0660u);
    EXPECT_FALSE(std::filesystem::exists(root_ / "location" / "pellin.calib.temp.xml"));
}

// A new installation (no location folder yet): a location built from each shipped template is
// written, and its pipeline starts live and stops.
TEST_F(AddSettingsCallTest, ALocationFromEachShippedTemplateStartsLiveInAFreshRoot) {
    for (const char* name :
         {"general_tracking_settings.xml", "person_tracking_settings.xml", "vehicle_tracking_settings.xml"}) {
        // Removing the folder in each round makes the call create it again, and no settings.xml
        // from the previous template can satisfy the check at the end.
        std::filesystem::remove_all(root_ / "location");
        // StopPlay matters beyond its own answer: a pipeline still running would make the next
        // round's AddSettings fail with code 9. The session test shows that this sensor model is
        // accepted with an empty driver name, so the live start is tried with that case too.
        expectAnswers({
            {"add owner " + std::string(STARTED) + " ; " + single(name, "K-Series (legacy)") + " ; " + PROCESSING +
                 " ; " + ALL_DATA,
             "STARTED,READY,READY,SUCCESS|0|"},
            {"call StartPlay owner {\"mode\":\"LIVE\"}", "0||{\"result\":true}"},
            {"call StopPlay owner {}", "0||{\"result\":true}"},
        });
        EXPECT_TRUE(std::filesystem::exists(root_ / "location" / "settings.xml")) << name;
    }
}

TEST_F(AddSettingsCallTest, AnUploadedTazmelFileIsConverted) {
    // The doubled backslashes leave a literal backslash and n in the text, so the whole command
    // stays on one line. The leading 0: is the number of the only chunk.
    const std::string ini = "0:[sensor_north]\\nipAddress=10.0.0.7\\nx_correction=1\\ny_correction=0\\n"
                            "z_correction=0\\nroll_correction=0\\npitch_correction=0\\nyaw_correction=0\\n"
                            "[POINT_CLOUD]\\nfloor_cutoff_meters=0.5\\n";
    // The upload comes first because the location request only says that a file is available; its
    // content is taken from the stored upload. One chunk is answered with 0,1, and the two chunks
    // of the calibration test with 0,1,2. The location can open the stream, as no STARTED is sent
    // before it.
    expectAnswers({
        {"put owner 1 site.ini 1 " + ini, "0,1|0|"},
        {"add owner " +
             std::string(R"({"clientStatus":"SENT_LOCATION_INFO","multiSensorLoc":{"settingsTemplateName":)"
                         R"("person_tracking_settings.xml","tazmelSettingsAvailable":true}})") +
             " ; " + ALL_DATA,
         "READY,SUCCESS|0|"},
    });
    boost::property_tree::ptree written;
    boost::property_tree::read_xml((root_ / "location" / "settings.xml").string(), written);
    // The address may be stored under host or ip; either key satisfies the check, and neither
    // gives an empty string that fails it.
    EXPECT_EQ(written.get<std::string>("Settings.Sensors.Lidar.host",
                                       written.get<std::string>("Settings.Sensors.Lidar.ip", "")),
              "10.0.0.7");
    EXPECT_NE(written.get<std::string>("Settings.CustomerAlgoSettings").find("_person.xml"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ / "location" / "pellin.tzsettings.temp.ini"));  // removed after use
}

// A calibration tool's file uploaded in two chunks becomes the location's LiDARs and transforms:
// the listed LiDARs with the tool's addresses, the second placed relative to the world LiDAR, an
// unlisted one dropped, the template's fused frame kept; the upload is removed after use.
TEST_F(AddSettingsCallTest, AnUploadedCalibrationFileIsConverted) {
    // Three LiDARs are in the file, but the request below names only lidarA and lidarB, so lidarC
    // and its transform must not reach the location.
    const std::string lidars = "<Lidar><frameName>lidarA</frameName><mac>AA</mac><ip>10.0.0.5</ip></Lidar>"
                               "<Lidar><frameName>lidarB</frameName><mac>BB</mac><ip>10.0.0.6</ip></Lidar>"
                               "<Lidar><frameName>lidarC</frameName><mac>CC</mac><ip>10.0.0.7</ip></Lidar>";
    const std::string transforms = "<Transform><fromFrameName>lidarB</fromFrameName><toFrameName>lidarA</toFrameName>"
                                   "<Position><x>2</x></Position></Transform>"
                                   "<Transform><fromFrameName>lidarC</fromFrameName><toFrameName>lidarA</toFrameName>"
                                   "</Transform>";
    // The chunk border falls inside LidarInfo, so neither chunk is well-formed XML alone. The
    // conversion can only succeed if both were joined in order.
    expectAnswers({
        {"put owner 0 tool.xml 2 0:<Settings><LidarInfo>" + lidars + " 1:</LidarInfo><Transforms>" + transforms +
             "</Transforms></Settings>",
         "0,1,2|0|"},
        {"add owner " +
             std::string(R"({"clientStatus":"SENT_LOCATION_INFO","multiSensorLoc":{"settingsTemplateName":)"
                         R"("vehicle_tracking_settings.xml","worldLidarName":"lidarA","lidars":["lidarA","lidarB"],)"
                         R"("calibrationFileAvailable":true}})") +
             " ; " + ALL_DATA,
         "READY,SUCCESS|0|"},
    });
    boost::property_tree::ptree written;
    boost::property_tree::read_xml((root_ / "location" / "settings.xml").string(), written);
    std::vector<std::string> sensors;
    // Children of Sensors with another tag are passed over, so only the Lidar entries and their
    // order are compared.
    for (const auto& entry : written.get_child("Settings.Sensors")) {
        if (entry.first == "Lidar") {
            sensors.push_back(entry.second.get<std::string>("name") + "@" +
                              entry.second.get<std::string>("host", entry.second.get<std::string>("ip", "")));
        }
    }
    EXPECT_EQ(sensors, (std::vector<std::string>{"lidarA@10.0.0.5", "lidarB@10.0.0.6"}));
    std::vector<std::string> chain;
    // Each transform becomes one string such as "lidarB>lidarA x 2". A transform without a
    // Position.x reads as 0, so an absent offset and a written 0 look the same here.
    for (const auto& entry : written.get_child("Settings.Transforms")) {
        chain.push_back(entry.second.get<std::string>("fromFrameName") + ">" +
                        entry.second.get<std::string>("toFrameName") + " x " +
                        entry.second.get<std::string>("Position.x", "0"));
    }
    // The comparison depends on order. Followed from the top, lidarB sits 2 from lidarA on x,
    // lidarA is tied to world as the chosen world LiDAR, and world leads to multi, the frame that
    // comes from the template.
    EXPECT_EQ(chain, (std::vector<std::string>{"lidarB>lidarA x 2", "lidarA>world x 0", "world>multi x 0"}));
    EXPECT_NE(written.get<std::string>("Settings.CustomerAlgoSettings").find("_vehicle.xml"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root_ / "location" / "pellin.calib.temp.xml"));  // removed after use
}

TEST_F(AddSettingsCallTest, AnUploadInProgressIsNotRead) {
    // An upload of the calibration file holds its name: the location waits for no half file.
    using varnello::pellin::grpc_server::GRPCServerFileMonitor;
    // The file really exists, so the refusal below can only come from the lock and not from a
    // missing upload.
    std::ofstream(root_ / "location" / "pellin.calib.temp.xml") << "<Calibration/>";
    GRPCServerFileMonitor& monitor = GRPCServerFileMonitor::getInstance();
    // This id stands for the uploading side; the same value is given to the lock and to the
    // unlock.
    const std::uint64_t upload = 0xFFFFFFFFFFF0ull;
    ASSERT_TRUE(monitor.tryLockFile(0, "pellin.calib.temp.xml", upload));
    // The location itself is still answered with READY. The lock shows only at SENT_ALL_DATA, when
    // the file is needed, and ends the call with 14, UNAVAILABLE in gRPC.
    expectAnswers({
        {"add owner " +
             std::string(R"({"clientStatus":"SENT_LOCATION_INFO","multiSensorLoc":{"settingsTemplateName":)"
                         R"("general_tracking_settings.xml","lidars":["a"],"calibrationFileAvailable":true}})") +
             " ; " + ALL_DATA,
         "READY,FAILED|14|File pellin.calib.temp.xml is occupied by another thread"},
    });
    // The monitor is a singleton, so a lock left held would carry over into later tests of the
    // same process.
    monitor.unlockFile(0, "pellin.calib.temp.xml", upload);
    EXPECT_FALSE(std::filesystem::exists(root_ / "location" / "settings.xml"));
}

TEST_F(AddSettingsCallTest, RefusalsAndTheClientsFailure) {
    const std::string missing = "10|Unable to parse settings template file:Could not find path to template file";
    // Where a refusal appears tells which step checks it. A bad model or a missing file choice
    // fails at the location with 3, INVALID_ARGUMENT. A template name with a folder or a wrong
    // extension passes there with READY and fails at SENT_ALL_DATA with 10, ABORTED. SENT_ALL_DATA
    // without a location ends with the same text as an unusable name. CLIENT_FAILED does not end
    // the stream: it and the FINISHED after it are both answered with STARTED, and the call ends
    // with 0.
    expectAnswers({
        {"add owner " + single("../../person_tracking_settings.xml", "Dovrin HD") + " ; " + ALL_DATA,
         "READY,FAILED|" + missing},
        {"add owner " + single("person_tracking_settings.txt", "Dovrin HD") + " ; " + ALL_DATA,
         "READY,FAILED|" + missing},
        {"add owner " + single("general_tracking_settings.xml", "dovrin hd"),
         "FAILED|3|Invalid Sensor Model: dovrin hd"},
        {"add owner " + std::string(R"({"clientStatus":"SENT_LOCATION_INFO","multiSensorLoc":{"settingsTemplateName":)"
                                    R"("general_tracking_settings.xml","lidars":["a"]}})"),
         "FAILED|3|\\nAt least one and only one can be true for both calibration_file_available_ and "
         "tazmel_settings_available_"},
        {"add owner " + std::string(STARTED) + " ; " + R"({"clientStatus":"CLIENT_FAILED"})" + " ; " +
             R"({"clientStatus":"FINISHED"})",
         "STARTED,STARTED,STARTED|0|"},
        {"add owner " + std::string(ALL_DATA), "FAILED|" + missing},
    });
    // One check after all the cases is enough, since a file written by any of them would still be
    // there.
    EXPECT_FALSE(std::filesystem::exists(root_ / "location" / "settings.xml"));
    // The STARTED accepted above is refused when sent through run directly. Nothing stands before
    // the first bar, so no answer was streamed, only status 16, UNAUTHENTICATED in gRPC.
    EXPECT_EQ(run({"add owner " + std::string(STARTED)}),
              std::vector<std::string>{"|16|Client owner doesn't have enough permission for AddSettingsCall"});
}

TEST_F(AddSettingsCallTest, ThePipelineRunningIsRefused) {
    // The sample recording is played through the manager itself, not through a client call, so the
    // pipeline is already running when the request arrives.
    ASSERT_TRUE(manager_->initializePlaybackModeWithDefaults(
        varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording/settings.xml"),
        varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), false, true));
    ASSERT_TRUE(manager_->start(true));
    // The request is valid in itself, and the same one without a running pipeline is answered with
    // READY. Here the first message already fails with 9, FAILED_PRECONDITION.
    expectAnswers({
        {"add owner " + single("general_tracking_settings.xml", "Dovrin HD"),
         "FAILED|9|Server side pipeline is running.  Please stop play first."},
    });
    // Stopped only after the answer has been checked, so the pipeline is up for the whole call.
    manager_->stop(true);
    EXPECT_FALSE(std::filesystem::exists(root_ / "location" / "settings.xml"));
}

}  // namespace
