#include "EndToEndHarness.h"
#include "EndToEndCollector.h"
#include "testing/TreePath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <clock/SimulationClock.h>
#include <core/Pose.h>
#include <core/State.h>
#include <core/TransformManager.h>
#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <background_filter/ProbabilisticBackgroundModel.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin_application/orchestration/PipelineWiringSettings.h>
#include <sensor_manager/SensorPipelineK7Settings.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>
#include <ytl/ScopedConnection.h>

#ifndef VARNELLO_SAMPLE_RECORDING_PROGRAM
#error "VARNELLO_SAMPLE_RECORDING_PROGRAM must name the recording program"
#endif

namespace varnello::bench::e2e {

namespace fs = std::filesystem;
using pellin::modules::ManagedTrackablePipeline;
using pellin::modules::PipelineManager;
using pellin::modules::PipelineWiringSettings;
using pellin::modules::RawDataPipeline;
using pellin::modules::readPipelineWiringSettings;
using pellin::modules::StaticCloudPipeline;
using pellin::modules::StitchedTrackableMap;

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

double secondsBetween(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

// Each publisher of the settings moves to a free loopback port; the NDJSON one is returned.
std::string withFreePorts(const std::string& settings, int& ndjsonPort) {
    static const std::regex publisher("<Publisher>([\\s\\S]*?)</Publisher>");
    static const std::regex port("<Port>[0-9]+</Port>");
    std::string out;
    auto last = settings.cbegin();
    for (std::sregex_iterator it(settings.begin(), settings.end(), publisher), end; it != end; ++it) {
        const int free = freeLoopbackPort();
        std::string block = std::regex_replace(it->str(), port, "<Port>" + std::to_string(free) + "</Port>");
        if (block.find("<Format>ndjson</Format>") != std::string::npos) {
            ndjsonPort = free;
        }
        out.append(last, settings.cbegin() + it->position());
        out += block;
        last = settings.cbegin() + it->position() + it->length();
    }
    out.append(last, settings.cend());
    return out;
}

// The sensors' stamps are kept as recorded (see RunOptions::stepped).
std::string withRecordedStamps(const std::string& settings) {
    static const std::string sensors = "<Sensors>";
    const std::size_t at = settings.find(sensors);
    if (at == std::string::npos) {
        return settings;
    }
    std::string out = settings;
    out.insert(at + sensors.size(), "<synchronizeTimestamps>false</synchronizeTimestamps>");
    return out;
}

// A stepped run's clock runs at the player's least factor: no paced loop looks at it again by
// itself.
float replayFactorOf(const RunOptions& options) { return options.stepped ? 0.001f : options.replayFactor; }

std::uint64_t timestampField(const std::string& line) {
    static const std::string key = "\"timestamp\":\"";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    return std::strtoull(line.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

std::vector<OutputTrackable> plainTrackables(const StitchedTrackableMap& map) {
    std::vector<OutputTrackable> out;
    out.reserve(map.size());
    for (const auto& row : map) {
        const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row.second);
        const auto& classes = static_cast<const pellin::Classification&>(row.second);
        const auto& count = static_cast<const pellin::MeasCount&>(row.second);
        OutputTrackable t;
        t.id = row.first.value();
        t.measured = count.measuredCount;
        t.missed = count.missedCount;
        t.points = static_cast<const varnello::modules::TrackablePoints<frames::World>&>(row.second).size();
        if (state.dimensions) {
            t.length = state.dimensions->length;
            t.width = state.dimensions->width;
        }
        if (state.heading) {
            t.heading = state.heading->mean;
        }
        if (state.position) {
            t.x = state.position->mean.x();
            t.y = state.position->mean.y();
            t.z = state.position->mean.z();
            const Eigen::Vector2f centre = state.centroid2D();
            t.centreX = centre.x();
            t.centreY = centre.y();
        }
        t.classFlags = classes.to_ulong();
        t.person = classes.is(pellin::Classification::person);
        t.vehicle = classes.is(pellin::Classification::vehicle);
        out.push_back(t);
    }
    return out;
}

namespace {

// The replay's end stops the chain (the manager stops it when the recording is complete) while it
// still holds a LiDAR's last frames: in the front end's queue and stages, or tracked and waiting
// for the next tick. Up to this many of a LiDAR's last frames after its newest that reached an
// output map are counted as in flight, not lost.
constexpr std::size_t IN_FLIGHT_AT_END = 3;

// What one LiDAR's frames came to, before the per-output replacement is counted.
struct LidarFrames {
    std::size_t parsed = 0;
    std::size_t beforeFirstForeground = 0;
    bool sawForeground = false;
    std::size_t notForeground = 0;
    std::size_t foregroundUntracked = 0;
    // Tracked frames no output map covered, and the newest stamp among them and among the covered.
    std::size_t trackedUncovered = 0;
    std::uint64_t newestUncovered = 0;
    std::size_t uncoveredBeforeCovered = 0;
    std::uint64_t newestCovered = 0;
};

}  // namespace

FrameCounts countFrames(const EndToEndRun& run, const Recording& recording) {
    return countFrames(run.frames(), recording.lidarNames(), recording.framesPerLidar());
}

FrameCounts countFrames(const std::vector<FrameRecord>& frames, const std::vector<std::string>& lidarNames,
                        std::size_t framesPerLidar) {
    FrameCounts counts;
    std::map<std::string, LidarFrames> lidars;
    for (const std::string& name : lidarNames) {
        lidars[name];
    }
    // Per LiDAR, the place among its frames of the newest one an output map took.
    std::map<std::string, std::size_t> place;
    std::map<std::string, std::size_t> lastReached;
    for (const FrameRecord& frame : frames) {
        const std::size_t k = place[frame.lidar]++;
        if (frame.output >= 0) {
            lastReached[frame.lidar] = k;
        }
    }
    place.clear();
    // Per LiDAR and output map, the newest stamp it covered and how many frames it covered.
    std::map<std::pair<std::string, int>, std::size_t> coveredPerOutput;
    for (const FrameRecord& frame : frames) {
        LidarFrames& l = lidars[frame.lidar];
        ++l.parsed;
        const std::size_t k = place[frame.lidar]++;
        const auto reached = lastReached.find(frame.lidar);
        if (frame.output < 0 && reached != lastReached.end() && k > reached->second &&
            k + IN_FLIGHT_AT_END >= framesPerLidar) {
            ++counts.atEnd;
            continue;
        }
        if (frame.foreground) {
            l.sawForeground = true;
        } else {
            ++l.notForeground;
            l.beforeFirstForeground += l.sawForeground ? 0 : 1;
        }
        if (frame.foreground && frame.tracked == SteadyTime{}) {
            ++l.foregroundUntracked;
        } else if (frame.tracked != SteadyTime{} && frame.output < 0) {
            ++l.trackedUncovered;
        } else if (frame.output >= 0) {
            ++coveredPerOutput[{frame.lidar, frame.output}];
            l.newestCovered = std::max(l.newestCovered, frame.stamp);
        }
    }
    for (const FrameRecord& frame : frames) {
        LidarFrames& l = lidars[frame.lidar];
        if (frame.tracked != SteadyTime{} && frame.output < 0 && frame.stamp < l.newestCovered) {
            ++l.uncoveredBeforeCovered;
        }
    }
    for (const auto& [key, covered] : coveredPerOutput) {
        (void)key;
        ++counts.reached;
        counts.replaced += covered - 1;
    }
    const std::size_t warmUp = static_cast<std::size_t>(ProbabilisticBackgroundModel::WARM_UP_FRAMES);
    for (const auto& [name, l] : lidars) {
        (void)name;
        counts.sent += framesPerLidar;
        counts.beforeParser += framesPerLidar > l.parsed ? framesPerLidar - l.parsed : 0;
        const std::size_t learnt = l.sawForeground ? std::min(l.beforeFirstForeground, warmUp) : 0;
        counts.learnt += learnt;
        counts.inFrontEnd += l.notForeground - learnt;
        counts.inFrontEndAtStart += l.sawForeground ? l.beforeFirstForeground - learnt : 0;
        counts.inTracker += l.foregroundUntracked;
        counts.replaced += l.uncoveredBeforeCovered;
        counts.uncovered += l.trackedUncovered - l.uncoveredBeforeCovered;
    }
    counts.dropped = counts.beforeParser + counts.inFrontEnd + counts.inTracker + counts.replaced + counts.uncovered;
    return counts;
}

std::string noOutputCause(const FrameCounts& counts, std::size_t pointsPerCloud) {
    if (counts.reached > 0) {
        return {};
    }
    const std::size_t limit = static_cast<std::size_t>(modules::SensorPipelineK7Settings::MAXIMUM_CLOUD_SIZE);
    std::ostringstream text;
    text << "no frame of " << counts.sent << " reached an output map: ";
    if (counts.beforeParser == counts.sent && pointsPerCloud > limit) {
        text << "the sensor pipeline refuses every cloud above " << limit << " points, and this scanner's have "
             << pointsPerCloud;
    } else if (counts.beforeParser == counts.sent) {
        text << "the parser made no cloud of any frame";
    } else if (counts.inTracker + counts.replaced + counts.uncovered == 0) {
        text << "no cloud left the front end for the tracking chain (" << counts.learnt << " learnt, "
             << counts.inFrontEnd << " lost there)";
    } else if (counts.replaced + counts.uncovered == 0) {
        text << "the tracking chains made no tracker map";
    } else {
        text << "no output map carried a tracker map";
    }
    return text.str();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[index];
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t heapBytesInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::uint64_t>(info.uordblks) + static_cast<std::uint64_t>(info.hblkhd);
}

// ---- Recording ------------------------------------------------------------------------------

Recording::Recording(const RecordingOptions& options) : options_(options) {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("varnello_e2e_" + std::to_string(random()));
    fs::create_directories(folder_);
    std::string command = quoted(varnello::test_support::treePath(VARNELLO_SAMPLE_RECORDING_PROGRAM)) + " --output " +
                          quoted(folder_.string()) + " --lidars " + std::to_string(options.lidars) + " --seconds " +
                          std::to_string(options.seconds) + " --rate " + std::to_string(options.rate);
    for (const std::string& argument : options.extraArguments) {
        command += " " + quoted(argument);
    }
    const std::string log = (folder_ / "recording.log").string();
    if (std::system((command + " > " + quoted(log) + " 2>&1").c_str()) != 0) {
        const std::string output = readText(log);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw std::runtime_error("the recording failed: " + command + "\n" + output);
    }
}

Recording::~Recording() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> Recording::lidarNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < options_.lidars; ++i) {
        names.push_back(std::string("Lidar") + static_cast<char>('A' + i));
    }
    return names;
}

std::size_t Recording::framesPerLidar() const {
    return static_cast<std::size_t>(std::llround(options_.seconds * options_.rate));
}

// ---- the observation slots' state ---------------------------------------------------------

// ---- the chain without the manager ---------------------------------------------------------

// What the manager builds of the chain, connected as it connects it: the raw data pipeline, per
// LiDAR a front end feeding its tracking chain, the fused group from two LiDARs on.
struct EndToEndRun::BareChain {
    std::shared_ptr<SettingsManager> settings = std::make_shared<SettingsManager>();
    TransformManager transforms;
    std::unique_ptr<RawDataPipeline> raw;
    std::shared_ptr<ManagedTrackablePipeline> trackables;
    std::map<std::string, std::shared_ptr<StaticCloudPipeline>> frontEnds;
    ytl::ScopedConnections wiring;

    ~BareChain() {
        if (raw) {
            raw->stop();
        }
        wiring.disconnectAll();
        for (const auto& entry : frontEnds) {
            entry.second->stop();
        }
        if (trackables) {
            trackables->stop();
        }
    }

    Pose worldPose(const std::string& frame) const {
        Pose pose;
        if (transforms.getTransform(fromUtf8(frame), L"world", pose) != 0) {
            throw std::runtime_error("no transform from " + frame + " to world");
        }
        return pose;
    }

    // The settings file, loaded; throws std::runtime_error with the reason.
    void build(const std::string& settingsFile, const std::string& recordingFolder, float factor, bool paused) {
        if (!settings->loadXML(settingsFile)) {
            throw std::runtime_error("cannot read " + settingsFile);
        }
        transforms.loadTransforms(*settings);
        const PipelineWiringSettings wiring =
            readPipelineWiringSettings(*settings, LoggingManager::getInstance().getLogger("BareChain"));
        raw = std::make_unique<RawDataPipeline>(RawDataPipeline::REPLAY, settings);
        raw->setReplayParams(recordingFolder, 0.0f, factor, paused, false);
        raw->configureModules();
        std::shared_ptr<ManagedTrackablePipeline::Scheduler> scheduler;
        if (wiring.makeClassifierScheduler) {
            scheduler = std::make_shared<ManagedTrackablePipeline::Scheduler>();
        }
        trackables = std::make_shared<ManagedTrackablePipeline>(*settings, scheduler, raw->getClock(), nullptr);
        const std::vector<std::string> lidars = raw->getSensorNames(PipelineManager::SensorType::Lidar);
        for (const std::string& name : lidars) {
            addLidar(name, wiring.hasStaticCloudPipeline, lidars.size() > 1);
        }
        if (lidars.size() > 1) {
            const std::vector<std::string> members =
                wiring.multiLidarMembers.empty() ? lidars : wiring.multiLidarMembers;
            trackables->addMultiLidar(wiring.multiLidarName, members, worldPose(wiring.multiLidarName));
        }
    }

    void addLidar(const std::string& name, bool hasSection, bool member) {
        std::shared_ptr<StaticCloudPipeline> frontEnd;
        if (hasSection) {
            const utils::SettingsPathManager section(*settings, "StaticCloudPipeline");
            frontEnd = std::make_shared<StaticCloudPipeline>(*settings, name);
        } else {
            frontEnd = std::make_shared<StaticCloudPipeline>();
        }
        const Pose pose = worldPose(name);
        frontEnd->setLidarToWorldTransform(poseToAffine3f(pose));
        frontEnds[name] = frontEnd;
        trackables->addSingleLidar(name, pose, member);
        const auto cluster = trackables->modules(name).clusterPipeline;
        wiring += frontEnd->connectForegroundCloud(
            [cluster, slot = cluster->getSlot()](StaticCloudPipeline::Cloud cloud) { slot(std::move(cloud)); });
        wiring += raw->getSensorParser()->connectK7(
            name, [frontEnd](varnello::modules::SensorParser::K7Cloud cloud) { frontEnd->slot(std::move(cloud)); });
    }
};

namespace {

// The chain's parts the slots observe.
struct ObservedChain {
    RawDataPipeline& raw;
    std::vector<std::string> lidars;
    std::map<std::string, std::shared_ptr<StaticCloudPipeline>>& frontEnds;
    ManagedTrackablePipeline& trackables;
    std::string outputChain;
};

// Connects the collector's slots; throws what the chain's lookups throw. `frontEndDone` also
// observes the front ends' raw clouds (which makes them copy each cloud once).
void observe(EndToEndRun::Collector& c, const ObservedChain& chain, bool frontEndDone) {
    const std::shared_ptr<varnello::modules::SensorParser> parser = chain.raw.getSensorParser();
    for (const std::string& name : chain.lidars) {
        c.sources[name] = std::make_unique<EndToEndRun::Collector::Source>();
        c.frontEnds.push_back(chain.frontEnds.at(name));
    }
    for (const std::string& name : chain.lidars) {
        c.connections += parser->connectK7(name, [&c, name](varnello::modules::SensorParser::K7Cloud cloud) {
            c.parsed(name, static_cast<const ytl::TimeStamp&>(cloud).value);
        });
        c.connections += chain.frontEnds.at(name)->connectForegroundCloud([&c, name](StaticCloudPipeline::Cloud cloud) {
            c.foreground(name, static_cast<const ytl::TimeStamp&>(cloud).value);
        });
        if (frontEndDone) {
            c.connections += chain.frontEnds.at(name)->connectRawCloud(
                [&c, name](const StaticCloudPipeline::RawCloud&) { c.frontEndDone(name); });
        }
        const auto tracker = chain.trackables.modules(name).trackerPipeline;
        if (c.keepTrackerMaps) {
            c.connections += tracker->connectDeletions(
                [&c, name](const std::vector<pellin::TrackableID>& ids) { c.dropped(name, ids); });
        }
        c.connections +=
            tracker->connectTrackables([&c, name](const StitchedTrackableMap& map) { c.tracked(name, map); });
    }
    const auto& output = chain.trackables.modules(chain.outputChain);
    c.fused = output.multiLidarPipeline != nullptr;
    c.merge = output.multiLidarPipeline;
    if (c.fused) {
        c.connections += output.multiLidarPipeline->connectMerged(
            [&c](const ManagedTrackablePipeline::MultiLidarPipelineType::Merged& merge) { c.merged(merge); });
    }
    const auto filter = output.outputFilter;
    c.connections += filter->connectDeletions([&c](const std::vector<pellin::TrackableID>&) { c.filterExit(); });
    c.connections += filter->connectFilteredTrackableMap([&c](StitchedTrackableMap map) { c.output(map); });
    chain.raw.setReplayPacketObserver([&c](const std::string& name) { c.packetIn(name); });
}

}  // namespace

// ---- EndToEndRun ----------------------------------------------------------------------------

EndToEndRun::EndToEndRun(const Recording& recording, RunOptions options)
    : recording_(recording), options_(options),
      collector_(std::make_shared<Collector>(options.keepMaps, options.keepTrackerMaps)) {
    if (options_.withoutManager) {
        options_.client = false;  // no publishers
    }
}

EndToEndRun::~EndToEndRun() {
    // The slots go before the chain's modules, and the packet observer with them.
    stopChain();
    collector_->connections.disconnectAll();
    if (manager_) {
        if (auto& raw = manager_->getRawDataPipeline()) {
            raw->setReplayPacketObserver(nullptr);
        }
    } else if (bare_ && bare_->raw) {
        bare_->raw->setReplayPacketObserver(nullptr);
    }
    manager_.reset();
    bare_.reset();
}

bool EndToEndRun::initialize() {
    std::string text = readText(recording_.settingsFile());
    if (text.empty()) {
        error_ = "cannot read " + recording_.settingsFile();
        return false;
    }
    text = withFreePorts(text, ndjsonPort_);
    if (options_.stepped) {
        text = withRecordedStamps(text);
    }
    settingsPath_ = (recording_.folder() / ("settings-" + std::to_string(ndjsonPort_) + ".xml")).string();
    std::ofstream(settingsPath_) << text;
    try {
        return options_.withoutManager ? initializeWithoutManager() : initializeWithManager();
    } catch (const std::exception& e) {
        error_ = std::string("cannot build or observe the chain: ") + e.what();
        return false;
    }
}

bool EndToEndRun::initializeWithManager() {
    // The publishers serve plain streams.
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    manager_ = std::make_unique<PipelineManager>(std::make_shared<SettingsManager>());
    const auto start = std::chrono::steady_clock::now();
    const bool built =
        manager_->initialize(RawDataPipeline::REPLAY, settingsPath_, recording_.recordingFolder(), "", 0.0f,
                             replayFactorOf(options_), options_.stepped, false, 0, "", false, false, true);
    initializeTime_ = std::chrono::steady_clock::now() - start;
    if (!built) {
        error_ = "initialize failed: " + manager_->getLastError();
        return false;
    }
    const std::vector<std::string> lidars = manager_->getSensorNames(PipelineManager::SensorType::Lidar);
    if (!manager_->getRawDataPipeline() || lidars.empty()) {
        error_ = "no raw data pipeline or no LiDAR";
        return false;
    }
    outputChain_ = lidars.size() == 1
                       ? lidars.front()
                       : manager_->getSettingsManager().get<std::string>("MultiLidarPipeline.name", "multi");
    observe(*collector_,
            {*manager_->getRawDataPipeline(), lidars, manager_->getCloudPipelines(), manager_->getTrackablePipeline(),
             outputChain_},
            options_.stepped);
    Collector& c = *collector_;
    c.connections += manager_->connectComplete([&c] { c.markComplete(); });
    return true;
}

bool EndToEndRun::initializeWithoutManager() {
    bare_ = std::make_unique<BareChain>();
    const auto start = std::chrono::steady_clock::now();
    bare_->build(settingsPath_, recording_.recordingFolder(), replayFactorOf(options_), options_.stepped);
    initializeTime_ = std::chrono::steady_clock::now() - start;
    const std::vector<std::string> lidars = bare_->raw->getSensorNames(PipelineManager::SensorType::Lidar);
    outputChain_ =
        lidars.size() == 1 ? lidars.front() : bare_->settings->get<std::string>("MultiLidarPipeline.name", "multi");
    observe(*collector_, {*bare_->raw, lidars, bare_->frontEnds, *bare_->trackables, outputChain_}, options_.stepped);
    Collector& c = *collector_;
    c.connections += bare_->raw->connectComplete([&c] { c.markComplete(); });
    return true;
}

bool EndToEndRun::startChain() {
    if (manager_) {
        if (!manager_->start(true)) {
            error_ = "start failed: " + manager_->getLastError();
            return false;
        }
        return true;
    }
    try {
        bare_->raw->start();
    } catch (const std::exception& e) {
        error_ = std::string("start failed: ") + e.what();
        return false;
    }
    return true;
}

void EndToEndRun::stopChain() {
    if (manager_) {
        manager_->stop(true);
    } else if (bare_ && bare_->raw) {
        bare_->raw->stop();
    }
}

namespace {

// Reads the NDJSON stream until told to stop; each complete line with its read time.
class LineClient {
public:
    LineClient(int port, bool keepText) : keepText_(keepText) {
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                fd_ = fd;
            } else {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (fd_ >= 0) {
            timeval timeout{0, 100000};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            thread_ = std::thread([this] { read(); });
        }
    }
    ~LineClient() { stop(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    std::vector<ClientLine> stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        return std::move(lines_);
    }

private:
    void read() {
        std::string pending;
        char buffer[65536];
        while (!stopping_) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0) {
                return;
            }
            if (n < 0) {
                continue;  // the timeout: look at the flag again
            }
            const SteadyTime now = std::chrono::steady_clock::now();
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t begin = 0;
            for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
                ClientLine line;
                line.read = now;
                const std::string text = pending.substr(begin, end - begin);
                line.timestampMs = timestampField(text);
                if (keepText_) {
                    line.text = text;
                }
                lines_.push_back(std::move(line));
            }
            pending.erase(0, begin);
        }
    }

    const bool keepText_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::vector<ClientLine> lines_;
    std::thread thread_;
};

// Samples the process twice a second until stopped.
class Sampler {
public:
    Sampler(SteadyTime start, double cpuStart, bool heap) {
        thread_ = std::thread([this, start, cpuStart, heap] {
            std::unique_lock<std::mutex> lock(mutex_);
            do {
                samples_.push_back({secondsBetween(start, std::chrono::steady_clock::now()),
                                    processCpuSeconds() - cpuStart, residentBytes(), heap ? heapBytesInUse() : 0});
            } while (!changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stopping_; }));
        });
    }
    ~Sampler() { stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    std::vector<ResourceSample> stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return std::move(samples_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<ResourceSample> samples_;
    std::thread thread_;
};

}  // namespace

namespace {

// Looks at `done` every 100 us until it holds; false once `timeout` has passed first.
template <class Done>
bool waitUntil(std::chrono::seconds timeout, const Done& done) {
    const SteadyTime end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The parts of the chain a stepped run drives and waits on.
struct SteppedChain {
    RawDataPipeline& raw;
    SimulationClock& clock;
    std::map<std::string, std::shared_ptr<StaticCloudPipeline>>& frontEnds;
    // The group's merge, whose store of each tracker map runs on its queue's worker; null alone.
    std::shared_ptr<ManagedTrackablePipeline::MultiLidarPipelineType> merge;
};

// Frames of the LiDAR of that index handed out once the replay has reached `reached` shares of the
// period (a share is the period divided by the number of LiDARs): the first LiDAR's frames lie on
// the periods' ends from time 0 on, and each later LiDAR turns one more share behind it, so each
// share's end hands out exactly one LiDAR's frame.
std::size_t framesAfter(std::size_t reached, std::size_t lidarIndex, std::size_t lidars, std::size_t frames) {
    if (reached < lidarIndex) {
        return 0;
    }
    return std::min(frames, (reached - lidarIndex) / lidars + 1);
}

// Every LiDAR's chain has taken in the frames handed out: parsed, and done in the front end (whose
// slots run the LiDAR's tracking chain) or dropped there by a failure.
bool chainsSettled(EndToEndRun::Collector& c, const SteppedChain& chain, const std::vector<std::string>& lidars,
                   std::size_t reached, std::size_t frames) {
    const std::lock_guard<std::mutex> lock(c.mutex);
    for (std::size_t i = 0; i < lidars.size(); ++i) {
        const std::size_t expected = framesAfter(reached, i, lidars.size(), frames);
        const std::size_t failed = chain.frontEnds.at(lidars[i])->failedClouds();
        if (c.parsedClouds[lidars[i]] != expected || c.doneClouds[lidars[i]] + failed != expected) {
            return false;
        }
    }
    return true;
}

// The merge has stored every LiDAR's newest tracker map.
bool mapsStored(EndToEndRun::Collector& c, const SteppedChain& chain) {
    if (!chain.merge) {
        return true;
    }
    std::map<std::string, std::uint64_t> tracked;
    {
        const std::lock_guard<std::mutex> lock(c.mutex);
        tracked = c.lastTracked;
    }
    const std::map<std::string, std::uint64_t> stored = chain.merge->latestStamps();
    return std::all_of(tracked.begin(), tracked.end(), [&stored](const auto& entry) {
        const auto found = stored.find(entry.first);
        return found != stored.end() && found->second == entry.second;
    });
}

// What tells whether the paced loop has something new: the regulator of one LiDAR passes on any
// map it was handed since its last tick (the count of the tracker's maps), the merge only a map
// newer than the newest it merged (the newest stamp of the trackers' maps). Without anything new
// the merge would wait for a store instead of on the clock, so the loop is not woken then.
std::uint64_t tickMark(EndToEndRun::Collector& c, const SteppedChain& chain) {
    const std::lock_guard<std::mutex> lock(c.mutex);
    if (!chain.merge) {
        return c.trackedMaps;
    }
    std::uint64_t newest = 0;
    for (const auto& entry : c.lastTracked) {
        newest = std::max(newest, entry.second);
    }
    return newest;
}

// The replay time at the end of `share` shares of the period, in whole milliseconds: on a LiDAR's
// frame or, rounded down, less than a millisecond before it, so that the step to it hands that
// frame out as the first packet at or past it.
std::chrono::milliseconds shareEnd(std::size_t share, std::chrono::milliseconds period, std::size_t lidars) {
    return std::chrono::milliseconds(static_cast<std::int64_t>(share) * period.count() /
                                     static_cast<std::int64_t>(lidars));
}

// Hands out the packets up to the end of `share` shares of the period, `reached` being where the
// replay stood, and waits until the chains have taken them in. Share by share, each LiDAR's chain
// runs alone: the trackers take the identifiers of their new trackables from one process-wide
// counter, and the merge orders its rows, and the combined cloud its points, by identifier, so
// two LiDARs' trackers running at once would order the group's points by which thread came
// first. False, with the reason in `error`, when the chains did not take them in within `timeout`.
bool handOutShare(EndToEndRun::Collector& c, const SteppedChain& chain, const std::vector<std::string>& lidars,
                  std::size_t share, std::chrono::milliseconds period, std::size_t frames,
                  std::chrono::milliseconds& reached, std::chrono::seconds timeout, std::string& error) {
    const std::chrono::milliseconds end = shareEnd(share, period, lidars.size());
    chain.raw.step(end - reached);
    reached = end;
    if (!waitUntil(timeout, [&] { return chainsSettled(c, chain, lidars, share, frames); })) {
        error = "share " + std::to_string(share) + " of the period: the chains did not take its frames in";
        return false;
    }
    return true;
}

}  // namespace

// The paced loop waits on the replay clock from the start; each step hands out one period of
// packets, one LiDAR's frame at a time (handOutShare; a first step of no length hands out the
// first LiDAR's first frame alone), and advances the clock; once the chains have taken them in
// and the merge has stored their maps, the run (when the loop has something new, tickMark) wakes
// the loop, which finds its deadline passed, runs its cycle and waits again.
bool EndToEndRun::runStepped() {
    RawDataPipeline& raw = manager_ ? *manager_->getRawDataPipeline() : *bare_->raw;
    const auto clock = std::dynamic_pointer_cast<SimulationClock>(raw.getClock());
    if (!clock) {
        error_ = "a stepped run needs the replay clock";
        return false;
    }
    ManagedTrackablePipeline& trackables = manager_ ? manager_->getTrackablePipeline() : *bare_->trackables;
    const std::vector<std::string> lidars = recording_.lidarNames();
    const SteppedChain chain{raw, *clock, manager_ ? manager_->getCloudPipelines() : bare_->frontEnds,
                             lidars.size() > 1 ? trackables.modules(outputChain_).multiLidarPipeline : nullptr};
    const auto period = std::chrono::milliseconds(std::llround(1000.0 / recording_.options().rate));
    const std::size_t frames = recording_.framesPerLidar();
    Collector& c = *collector_;

    replayStart_ = std::chrono::steady_clock::now();
    Sampler sampler(replayStart_, processCpuSeconds(), options_.sampleHeap);
    bool ok = startChain();
    if (ok && !waitUntil(options_.stepTimeout, [&] { return clock->waitsBegun() > 0; })) {
        error_ = "the paced loop never waited on the replay clock";
        ok = false;
    }
    std::chrono::milliseconds reached{0};
    ok = ok && handOutShare(c, chain, lidars, 0, period, frames, reached, options_.stepTimeout, error_);
    std::uint64_t ticked = 0;  // the tick mark at the last tick
    // The last step reaches the first LiDAR's last frame: one more would find the recording's end,
    // on which the manager stops the chain while the later LiDARs' last frames are still in it.
    for (std::size_t step = 1; ok && step + 1 <= frames; ++step) {
        for (std::size_t share = (step - 1) * lidars.size() + 1; ok && share <= step * lidars.size(); ++share) {
            ok = handOutShare(c, chain, lidars, share, period, frames, reached, options_.stepTimeout, error_);
        }
        if (!ok) {
            break;
        }
        if (!waitUntil(options_.stepTimeout, [&] { return mapsStored(c, chain); })) {
            error_ = "step " + std::to_string(step) + ": the merge did not store the trackers' maps";
            ok = false;
            break;
        }
        const std::uint64_t mark = tickMark(c, chain);
        if (mark == ticked) {
            continue;
        }
        ticked = mark;
        const std::uint64_t begun = clock->waitsBegun();
        clock->setReplayFactor(clock->getReplayFactor());  // wakes the waits to look at the clock
        if (!waitUntil(options_.stepTimeout, [&] { return clock->waitsBegun() > begun; })) {
            error_ = "step " + std::to_string(step) + ": the paced loop did not come back to its wait";
            ok = false;
        }
    }
    replayEnd_ = std::chrono::steady_clock::now();
    stopChain();
    samples_ = sampler.stop();
    collectResults();
    return ok;
}

bool EndToEndRun::run() {
    if (!manager_ && !bare_) {
        error_ = "run before initialize";
        return false;
    }
    if (options_.stepped) {
        return runStepped();
    }
    std::unique_ptr<LineClient> client;
    if (options_.client) {
        client = std::make_unique<LineClient>(ndjsonPort_, options_.keepLines);
        if (!client->connected()) {
            error_ = "the client could not connect to port " + std::to_string(ndjsonPort_);
            return false;
        }
        // The publisher registers the client on its own thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    replayStart_ = std::chrono::steady_clock::now();
    Sampler sampler(replayStart_, processCpuSeconds(), options_.sampleHeap);
    if (!startChain()) {
        return false;
    }
    const auto length = std::chrono::duration<double>(recording_.options().seconds / options_.replayFactor);
    bool complete = false;
    {
        std::unique_lock<std::mutex> lock(collector_->completeMutex);
        complete = collector_->completeChanged.wait_for(
            lock, std::chrono::duration_cast<std::chrono::milliseconds>(length) + options_.slack,
            [this] { return collector_->complete; });
    }
    replayEnd_ = std::chrono::steady_clock::now();
    settle();
    stopChain();
    samples_ = sampler.stop();
    if (client) {
        lines_ = client->stop();
    }
    collectResults();
    if (!complete) {
        error_ = "the replay did not complete in time";
        return false;
    }
    return true;
}

void EndToEndRun::settle() {
    using namespace std::chrono_literals;
    const SteadyTime deadline = std::chrono::steady_clock::now() + 3s;
    std::size_t seen = 0;
    SteadyTime since = std::chrono::steady_clock::now();
    for (SteadyTime now = since; now < deadline; now = std::chrono::steady_clock::now()) {
        std::size_t progress = 0;
        bool waiting = false;
        {
            const std::lock_guard<std::mutex> lock(collector_->mutex);
            progress = collector_->frames.size() + collector_->trackedMaps + collector_->outputs.size();
            waiting = !collector_->pending.empty();
        }
        if (progress != seen) {
            seen = progress;
            since = now;
        } else if (!waiting && now - since >= 300ms) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

void EndToEndRun::collectResults() {
    mergeDropped_ = collector_->merge ? collector_->merge->droppedMaps() : 0;
    frontEndQueueDropped_ = 0;
    for (const auto& frontEnd : collector_->frontEnds) {
        frontEndQueueDropped_ += frontEnd->queueDroppedClouds();
    }
    {
        const std::lock_guard<std::mutex> lock(collector_->mutex);
        frames_ = collector_->frames;
        outputs_ = collector_->outputs;
        trackerMaps_ = collector_->trackerMaps;
        unmatchedTracked_ = collector_->early.size();
    }
    for (const auto& [name, source] : collector_->sources) {
        packetsIn_[name] = source->packets.load();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    peakRss_ = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace varnello::bench::e2e
