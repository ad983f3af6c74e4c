// Writes the sample recording: simulated K7 LiDARs looking into the scene's yard from its corners,
// their frames in our sensor encoding written by the project's recorder, beside the settings file
// that configures a server for them and the true paths of the scene's objects.
//
//     varnello-sample-recording --output FOLDER [--lidars 2 (1 to 16)] [--seconds 20] [--rate 10] [--scene seeded]
//                               [--beams 16] [--columns 900]
//
// The scanner has `beams` beams spread evenly from -15 to +15 degrees (one at 0 degrees) and
// `columns` columns a turn.
// FOLDER receives settings.xml, truth.csv (time, object, kind, x, y, yaw per frame time) and the
// recording folder recording/. The scene is the one drawn from a fixed seed ("seeded") or one of
// the scripted scenes by name; either way two runs give the same frames. The program exits 1 with
// a message when a frame could not be recorded, 2 for a bad option (an unknown scene too).

#include <boost/program_options.hpp>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <core/BrokenPipe.h>
#include <data_recorder/RawDataRecorder.h>
#include <settings_manager/SettingsManager.h>
#include <sim/ScriptedScenes.h>
#include <sim/TcpSensorSimulator.h>

namespace {

namespace fs = std::filesystem;
namespace po = boost::program_options;
using varnello::sim::SimSensorSettings;

// 2026-01-01T00:00:00Z: the recording's first frame.
constexpr std::uint64_t START_NS = 1'767'225'600'000'000'000ULL;
constexpr double PI = 3.14159265358979323846;

// The scanner every LiDAR of the sample has.
struct ScannerShape {
    int beams = 16;
    std::uint32_t columns = 900;
};

struct SampleLidar {
    std::string name;
    std::string host;
    varnello::sim::ScannerPose pose;
};

// The most LiDARs a sample has: a place for each below.
constexpr int MAX_LIDARS = 16;

// LiDARs on the corners of the yard, then the middles of its sides, then the quarter points of
// its sides; each turned towards the yard's centre, 2.5 m above the ground, and each with a host
// address of its own (127.0.0.2 on).
std::vector<SampleLidar> sampleLidars(int count, float yardHalfSize) {
    const float corner = yardHalfSize - 4.0F;
    const float half = corner / 2.0F;
    const float places[MAX_LIDARS][2] = {{-corner, -corner}, {corner, corner}, {corner, -corner}, {-corner, corner},
                                         {0, -corner},       {0, corner},      {-corner, 0},      {corner, 0},
                                         {-half, -corner},   {half, corner},   {corner, -half},   {-corner, half},
                                         {half, -corner},    {-half, corner},  {-corner, -half},  {corner, half}};
    std::vector<SampleLidar> lidars;
    for (int i = 0; i < count && i < MAX_LIDARS; ++i) {
        SampleLidar lidar;
        lidar.name = std::string("Lidar") + static_cast<char>('A' + i);
        lidar.host = "127.0.0." + std::to_string(2 + i);
        lidar.pose.x = places[i][0];
        lidar.pose.y = places[i][1];
        lidar.pose.z = 2.5F;
        lidar.pose.yaw = static_cast<float>(std::atan2(-places[i][1], -places[i][0]));
        lidars.push_back(lidar);
    }
    return lidars;
}

// The scene of a name: "seeded" (three people and a vehicle drawn from a fixed seed) or a scripted
// one; std::invalid_argument for any other name.
varnello::sim::SceneSettings sceneOfName(const std::string& name) {
    if (name != "seeded") {
        return varnello::sim::scriptedScene(name);
    }
    varnello::sim::SceneSettings scene;
    scene.seed = 7;
    scene.people = 3;
    scene.vehicles = 1;
    return scene;
}

SimSensorSettings sensorSettings(const SampleLidar& lidar, double rate, const varnello::sim::SceneSettings& scene,
                                 const ScannerShape& shape) {
    SimSensorSettings settings;
    settings.address = lidar.host;
    settings.kind = varnello::client::wire::Kind::K7Cloud;
    settings.scene = scene;
    // By default 16 beams from -15 to +15 degrees, 900 columns a turn (0.4 degrees).
    const double step = shape.beams > 1 ? 30.0 / (shape.beams - 1) : 0.0;
    for (int beam = 0; beam < shape.beams; ++beam) {
        const double degrees = shape.beams > 1 ? -15.0 + step * beam : 0.0;
        settings.scanner.elevations.push_back(static_cast<float>(degrees * PI / 180.0));
    }
    settings.scanner.columns = shape.columns;
    settings.scanner.pose = lidar.pose;
    settings.scanner.rate = rate;
    return settings;
}

std::string transformXml(const std::string& from, const varnello::sim::ScannerPose& pose) {
    std::ostringstream xml;
    xml << "    <Transform>\n"
        << "      <fromFrameName>" << from << "</fromFrameName>\n"
        << "      <toFrameName>world</toFrameName>\n"
        << "      <Position><x>" << pose.x << "</x><y>" << pose.y << "</y><z>" << pose.z << "</z></Position>\n"
        << "      <orientationMethod>EulerYPR</orientationMethod>\n"
        << "      <EulerYPR><yaw>" << pose.yaw << "</yaw><pitch>0</pitch><roll>0</roll><units>radians</units>"
        << "</EulerYPR>\n"
        << "    </Transform>\n";
    return xml.str();
}

// The background model's reach, metres: every return beyond it counts as background, so it covers
// the yard's diagonal seen from a corner. Its angular bins are a little narrower than the
// scanner's columns (1000 bins for 900 columns a turn): no two columns share a bin (a bin one
// column hits and another sees through never learns), and the model of each LiDAR stays small at
// that reach.
constexpr double BACKGROUND_REACH = 90.0;
std::uint32_t backgroundAngularBins(std::uint32_t columns) { return (columns * 10 + 8) / 9; }
// The cells the returns of one object join in, metres. Across the yard a person is a few returns
// 0.2 m to 0.5 m apart: finer cells would break every object into single returns. A LiDAR alone
// sees a vehicle from one side, its faces often at a grazing angle, where the returns lie further
// apart: at 0.5 m such a face breaks into pieces, each a trackable of its own that the complex
// association then feeds with a share of the vehicle for good. Several LiDARs see it whole, and
// cells larger than 0.5 m would join a group walking shoulder to shoulder into one vehicle.
double clusterCellSize(std::size_t lidars) { return lidars == 1 ? 0.7 : 0.5; }
// Trackables are dropped once they miss more stretches of frames than this: the filter's defaults
// keep every trackable for ever. 1 keeps a trackable through one gap (a person far off or hidden
// for a frame or two keeps its identifier); a trackable that is no longer seen counts one stretch
// only, so the growing uncertainty of its predicted position is what lets it go.
constexpr int MAX_MISSED_MEASUREMENTS = 1;
// Metres: a trackable whose position's standard deviation grows beyond this while it goes unseen
// is dropped (a measured one stays near 0.17 m); about half a second unseen at walking pace.
constexpr double MAX_POSITION_STD_DEV = 0.6;
// The complex association splits a cluster that covers the trackables of several people (two
// passing each other, a group walking together) between them, where the simple one gives it to
// one of them and starts a new trackable when they part.
constexpr const char* DATA_ASSOCIATION = "complex";
// The fused group's clusters are split where their returns spread like several objects side by
// side (the splitter's own spreads), so that a group walking shoulder to shoulder, which several
// LiDARs see as one cluster from all sides, becomes its people again. Only clusters the cluster
// classifier left unclassified are split. A LiDAR alone splits its own clusters too: it sees such
// a group as one cluster from its first frames, whose trackable would otherwise keep the people
// together until they part (group-splitting alone, 60 s: 0.714 -> 0.876); fused set-ups leave
// their LiDARs' clusters to the group's split (the splitter's default), which keeps their cost.
constexpr bool SPLIT_GROUP_CLUSTERS = true;
bool splitEachLidarsClusters(std::size_t lidars) { return lidars == 1; }
// A fused group's vehicle box shrinks towards a smaller measured box by this fraction per update
// (it grows by the updater's default 0.2). The updater's own default, 0, never shrinks it: a box
// that grew once, as when a person walking beside the vehicle was taken into its measurement, kept
// that length for good, and the box centre, placed from the corner the tracker follows, stood half
// the excess (about 2.7 m) from the vehicle for the rest of the run (the sample's vehicle, 60 s
// stepped, MOTA 0.475 / -0.312 / -0.359 at 1 / 2 / 4 LiDARs -> 0.744 / 0.710 / 0.673). Several
// LiDARs measure the vehicle whole. A LiDAR alone keeps the default: it sees one or two faces,
// from behind only the rear one, which lies across the vehicle and measures nothing along it, so
// a shrinking box followed each such view (4.3 m to 1.8 m long in four frames of the turn) and the
// vehicle's own returns off its front, outside the box, started trackables of their own. Alone,
// 60 s stepped, without the shrink: vehicle-turning's false trackables 12 -> 11 (its vehicle's MOTA
// 0.825 -> 0.837); the sample's 4 -> 1 (false person frames 47 -> 13), at the cost of its vehicle's
// MOTA 0.910 -> 0.892, whose box keeps the most it once measured (up to 6.4 m of a 4.5 m vehicle).
double shrinkingVehicleSensitivity(std::size_t lidars) { return lidars == 1 ? 0.0 : 0.2; }

// The server's settings for the sample: the LiDARs, their transforms to the world (and that of the
// fused trackables), a background model reaching across the yard, trackable fusion of all LiDARs,
// and the publishers of the clients' streams.
std::string settingsXml(const std::vector<SampleLidar>& lidars, const ScannerShape& shape) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings>\n  <Sensors>\n";
    for (const SampleLidar& lidar : lidars) {
        xml << "    <Lidar><name>" << lidar.name << "</name><host>" << lidar.host << "</host><port>4141</port>"
            << "</Lidar>\n";
    }
    xml << "  </Sensors>\n  <Transforms>\n";
    for (const SampleLidar& lidar : lidars) {
        xml << transformXml(lidar.name, lidar.pose);
    }
    xml << transformXml("multi", varnello::sim::ScannerPose{0, 0, 0, 0}) << "  </Transforms>\n"
        << "  <StaticCloudPipeline>\n    <BackgroundFilter>\n"
        << "      <numAngularBins>" << backgroundAngularBins(shape.columns) << "</numAngularBins>\n"
        << "      <distanceBinLength>1</distanceBinLength>\n"
        << "      <maxBinDistance>" << BACKGROUND_REACH << "</maxBinDistance>\n"
        << "    </BackgroundFilter>\n  </StaticCloudPipeline>\n"
        << "  <ClusterPipeline>\n    <CCClusterer><cellSize>" << clusterCellSize(lidars.size())
        << "</cellSize></CCClusterer>\n"
        << "    <ClusterSplitter><enable>" << std::boolalpha << SPLIT_GROUP_CLUSTERS
        << "</enable><onlySplitPersonClass>true</onlySplitPersonClass><onlySplitMultLidar>"
        << !splitEachLidarsClusters(lidars.size()) << "</onlySplitMultLidar></ClusterSplitter>\n"
        << "  </ClusterPipeline>\n"
        << "  <TrackerPipeline>\n    <TrackableFilter><maxMissedMeasCount>" << MAX_MISSED_MEASUREMENTS
        << "</maxMissedMeasCount><maxPositionStdDev>" << MAX_POSITION_STD_DEV
        << "</maxPositionStdDev></TrackableFilter>\n"
        << "    <DataAssociation><dataAssociationType>" << DATA_ASSOCIATION
        << "</dataAssociationType></DataAssociation>\n"
        << "    <TrackableDimensionsUpdater><shrinkingVehicleSensitivity>" << shrinkingVehicleSensitivity(lidars.size())
        << "</shrinkingVehicleSensitivity></TrackableDimensionsUpdater>\n"
        << "  </TrackerPipeline>\n"
        << "  <MultiCloudPipeline><enabled>false</enabled></MultiCloudPipeline>\n"
        << "  <MultiLidarPipeline>\n    <name>multi</name>\n";
    for (const SampleLidar& lidar : lidars) {
        xml << "    <Lidar><name>" << lidar.name << "</name></Lidar>\n";
    }
    xml << "  </MultiLidarPipeline>\n"
        << "  <TCPPublishers>\n"
        << "    <frequency>10</frequency>\n"
        << "    <Publisher><Name>DOVRIN_OBJECT_LIST</Name><Format>ndjson</Format><Port>17161</Port></Publisher>\n"
        << "    <Publisher><Name>CONFIGURATION_CLIENT_DATA</Name><Port>17175</Port></Publisher>\n"
        << "    <Publisher><Name>MONITOR_CLIENT_DATA</Name><Port>17176</Port></Publisher>\n"
        << "  </TCPPublishers>\n"
        << "</Settings>\n";
    return xml.str();
}

void writeTruth(const fs::path& file, const SimSensorSettings& settings, std::size_t frames) {
    const varnello::sim::Scene scene(settings.scene);
    std::ofstream out(file);
    out << "time_ns,object,kind,x,y,yaw\n";
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / settings.scanner.rate;
        for (const auto& object : scene.objectsAt(t)) {
            out << START_NS + static_cast<std::uint64_t>(std::llround(t * 1e9)) << "," << object.id << ","
                << (object.kind == varnello::sim::ObjectPosition::Kind::Person ? "person" : "vehicle") << ","
                << object.x << "," << object.y << "," << object.yaw << "\n";
        }
    }
}

int record(const fs::path& output, int lidarCount, double seconds, double rate,
           const varnello::sim::SceneSettings& scene, const ScannerShape& shape) {
    const std::vector<SampleLidar> lidars = sampleLidars(lidarCount, varnello::sim::SceneSettings{}.yardHalfSize);
    fs::create_directories(output);
    const fs::path settingsFile = output / "settings.xml";
    std::ofstream(settingsFile) << settingsXml(lidars, shape);
    auto settings = std::make_shared<varnello::SettingsManager>();
    if (!settings->loadXML(settingsFile.string())) {
        std::cerr << "cannot read back " << settingsFile << "\n";
        return 1;
    }

    const auto frameCount = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<std::vector<varnello::sim::TimedFrame>> frames;
    for (std::size_t i = 0; i < lidars.size(); ++i) {
        // The LiDARs turn out of step: each starts its frames a share of the period later, and
        // sees the scene that much later too.
        const auto offset =
            static_cast<std::uint64_t>(1e9 / rate * static_cast<double>(i) / static_cast<double>(lidars.size()));
        frames.push_back(varnello::sim::makeFrames(sensorSettings(lidars[i], rate, scene, shape), frameCount,
                                                   START_NS + offset, static_cast<double>(offset) * 1e-9));
    }
    writeTruth(output / "truth.csv", sensorSettings(lidars[0], rate, scene, shape), frameCount);

    fs::remove_all(output / "recording");
    std::atomic<int> dropped{0};
    {
        using varnello::data_recorder::RawDataRecorder;
        RawDataRecorder recorder(varnello::data_recorder::GZIP, 1, L"", false, RawDataRecorder::CONTINUOUS);
        // The whole recording may wait in the writers' queues: nothing is dropped for being late.
        recorder.setBufferTime(std::chrono::seconds(static_cast<long>(seconds) + 60));
        const auto overflow = recorder.connectOverflow([&dropped](const std::wstring&) { ++dropped; });
        for (const SampleLidar& lidar : lidars) {
            recorder.setType(std::wstring(lidar.name.begin(), lidar.name.end()),
                             varnello::data_recorder::SENSOR_TYPE_1);
        }
        recorder.setPath((output / "recording").string());
        recorder.startLogging();  // makes the folder, into which the settings are then copied
        recorder.writeSettings(settings);
        for (std::size_t f = 0; f < frameCount; ++f) {
            for (std::size_t i = 0; i < lidars.size(); ++i) {
                const auto& frame = frames[i][f];
                if (!recorder.log(lidars[i].name, std::vector<char>(frame.frame.begin(), frame.frame.end()),
                                  std::chrono::nanoseconds(frame.timestampNs))) {
                    ++dropped;
                }
            }
        }
        recorder.stopLogging(false);
    }
    if (dropped != 0) {
        std::cerr << dropped << " frames could not be recorded\n";
        return 1;
    }
    std::cout << "Sample recording of " << lidars.size() << " LiDARs, " << frameCount << " frames each, in "
              << output.string() << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: a client that closes its end fails that write, never the simulator.
    varnello::ignoreBrokenPipe();
    po::options_description options("Options");
    options.add_options()("help,h", "this text")("output", po::value<std::string>()->required(), "output folder")(
        "lidars", po::value<int>()->default_value(2),
        "number of LiDARs, 1 to 16")("seconds", po::value<double>()->default_value(20.0), "length of the recording")(
        "rate", po::value<double>()->default_value(10.0), "frames per second of each LiDAR")(
        "scene", po::value<std::string>()->default_value("seeded"),
        "the scene: seeded, people-walking, two-crossing, group-splitting or vehicle-turning")(
        "beams", po::value<int>()->default_value(16), "beams of each LiDAR's scanner, 1 to 128")(
        "columns", po::value<int>()->default_value(900), "columns a turn of each LiDAR's scanner, 16 to 4096");
    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, options), values);
        if (values.count("help") != 0) {
            std::cout << options << "\n";
            return 0;
        }
        po::notify(values);
    } catch (const po::error& e) {
        std::cerr << e.what() << "\n" << options << "\n";
        return 2;
    }
    const int lidars = values["lidars"].as<int>();
    const double seconds = values["seconds"].as<double>();
    const double rate = values["rate"].as<double>();
    const int beams = values["beams"].as<int>();
    const int columns = values["columns"].as<int>();
    if (lidars < 1 || lidars > MAX_LIDARS || !(seconds > 0 && seconds <= 600) || !(rate > 0 && rate <= 50) ||
        beams < 1 || beams > 128 || columns < 16 || columns > 4096) {
        std::cerr << "lidars must be 1 to " << MAX_LIDARS
                  << ", seconds in (0, 600], rate in (0, 50], beams 1 to 128, columns 16 to 4096\n";
        return 2;
    }
    varnello::sim::SceneSettings scene;
    try {
        scene = sceneOfName(values["scene"].as<std::string>());
    } catch (const std::invalid_argument& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    try {
        return record(values["output"].as<std::string>(), lidars, seconds, rate, scene,
                      ScannerShape{beams, static_cast<std::uint32_t>(columns)});
    } catch (const std::exception& e) {
        std::cerr << "sample recording failed: " << e.what() << "\n";
        return 1;
    }
}
