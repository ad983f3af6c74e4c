// The camera record and its loader: mandatory keys and their lines, the driver types, duplicates
// and bad elements that lose only their entry, the one writer's round trip, the transform from the camera's
// frame to "world", sector origins, the command texts, and the sealed password (never in a saved
// text or a log line; plain older values; a wrong or missing key).

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/camera/CameraConfigLoader.h>
#include <camera_ptz/camera/CameraLogger.h>
#include <camera_ptz/camera/CameraSettings.h>
#include <core/TransformManager.h>
#include <zone_detector/Sector.h>

#include "CameraTestSupport.h"

namespace {

using ptz_camera::CameraConfig;
using ptz_camera::CameraConfigLoader;
using varnello::SettingsManager;
using varnello::TransformManager;

// The quote, the angle brackets and the ampersand need escaping in XML, and the quote in JSON as
// well, so getting this text back unchanged also proves the escaping.
const char* const SECRET = "s3cr\"et<&>";

// One camera element as settings text. The password follows from the name, so camera("a", "1") has
// to load with "pw-a"; extra goes in as the last children of the element.
std::string camera(const std::string& name, const std::string& ip, const std::string& extra = "",
                   const std::string& type = "ONVIF") {
    return "<PTZCamera><name>" + name + "</name><type>" + type +
           "</type><user_name>admin</user_name>"
           "<password>pw-" +
           name + "</password><ip>" + ip + "</ip>" + extra + "</PTZCamera>";
}

// One input of the loader test. The result is expected to be false as soon as one entry is lost,
// even when the other cameras load.
struct LoadCase {
    const char* name;
    std::string cameras;
    bool result;
    std::vector<std::string> loaded;  // names in map order
    std::vector<std::string> lines;   // parts of log lines, each required
};

class CameraLoaderLoad : public ptz_test::RootFolderTest, public ::testing::WithParamInterface<LoadCase> {};

// The settings, the transforms and the loader are new for each case, so cases can share the names
// a and b without meeting each other's entries.
TEST_P(CameraLoaderLoad, LoadsTheEntriesItCan) {
    SettingsManager settings = ptz_test::settingsOf("<Sensors>" + GetParam().cameras + "</Sensors>");
    TransformManager transforms;
    CameraConfigLoader loader;
    EXPECT_EQ(loader.loadSettings(settings, transforms), GetParam().result);
    std::vector<std::string> names;
    // The names come out in the container's key order, so the expected lists are sorted: the case
    // "two" writes b before a and expects a, b.
    for (const auto& entry : loader.cameras()) {
        names.push_back(entry.first);
    }
    EXPECT_EQ(names, GetParam().loaded);
    for (const std::string& line : GetParam().lines) {
        EXPECT_TRUE(logged(line)) << line;
    }
    // Loading has to leave the settings at their root path, also after a refused entry; a path
    // left deeper would make the caller's next relative lookup start in the wrong place.
    EXPECT_EQ(settings.path(), SettingsManager::DEFAULT_ROOT);
}

// The number after "loadSettings:" agrees with the count of camera elements rather than the
// position of the bad one: in field_of_view_without_shape the first of two is bad and the line
// says 2. Of two cameras with one name the earlier stays, and the line names the address of the
// later, 10.0.0.3. A missing shape costs the camera its entry, while an unknown shape such as
// circle still loads with result true.
INSTANTIATE_TEST_SUITE_P(
    Entries, CameraLoaderLoad,
    ::testing::Values(
        LoadCase{"none", "", true, {}, {"CameraConfigLoader::loadSettings:0"}},
        LoadCase{"two", camera("b", "10.0.0.2") + camera("a", "10.0.0.1"), true, {"a", "b"}, {}},
        LoadCase{"empty_name",
                 "<PTZCamera><name></name><type>ONVIF</type><user_name>u</user_name><password>p</password>"
                 "<ip>1</ip></PTZCamera>",
                 false,
                 {},
                 {"[error] PTZ Camera: No mandatory 'name' parameter", "loadSettings:1 not loaded::"}},
        LoadCase{"ip_and_user_missing",
                 "<PTZCamera><name>n</name><type>ONVIF</type><password>p</password></PTZCamera>",
                 false,
                 {},
                 {"No mandatory 'ip' parameter", "No mandatory 'user_name' parameter"}},
        LoadCase{"duplicate",
                 camera("a", "10.0.0.1") + camera("b", "10.0.0.2") + camera("a", "10.0.0.3"),
                 false,
                 {"a", "b"},
                 {"[debug] PTZ Camera: CameraConfigLoader::loadSettings:3 not loaded, duplicate:a:10.0.0.3"}},
        // A bad element loses its own entry only, with the reason, and never the other cameras.
        LoadCase{"field_of_view_without_shape",
                 camera("a", "10.0.0.1", "<FieldOfView><Rectangle/></FieldOfView>") + camera("b", "10.0.0.2"),
                 false,
                 {"b"},
                 {"CameraConfigLoader::loadSettings:2 not loaded:a:10.0.0.1:No such node (shape)"}},
        LoadCase{"zone_value_missing",
                 camera("a", "10.0.0.1",
                        "<FieldOfView><shape>sector</shape><Sector><minAngle>0</minAngle>"
                        "<maxAngle>1</maxAngle></Sector></FieldOfView>") +
                     camera("b", "10.0.0.2"),
                 false,
                 {"b"},
                 {"loadSettings:2 not loaded:a:10.0.0.1:No such node (radius)"}},
        LoadCase{
            "unknown_shape", camera("a", "1", "<FieldOfView><shape>circle</shape></FieldOfView>"), true, {"a"}, {}}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// Helpers for tests of single records: they load one camera from settings text, build one in
// memory, or store a set through the writer.
class CameraRecord : public ptz_test::RootFolderTest {
protected:
    // Ignores the loader's result and hands back a copy, since the loader ends with this call.
    // When nothing was loaded the caller gets a default record; with several cameras it gets the
    // first in key order.
    static CameraConfig loadOne(SettingsManager& settings) {
        TransformManager transforms;
        CameraConfigLoader loader;
        loader.loadSettings(settings, transforms);
        return loader.cameras().empty() ? CameraConfig() : loader.cameras().begin()->second;
    }
    static CameraConfig full(const std::string& name) {
        CameraConfig cfg;
        cfg.name = name;
        cfg.ip = "10.0.0." + name;
        cfg.user_name = "admin";
        cfg.password = SECRET;
        cfg.type = ptz_camera::CameraType("vapix");
        return cfg;
    }
    // The cameras as the one writer stores them.
    static SettingsManager saved(const std::vector<CameraConfig>& cameras) {
        SettingsManager settings;
        TransformManager transforms;
        ptz_camera::saveCameraSettings(settings, transforms, cameras);
        return settings;
    }
    // Has to name the same file the writer uses: the tests look here for the key a save has made,
    // and spoil it here to change what the next read finds.
    std::string keyFile() const { return folder_ + "/varnello/pellin/ptz_camera.key"; }
};

TEST_F(CameraRecord, TypesAndDefaults) {
    SettingsManager settings = ptz_test::settingsOf("<Sensors>" + camera("a", "1", "", "onvif") + "</Sensors>");
    const CameraConfig a = loadOne(settings);
    // The type is matched without regard to case and reported in one spelling: "onvif" comes back
    // as ONVIF, while vapix stays in lower case.
    EXPECT_EQ(a.type.name(), "ONVIF");
    // The settings text leaves these keys out, so the values expected from here to fov are the
    // record's defaults.
    EXPECT_EQ(a.camera_model, "Unknown");
    EXPECT_TRUE(a.counter_clockwise);
    EXPECT_EQ(a.custom, "");
    EXPECT_EQ(a.control.home_zoom, 0.0);
    EXPECT_FALSE(a.fov);
    EXPECT_EQ(a.password, "pw-a");
    SettingsManager vapix = ptz_test::settingsOf("<Sensors>" + camera("v", "1", "", "vapix") + "</Sensors>");
    EXPECT_EQ(loadOne(vapix).type.name(), "vapix");
    CameraConfig empty = full("1");
    // An empty type is not stored as an empty text but as ONVIF, so the stored record still names
    // a driver.
    empty.type = ptz_camera::CameraType("");
    SettingsManager out;
    empty.savePTZCamera(out);
    // savePTZCamera writes at the current path of the settings, here the root, so the key is read
    // without a camera prefix.
    EXPECT_EQ(out.get<std::string>("type"), "ONVIF");
}

// The one writer against the loader: a set of cameras with poses, beside a LiDAR's transform, comes
// back as it was written; the cameras and the transforms the settings held before are gone.
TEST_F(CameraRecord, SaveWritesSealedCamerasAndEveryTransformAndLoadsBack) {
    std::vector<CameraConfig> cameras;
    // The names are out of order on purpose of the check further down: a writer that sorted them
    // would store 3, 5, 9 and fail it.
    for (const char* name : {"9", "3", "5"}) {
        CameraConfig cfg = full(name);
        cfg.pose.setPosition(1.0f, 2.0f, 3.0f);
        cameras.push_back(cfg);
    }
    // The settings start with a camera and a transform that are not in the new set; both have to
    // vanish, which shows that the writer replaces the old content instead of adding to it.
    SettingsManager settings = ptz_test::settingsOf(
        "<Sensors>" + camera("old", "1") +
        "</Sensors><Transforms><Transform><fromFrameName>gone</fromFrameName><toFrameName>world</toFrameName>"
        "</Transform></Transforms>");
    TransformManager transforms;
    varnello::Pose lidar;
    lidar.setPosition(7.0f, 0.0f, 1.5f);
    // This transform belongs to no camera. Finding it again after loading shows that the writer
    // stores what the manager holds, not just the poses of the cameras.
    transforms.setTransform(L"lidar", L"world", lidar, 0);
    EXPECT_TRUE(ptz_camera::saveCameraSettings(settings, transforms, cameras));
    const std::string xml = ptz_test::xmlOf(settings);
    // Searched with their markup: the sealed passwords are random base64 text, which holds any
    // short run of letters now and then.
    EXPECT_EQ(xml.find("<name>old</name>"), std::string::npos);
    EXPECT_EQ(xml.find(">gone<"), std::string::npos);
    EXPECT_LT(xml.find("<name>9</name>"), xml.find("<name>3</name>"));  // in the order given
    EXPECT_LT(xml.find("<name>3</name>"), xml.find("<name>5</name>"));
    // Both spellings are searched, raw and with the quote escaped for XML. Neither a quote nor an
    // ampersand occurs in base64, so a sealed password cannot match by chance.
    EXPECT_EQ(xml.find("s3cr\""), std::string::npos);
    EXPECT_EQ(xml.find("s3cr&quot;"), std::string::npos);
    EXPECT_NE(xml.find("<password>enc1:"), std::string::npos);
    struct stat info {};
    // Saving the first sealed password has made the key file. Without it the mode check below
    // would read a struct that was never filled by stat.
    ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
    // st_mode also carries the file type; the mask leaves the permission bits, which have to be
    // read and write for the owner and nothing else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    varnello::Pose pose;
    // The camera's pose is the transform from its own frame to "world".
    ASSERT_EQ(transforms.getTransform(L"3", L"world", pose), TransformManager::Success);
    EXPECT_FLOAT_EQ(pose.position().y(), 2.0f);

    CameraConfigLoader back;
    // A second, empty manager: poses found in it can only come from the stored text, not from the
    // manager used for saving.
    TransformManager reread;
    EXPECT_TRUE(back.loadSettingsWithTransforms(settings, reread));
    ASSERT_EQ(back.cameras().size(), 3u);
    for (const CameraConfig& written : cameras) {
        SCOPED_TRACE(written.name);
        const CameraConfig* loaded = back.getCameraConfig(written.name);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->ip, written.ip);
        // Equality with the plain text shows that the value was opened with the key made during
        // the save, with its special characters intact.
        EXPECT_EQ(loaded->password, SECRET);
        EXPECT_EQ(loaded->type.name(), "vapix");
        EXPECT_EQ(loaded->camera_model, written.camera_model);
        EXPECT_FLOAT_EQ(loaded->pose.position().x(), 1.0f);
        EXPECT_FLOAT_EQ(loaded->pose.position().z(), 3.0f);
    }
    varnello::Pose lidarBack;
    ASSERT_EQ(reread.getTransform(L"lidar", L"world", lidarBack), TransformManager::Success);
    EXPECT_FLOAT_EQ(lidarBack.position().x(), 7.0f);
    EXPECT_FALSE(reread.hasFrame(L"gone"));
    // Covers the lines of the save as well as those of the load. Searching for the part before the
    // quote works however a line might escape the rest.
    for (const std::string& line : LogCapture::instance().messages()) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    }
}

TEST_F(CameraRecord, NoCamerasRemovesTheCamerasAndReportsTheTransformFailure) {
    SettingsManager settings = ptz_test::settingsOf("<Sensors>" + camera("a", "1") + "</Sensors>");
    TransformManager transforms;
    // The manager holds no transform, and storing none is reported as a failure. The false result
    // speaks of the transforms; the cameras have been removed all the same.
    EXPECT_FALSE(ptz_camera::saveCameraSettings(settings, transforms, {}));
    EXPECT_EQ(ptz_test::xmlOf(settings).find("PTZCamera"), std::string::npos);
    EXPECT_TRUE(logged("[error] PTZ Camera: storeTransforms failed"));
    EXPECT_TRUE(logged("saveCameraSettings:0"));
}

TEST_F(CameraRecord, NameThatIsNoUtf8LosesOnlyItsTransform) {
    SettingsManager settings;
    TransformManager transforms;
    // The byte 0xff cannot occur in UTF-8, so this name has no wide form for a frame name. The
    // failure must stay inside the one camera: the second, listed after it, still gets its
    // transform.
    EXPECT_NO_THROW(ptz_camera::saveCameraSettings(settings, transforms, {full("\xff"), full("2")}));
    EXPECT_TRUE(logged("CameraConfig::save:\xff -- ERROR storing transform: bad conversion"));
    varnello::Pose pose;
    EXPECT_EQ(transforms.getTransform(L"2", L"world", pose), TransformManager::Success);
}

TEST_F(CameraRecord, PlainOlderPasswordIsReadAndSealedAtTheNextSave) {
    SettingsManager settings = ptz_test::settingsOf("<Sensors>" + camera("a", "1") + "</Sensors>");
    // The stored value has no "enc1:" mark, so it is taken as the password itself. Settings
    // written before sealing therefore keep working until the next save replaces the value.
    CameraConfig a = loadOne(settings);
    EXPECT_EQ(a.password, "pw-a");
    SettingsManager out = saved({a});
    const std::string stored = out.get<std::string>("Sensors.PTZCamera.password");
    // rfind with position 0 tests the start of the text alone, so a mark further inside would not
    // count.
    EXPECT_EQ(stored.rfind("enc1:", 0), 0u);
    EXPECT_EQ(stored.find("pw-a"), std::string::npos);
    // The sealed value has to open to the same password, or the upgrade would lock the camera out.
    EXPECT_EQ(loadOne(out).password, "pw-a");
}

// One way to spoil the key file; spoil gets its path and runs between the save and the read.
struct KeyCase {
    const char* name;
    std::function<void(const std::string& keyFile)> spoil;
};

class CameraPasswordKey : public CameraRecord, public ::testing::WithParamInterface<KeyCase> {};

// A sealed value that does not open counts as missing: the camera is refused, nothing crashes.
TEST_P(CameraPasswordKey, SealedPasswordThatDoesNotOpenCountsAsMissing) {
    // The order matters: saving makes the key and seals with it, then the key is spoiled, and only
    // then are the settings read. The sealed text itself stays untouched, so a refusal comes from
    // the key.
    SettingsManager out = saved({full("1")});
    GetParam().spoil(keyFile());
    TransformManager transforms;
    const ptz_camera::CameraSettings back = ptz_camera::readCameraSettings(out, transforms, ptz_camera::ptzLogger());
    // The missing password shows twice, as an incomplete result and as the log line; the one
    // camera of these settings is not in the list.
    EXPECT_FALSE(back.complete);
    EXPECT_TRUE(back.cameras.empty());
    EXPECT_TRUE(logged("No mandatory 'password' parameter"));
}

// The cases differ in what is wrong with the key. In open_to_others the bytes are right and the
// mode alone causes the refusal. In short the file keeps its mode, but its content is cut to five
// characters.
INSTANTIATE_TEST_SUITE_P(
    Keys, CameraPasswordKey,
    ::testing::Values(KeyCase{"missing", [](const std::string& key) { std::remove(key.c_str()); }},
                      KeyCase{"other_key",
                              [](const std::string& key) {
                                  // The old key has to go first; sealing with it still in place
                                  // would not bring about a different key.
                                  std::remove(key.c_str());
                                  std::string error;
                                  ptz_camera::sealPassword("x", key, error);  // makes a new key
                              }},
                      KeyCase{"open_to_others", [](const std::string& key) { ::chmod(key.c_str(), 0644); }},
                      KeyCase{"short", [](const std::string& key) { std::ofstream(key) << "short"; }},
                      KeyCase{"link",
                              [](const std::string& key) {
                                  // The real key keeps its content and mode under another name,
                                  // and a symbolic link takes its place, so the link itself is
                                  // what causes the refusal.
                                  std::rename(key.c_str(), (key + ".real").c_str());
                                  ::symlink((key + ".real").c_str(), key.c_str());
                              }}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(CameraRecord, KeyOpenToOthersIsRefusedAndNoPasswordIsWrittenInTheClear) {
    std::string error;
    // Sealing something first brings the key into being, so there is a file whose mode can be
    // changed to let the group read it.
    ASSERT_TRUE(ptz_camera::sealPassword("x", keyFile(), error));
    ::chmod(keyFile().c_str(), 0640);
    SettingsManager out;
    full("1").savePTZCamera(out);
    // Losing the password is preferred to storing it readable: the element is written empty, and
    // the log line tells the reason.
    EXPECT_EQ(out.get<std::string>("password"), "");
    EXPECT_TRUE(logged("the password is not saved: "));
    EXPECT_TRUE(logged("open to group or others; refused"));
}

TEST_F(CameraRecord, TwoSaversMakingTheKeyAtOnceBothSeal) {
    // Each round removes the key, so both threads start without one and meet in its creation.
    // Repeating it gives different interleavings a chance to occur.
    for (int round = 0; round < 20; ++round) {
        std::remove(keyFile().c_str());
        std::string sealed[2];
        std::thread other([&] {
            // Each thread has an error text and an array element of its own, so the two share
            // nothing but the key file.
            std::string error;
            sealed[1] = ptz_camera::sealPassword("b", keyFile(), error).value_or("");
        });
        std::string error;
        sealed[0] = ptz_camera::sealPassword("a", keyFile(), error).value_or("");
        // sealed[1] may be read only after the other thread has finished.
        other.join();
        // If one thread replaced the key the other had already used, one of the two values would
        // no longer open. The fallback "?" differs from both passwords, so a value that does not
        // open fails the comparison.
        EXPECT_EQ(ptz_camera::openPassword(sealed[0], keyFile(), error).value_or("?"), "a") << error;
        EXPECT_EQ(ptz_camera::openPassword(sealed[1], keyFile(), error).value_or("?"), "b") << error;
    }
}

TEST_F(CameraRecord, SectorOriginFollowsTheCameraPosition) {
    SettingsManager settings = ptz_test::settingsOf(
        "<Sensors>" +
        camera("a", "1",
               "<FieldOfView><shape>sector</shape><Sector><minAngle>-0.5</minAngle><maxAngle>0.5</maxAngle>"
               "<radius>1</radius></Sector></FieldOfView>") +
        "</Sensors>");
    TransformManager transforms;
    varnello::Pose pose;
    pose.setPosition(10.0f, 0.0f, 0.0f);
    // The frame carries the camera's name; that is how the loader finds the position for the
    // sector.
    transforms.setTransform(L"a", L"world", pose, 0);
    CameraConfigLoader loader;
    ASSERT_TRUE(loader.loadSettings(settings, transforms));
    // The reference points into the loader's own record, so it is used up before the second load
    // below replaces that record.
    const auto& sector = *loader.getCameraConfig("a")->fov;
    // The sector has radius 1 and starts at (10, 0): the point at 10.5 is 0.5 away and inside, the
    // one at 0.5 is 9.5 away and outside.
    EXPECT_TRUE(sector.within(varnello::filter::detection::Point(10.5, 0.0)));
    EXPECT_FALSE(sector.within(varnello::filter::detection::Point(0.5, 0.0)));
    // Without a transform the origin stays at (0, 0), with its error line.
    TransformManager none;
    // The same loader is used again and still reports success, so the camera from the first load
    // does not count as a duplicate.
    ASSERT_TRUE(loader.loadSettings(settings, none));
    EXPECT_TRUE(loader.getCameraConfig("a")->fov->within(varnello::filter::detection::Point(0.5, 0.0)));
    EXPECT_TRUE(logged("CameraConfig::load:a -- ERROR loading transform"));
}

TEST_F(CameraRecord, LoaderLookupsAndTheirLines) {
    CameraConfigLoader loader;
    EXPECT_TRUE(loader.addCameraConfig(full("1")));
    // The name is the key: a second record with the same one is refused with false and a log line.
    EXPECT_FALSE(loader.addCameraConfig(full("1")));
    EXPECT_TRUE(logged("CameraConfigLoader::addCameraConfig:1:10.0.0.1:0"));
    // An unknown name gives a null pointer, so callers have to test the result before using it.
    EXPECT_EQ(loader.getCameraConfig("x"), nullptr);
    EXPECT_TRUE(logged("CameraConfigLoader::getCameraConfig:x:1"));
    EXPECT_FALSE(loader.removeCameraConfig("x"));
    EXPECT_TRUE(loader.removeCameraConfig("1"));
}

TEST_F(CameraRecord, CommandTextsCarryThePlainPasswordButTheirLinesDoNot) {
    CameraConfig cfg = full("7");
    // The whole text is compared, with its closing newline; removing a camera needs its address
    // alone, not its name or password.
    EXPECT_EQ(cfg.jsonRemoveCamera(),
              "{\"group\":\"PTZ\",\"command\":{\"id\":\"RemoveCamera\",\"params\":{\"ip\":\"10.0.0.7\"}}}\n");
    const std::string add = cfg.jsonAddCamera();
    std::istringstream input(add);
    boost::property_tree::ptree tree;
    // Parsing the text back, rather than comparing it, checks the escaping of the password too.
    boost::property_tree::read_json(input, tree);
    EXPECT_EQ(tree.get<std::string>("command.id"), "AddCamera");
    std::vector<std::string> keys;
    for (const auto& key : tree.get_child("command.params.PTZCamera")) {
        keys.push_back(key.first);
    }
    // A property tree keeps its children in the order of the text, so this checks the order of the
    // keys as well as their presence.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"name", "type", "user_name", "password", "ip", "camera_model", "video_url",
                                        "activation_url", "counter_clockwise_rotation", "custom", "control"}));
    EXPECT_EQ(tree.get<std::string>("command.params.PTZCamera.password"), SECRET);
    // The command carries the pose beside the camera, as a transform from the frame with the
    // camera's name to "world".
    EXPECT_EQ(tree.get<std::string>("command.params.Transform.fromFrameName"), "7");
    EXPECT_EQ(tree.get<std::string>("command.params.Transform.toFrameName"), "world");
    EXPECT_EQ(tree.get<std::string>("command.id"), "AddCamera");
    EXPECT_NE(cfg.jsonEditCamera().find("\"EditCamera\""), std::string::npos);
    EXPECT_TRUE(logged("CameraConfig::jsonAddCamera:\n"));
    // The commands have been logged by now, so their lines must have left out the password that
    // the texts themselves contain.
    for (const std::string& line : LogCapture::instance().messages()) {
        EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    }
    // The command text applied to a fresh record gives the camera back.
    CameraConfig back;
    back.loadFromJsonAddCamera(add);
    EXPECT_EQ(back.password, SECRET);
    EXPECT_EQ(back.type.name(), "vapix");
    EXPECT_EQ(back.ip, "10.0.0.7");
}

TEST_F(CameraRecord, JsonConversions) {
    CameraConfig cfg = full("2");
    cfg.custom = R"({"pan_gain":2})";
    const std::string json = cfg.getCameraJson();
    // Unlike the add command, this text has no password key at all.
    EXPECT_EQ(json.find("password"), std::string::npos);
    // The custom data is JSON inside a JSON string, so its quotes are escaped instead of becoming
    // nested keys.
    EXPECT_NE(json.find(R"("custom":"{\"pan_gain\":2}")"), std::string::npos);
    CameraConfig other = cfg;
    varnello::json::JsonClientCameraConfig onlyIp;
    // Just the address is set; the name and password of the target record have to survive, so
    // unset members must not overwrite with blanks.
    onlyIp.config_.ip("10.9.9.9");
    other.fromJsonClientCameraConfig(onlyIp);
    EXPECT_EQ(other.ip, "10.9.9.9");
    EXPECT_EQ(other.name, cfg.name);
    EXPECT_EQ(other.password, cfg.password);
    // Load after save gives the custom text back unchanged.
    varnello::json::JsonClientCameraConfig read;
    // load is given what follows the first colon, without the key that stands before it.
    read.load(json.substr(json.find(':') + 1));
    EXPECT_EQ(read.config_.custom(), cfg.custom);
    CameraConfig unchanged = cfg;
    // The command has no params. The exception has to come before the record changes, which the
    // comparison of the address checks.
    EXPECT_THROW(unchanged.loadFromJsonAddCamera(R"({"command":{"id":"AddCamera"}})"),
                 boost::property_tree::ptree_bad_path);
    EXPECT_EQ(unchanged.ip, cfg.ip);
    boost::property_tree::ptree calibration;
    std::istringstream input(R"({"ip":"10.3.3.3","pose":{"position":[1,2,3],"ypr":[0,0,0]},"name":"z"})");
    boost::property_tree::read_json(input, calibration);
    EXPECT_THROW(unchanged.jsonLoadAddCamera(boost::none), std::invalid_argument);
    EXPECT_THROW(unchanged.jsonLoadAddCameraCalibration(boost::none), std::invalid_argument);
    // A calibration brings a new address and pose, but the name "z" in the same text must not
    // rename the camera.
    unchanged.jsonLoadAddCameraCalibration(calibration);
    EXPECT_EQ(unchanged.ip, "10.3.3.3");
    EXPECT_EQ(unchanged.name, cfg.name);
    EXPECT_FLOAT_EQ(unchanged.pose.position().x(), 1.0f);
}

TEST_F(CameraRecord, TransformElementNamesOtherFrames) {
    SettingsManager settings = ptz_test::settingsOf(
        "<Params>" + camera("a", "1") +
        "<Transform><fromFrameName>b</fromFrameName><toFrameName>map</toFrameName><Position><x>4</x><y>0</y>"
        "<z>0</z></Position><orientationMethod>none</orientationMethod></Transform></Params>");
    // loadAddCamera looks for its elements relative to the current path, so Params has to be
    // entered first.
    settings.pathPush("Params");
    CameraConfig cfg;
    cfg.loadAddCamera(settings);
    EXPECT_EQ(cfg.name, "a");
    // Frame names that do not fit the camera are reported in the log, and loading goes on; the
    // record keeps the name from its own element.
    EXPECT_TRUE(logged("<fromFrameName> 'b is different from camera name:'a'"));
    EXPECT_TRUE(logged("<toFrameName> 'map is different from camera name:'world'"));
    EXPECT_TRUE(logged("CameraConfig::loadAddCamera:a:1"));
    SettingsManager missing = ptz_test::settingsOf("<Params>" + camera("a", "1") + "<Transform/></Params>");
    missing.pathPush("Params");
    CameraConfig partial;
    // The empty Transform element has no frame name to read. The camera still loads, with the
    // default pose and a warning.
    partial.loadAddCamera(missing);
    EXPECT_EQ(partial.name, "a");
    EXPECT_TRUE(
        logged("CameraConfig::loadAddCamera::a:1:No such node (fromFrameName) -- WARNING setting pose to default"));
    // The path is back where the caller had put it, although reading the transform failed halfway.
    EXPECT_EQ(missing.path(), "Settings.Params");
}

}  // namespace
