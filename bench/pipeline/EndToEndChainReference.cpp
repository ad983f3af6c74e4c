// The whole chain's own work on one thread: what the replayed chain does per frame, stage for
// stage and with the same settings, called back to back without its queues, worker threads or
// ticks. Beside the narrow stages' line it adds the player's reading and inflating, the weather
// alert, the zones, both point classification filters, the tracker pipeline's adjuster, filter,
// classifier and dimension updates, the output filter and, from two LiDARs on, the group's merge
// (row copies, synchronizer, filter, combined cloud) with its own cluster and tracker pipelines.

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <clock/Clock.h>
#include <core/Pose.h>
#include <logging_manager/LoggingManager.h>
#include <pellin/front_end/LoopTiming.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <varnello/io/raw_data_packet.pb.h>
#include <ytl/ScopedConnection.h>

#include "EndToEndReferences.h"

namespace varnello::bench::e2e {

namespace {

using WholeFrame = frames::World;
using WholePoint = ytl::Cart<float, WholeFrame>;
using Chains = pellin::modules::TrackablePipeline<WholePoint>;
using ChainCluster = Chains::ClusterPipelineType;
using ChainTracker = Chains::TrackerPipelineType;
using ChainMap = Chains::TrackableMap;
using ChainCloud = pellin::modules::StaticCloudPipeline::Cloud;
using ChainPointFilter =
    varnello::modules::PointClassificationFilter<pellin::modules::CloudMeta, pellin::PointClassification, WholePoint,
                                                 pellin::modules::SensorCart, pellin::modules::K7Polar,
                                                 pellin::modules::PointIntensity>;
using GroupRow = pellin::modules::detail::TrackerRows<WholeFrame>::Row;

constexpr std::uint64_t STALE_GROUP_MAP_NS = 1000000000;  // the merge's one-second window

// The members' maps of a group merged as the merge loop merges them: each latest map within a
// second of the newest, its rows copied with estimators of their own, a LiDAR earlier in name
// order winning a shared identifier.
ChainMap mergeLatest(const std::map<std::string, ChainMap>& latest) {
    std::uint64_t newest = 0;
    for (const auto& entry : latest) {
        newest = std::max(newest, static_cast<const ytl::TimeStamp&>(entry.second).value);
    }
    ChainMap merged(varnello::modules::MapHeader(ytl::TimeStamp(newest), ytl::SensorID("")));
    for (const auto& entry : latest) {
        if (newest - static_cast<const ytl::TimeStamp&>(entry.second).value > STALE_GROUP_MAP_NS) {
            continue;
        }
        for (const auto& row : entry.second) {
            const auto& measured = static_cast<const varnello::modules::MeasuredState&>(row.second);
            const auto& state = static_cast<const pellin::TrackableState&>(measured);
            merged.insert(
                row.first,
                GroupRow(static_cast<const ytl::TimeStamp&>(row.second),
                         static_cast<const varnello::modules::TrackablePoints<WholeFrame>&>(row.second),
                         static_cast<const pellin::MeasCount&>(row.second),
                         varnello::modules::MeasuredState(
                             ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(measured)), state.clone()),
                         static_cast<const pellin::Classification&>(row.second)));
        }
    }
    return merged;
}

// One LiDAR's stages, from its parsed cloud to its tracker's map.
struct LidarStages {
    RadialProbabilisticBackgroundFilter background;
    pellin::modules::CartTransformer<WholeFrame> transformer;
    pellin::modules::StaticCloudPipeline::Alert weather;
    pellin::modules::StaticCloudPipeline::ZoneProcessor zones;
    ChainPointFilter included;
    ChainPointFilter foreground;
    std::unique_ptr<ChainCluster> clusters;
    std::unique_ptr<ChainTracker> tracker;
    ytl::ScopedConnections wiring;

    // Built as the manager builds a LiDAR's front end and tracking chain; `member` of a group.
    LidarStages(SettingsManager& settings, const std::string& name, const Pose& lidarToWorld, bool member) {
        {
            const utils::SettingsPathManager section(settings, "StaticCloudPipeline");
            background.loadSettings(std::make_shared<SettingsManager>(settings), name);
            weather.loadSettings(std::make_shared<SettingsManager>(settings));
            zones.load(settings);
        }
        transformer.setTransform(poseToAffine3f(lidarToWorld).matrix());
        included.setFilteredClassification(pellin::PointClassification::excluded());
        included.useOverlap(true);
        included.keepFiltered(false);
        foreground.setFilteredClassification(pellin::PointClassification::foreground());
        foreground.useOverlap(true);
        foreground.keepFiltered(true);
        clusters = makeClusters(settings, name, !member);
        tracker = makeTracker(settings, name, lidarToWorld, !member);
        wiring += background.connectClassified(
            [this](BackgroundFilter::ClassifiedCloud cloud) { transformer.slot(std::move(cloud)); });
        wiring += transformer.connect([this](ChainCloud cloud) { weather.slot(std::move(cloud)); });
        wiring += weather.connect([this](ChainCloud cloud) { zones.slot(std::move(cloud)); });
        wiring += zones.connect([this](ChainCloud cloud) { included.slot(std::move(cloud)); });
        wiring += included.connect([this](ChainCloud cloud) { foreground.slot(std::move(cloud)); });
        const auto clusterInput = clusters->getSlot();
        wiring += foreground.connect([clusterInput](ChainCloud cloud) { clusterInput(std::move(cloud)); });
        wiring += clusters->connectClusters([this](ChainCluster::ClusterMap map) { tracker->slot(std::move(map)); });
    }

    static std::unique_ptr<ChainCluster> makeClusters(SettingsManager& settings, const std::string& name,
                                                      bool warnings) {
        if (!settings.exists("ClusterPipeline")) {
            return std::make_unique<ChainCluster>();
        }
        const utils::SettingsPathManager section(settings, "ClusterPipeline");
        return std::make_unique<ChainCluster>(settings, ytl::SensorID(name), warnings);
    }

    static std::unique_ptr<ChainTracker> makeTracker(SettingsManager& settings, const std::string& name,
                                                     const Pose& pose, bool warnings) {
        const utils::SettingsPathManager section(settings, "TrackerPipeline");
        auto tracker = std::make_unique<ChainTracker>(settings, ytl::SensorID(name),
                                                      std::weak_ptr<ChainTracker::Scheduler>(), nullptr, warnings);
        tracker->setLidarToTracking(pose);
        return tracker;
    }
};

std::unique_ptr<Chains::OutputFilter> makeOutputFilter(SettingsManager& settings) {
    auto filter = std::make_unique<Chains::OutputFilter>();
    if (settings.exists("OutputFilter")) {
        const utils::SettingsPathManager section(settings, "OutputFilter");
        filter->loadSettings(settings);
    }
    return filter;
}

// A group's stages after its members' trackers: the merge's inner chain, then the group's own
// cluster pipeline, tracker pipeline and output filter.
struct GroupStages {
    pellin::modules::TrackableSynchronizer<WholePoint> synchronizer;
    Chains::OutputFilter filter;
    pellin::modules::TrackableClusterCombiner<WholePoint> combiner;
    std::unique_ptr<ChainCluster> clusters;
    std::unique_ptr<ChainTracker> tracker;
    std::unique_ptr<Chains::OutputFilter> output;
    std::map<std::string, ChainMap> latest;
    std::uint64_t periodNs = 0;
    std::uint64_t lastMerge = 0;
    ytl::ScopedConnections wiring;

    GroupStages(SettingsManager& settings, const std::string& name, const Pose& pose, std::size_t& outputs)
        : output(makeOutputFilter(settings)) {
        periodNs = 1000000ULL *
                   static_cast<std::uint64_t>(pellin::modules::readLoopSettings(
                                                  settings, LoggingManager::getInstance().getLogger("ChainReference"))
                                                  .periodMs());
        {
            const utils::SettingsPathManager section(settings, "MultiLidarPipeline");
            if (settings.exists("TrackableFilter")) {
                const utils::SettingsPathManager node(settings, "TrackableFilter");
                filter.loadSettings(settings);
            }
        }
        synchronizer.setLidarToTracking(pose);
        combiner.setName(name);
        clusters = LidarStages::makeClusters(settings, name, true);
        tracker = LidarStages::makeTracker(settings, name, pose, true);
        wiring += synchronizer.connect([this](ChainMap map) { filter.slot(std::move(map)); });
        wiring += filter.connectFilteredTrackableMap([this](ChainMap map) { combiner.slot(std::move(map)); });
        const auto clusterInput = clusters->getSlot();
        wiring += combiner.connect(
            [clusterInput](pellin::modules::ForegroundCloud<WholeFrame> cloud) { clusterInput(std::move(cloud)); });
        wiring += clusters->connectClusters([this](ChainCluster::ClusterMap map) { tracker->slot(std::move(map)); });
        wiring += tracker->connectTrackables([this](ChainMap map) { output->slot(std::move(map)); });
        wiring += output->connectFilteredTrackableMap([&outputs](ChainMap) { ++outputs; });
    }

    void store(ChainMap map) {
        const std::string sensor = static_cast<const ytl::SensorID&>(map);
        latest[sensor] = std::move(map);
    }

    // The merge loop merges once a period: here as soon as the newest stored stamp is a period
    // past the last merge (the loop's ticks follow the replay clock, which follows the stamps).
    void mergeIfDue() {
        std::uint64_t newest = 0;
        for (const auto& entry : latest) {
            newest = std::max(newest, static_cast<const ytl::TimeStamp&>(entry.second).value);
        }
        if (newest < lastMerge + periodNs) {
            return;
        }
        lastMerge = newest;
        synchronizer.slot(mergeLatest(latest));
    }
};

// The player's step: the next packet of the source whose next packet is oldest, read and inflated,
// its bytes copied; `time` is its recorded time.
client::Packet nextPacket(std::vector<RecordedPackets>& sources, std::string& lidar, std::uint64_t& time) {
    RecordedPackets* chosen = nullptr;
    time = std::numeric_limits<std::uint64_t>::max();
    for (RecordedPackets& source : sources) {
        if (source.more() && source.nextTime() < time) {
            chosen = &source;
            time = source.nextTime();
        }
    }
    if (chosen == nullptr) {
        return nullptr;
    }
    lidar = chosen->lidar();
    return chosen->next();
}

}  // namespace

ReferenceFigures measureChain(const Recording& recording, const std::map<std::string, Pose>& lidarToWorld,
                              const std::optional<std::pair<std::string, Pose>>& group, std::size_t skip,
                              double factor) {
    const std::shared_ptr<SettingsManager> settings = loadRecordingSettings(recording);
    varnello::modules::SensorParser parser(std::make_shared<Clock>(), *settings, std::chrono::nanoseconds(0));
    std::size_t clouds = 0;
    std::size_t outputs = 0;
    std::unique_ptr<GroupStages> groupStages;
    if (group) {
        groupStages = std::make_unique<GroupStages>(*settings, group->first, group->second, outputs);
    }
    std::map<std::string, std::unique_ptr<LidarStages>> lidars;
    std::vector<RecordedPackets> sources;
    std::map<std::string, varnello::modules::SensorParser::Slot> slots;
    std::unique_ptr<Chains::OutputFilter> singleOutput;
    ytl::ScopedConnections wiring;
    for (const auto& [name, pose] : lidarToWorld) {
        auto& stages = lidars[name] = std::make_unique<LidarStages>(*settings, name, pose, group.has_value());
        wiring += parser.connectK7(name, [&clouds, &stages](varnello::modules::SensorParser::K7Cloud cloud) {
            ++clouds;
            stages->background.slot(std::move(cloud));
        });
        if (groupStages) {
            GroupStages* const g = groupStages.get();
            wiring += stages->tracker->connectTrackables([g](ChainMap map) {
                g->store(std::move(map));
                g->mergeIfDue();
            });
        } else {
            singleOutput = makeOutputFilter(*settings);
            wiring += stages->tracker->connectTrackables(
                [&singleOutput](ChainMap map) { singleOutput->slot(std::move(map)); });
            wiring += singleOutput->connectFilteredTrackableMap([&outputs](ChainMap) { ++outputs; });
        }
        sources.emplace_back(recording, name);
        slots[name] = parser.getSlot(name);
    }
    // Every LiDAR's first `skip` frames (the background model's learning) go untimed.
    const std::size_t untimed = skip * lidarToWorld.size();
    std::size_t packets = 0;
    std::size_t before = 0;
    double start = threadCpuSeconds();
    std::string lidar;
    std::uint64_t time = 0;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> origin;
    while (const client::Packet packet = nextPacket(sources, lidar, time)) {
        if (factor > 0) {
            // As the player hands it on: at its recorded time after the first packet's, divided by
            // the factor. The thread sleeps meanwhile, which its CPU time does not count.
            if (!origin) {
                origin.emplace(std::chrono::steady_clock::now(), time);
            }
            std::this_thread::sleep_until(origin->first + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                                              static_cast<double>(time - origin->second) / factor)));
        }
        slots.at(lidar)(packet);
        if (++packets == untimed) {
            before = clouds;
            start = threadCpuSeconds();
        }
    }
    ReferenceFigures figures;
    figures.cpuSeconds = threadCpuSeconds() - start;
    figures.clouds = clouds - before;
    figures.trackerMaps = outputs;
    if (packets <= untimed) {
        throw std::runtime_error("too few packets in " + recording.recordingFolder());
    }
    return figures;
}

}  // namespace varnello::bench::e2e
