/*
 * Measures the CPU cost of one LiDAR's recorded packets on the calling thread, once for parsing
 * plus a plain column copy and once for the parser driving a hand-wired chain of stages. Both
 * measurements open the packets, load their own settings, connect callbacks to the parser and then
 * hand over to the same feeding loop. The callbacks increment a local cloud counter that the loop
 * reads by reference. All connections must exist before feeding starts, because the packets run
 * through only once.
 */
#include "EndToEndReferences.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <background_filter/PointClassificationFilter.h>
#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <clock/Clock.h>
#include <data_recorder/LogFileReader.h>
#include <pellin/association/DataAssociationModule.h>
#include <pellin/clustering/ClusterPipeline.h>
#include <pellin/front_end/CartTransformer.h>
#include <pellin/front_end/FrontEndClouds.h>
#include <pellin/tracking/Tracker.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <varnello/io/raw_data_packet.pb.h>
#include <ytl/ScopedConnection.h>

namespace varnello::bench::e2e {

namespace {

using World = frames::World;
using WorldPoint = ytl::Cart<float, World>;
using pellin::modules::WorldCloud;
using varnello::modules::SensorParser;
using ForegroundFilter =
    varnello::modules::PointClassificationFilter<pellin::modules::CloudMeta, pellin::PointClassification, WorldPoint,
                                                 pellin::modules::SensorCart, pellin::modules::K7Polar,
                                                 pellin::modules::PointIntensity>;
using Clusters = pellin::modules::ClusterPipeline<WorldPoint, pellin::modules::K7Polar>;
using TrackableMap = varnello::modules::TrackableMap<World>;

// Copies a column into the buffer, which keeps its capacity from cloud to cloud.
template <class T>
void copyColumn(const ytl::Slice<T>& column, std::vector<T>& buffer) {
    // Resizing first gives the memcpy a valid target, and the byte copy requires T to be trivially
    // copyable. An empty column copies zero bytes.
    buffer.resize(column.size());
    std::memcpy(static_cast<void*>(buffer.data()), column.cbegin(), column.size() * sizeof(T));
}

// Packets read ahead of the timed calls: enough that the parser and the stages run back to back
// as from a whole recording in memory (the reading does not cool their caches before each call),
// few enough to bound the memory.
constexpr std::size_t READ_AHEAD = 64;

// Feeds every packet into the parser on this thread; the thread's CPU in the parser and what it
// drives is timed from the packet `skip` on (the chain's own warm-up, as the background model is
// learnt, left out), the reading of the recording is not.
ReferenceFigures feed(SensorParser& parser, RecordedPackets& packets, std::size_t skip, const std::size_t& clouds) {
    const SensorParser::Slot slot = parser.getSlot(packets.lidar());
    // `skip` counts packets, not clouds. If the recording is shorter, next() returns null for the
    // remaining rounds, the timed loop never runs and the figures stay at zero.
    for (std::size_t i = 0; i < skip; ++i) {
        if (const client::Packet packet = packets.next()) {
            slot(packet);
        }
    }
    // The parser's callback changes `clouds` during the slot calls, so this snapshot after the
    // warm-up is what keeps warm-up clouds out of the result.
    const std::size_t before = clouds;
    ReferenceFigures figures;
    std::vector<client::Packet> batch;
    batch.reserve(READ_AHEAD);
    while (packets.more()) {
        batch.clear();
        // With 150 packets left, the batches hold 64, 64 and 22 packets.
        while (batch.size() < READ_AHEAD) {
            client::Packet packet = packets.next();
            // A null closes only this batch: packets already gathered are still fed, and the outer
            // loop then asks more() again.
            if (!packet) {
                break;
            }
            batch.push_back(std::move(packet));
        }
        if (batch.empty()) {
            break;  // a packet that could not be read ends the recording
        }
        // The clock is read twice per batch rather than per packet, which spreads its own cost
        // over up to 64 calls. It sees this thread only, so work handed to another thread would be
        // missing from the sum.
        const double start = threadCpuSeconds();
        for (const client::Packet& packet : batch) {
            slot(packet);
        }
        figures.cpuSeconds += threadCpuSeconds() - start;
    }
    figures.clouds = clouds - before;
    return figures;
}

}  // namespace

// For folder "/data/run" and LiDAR "a" the reader opens "/data/run/a.y00". An empty recording is
// rejected here, so callers start with at least one packet pending.
RecordedPackets::RecordedPackets(const Recording& recording, const std::string& lidar)
    : lidar_(lidar),
      reader_(std::make_unique<data_recorder::LogFileReader>(recording.recordingFolder() + "/" + lidar + ".y00", 1)) {
    reader_->init(true);
    if (!reader_->isThereMore()) {
        throw std::runtime_error("no packet of " + lidar + " in " + recording.recordingFolder());
    }
}

// Defaulted here and not in the header, where LogFileReader is only declared: deleting it through
// the unique_ptr needs the complete type.
RecordedPackets::~RecordedPackets() = default;
// A moved-from object holds a null reader, so more(), nextTime() and next() must not be called on
// it.
RecordedPackets::RecordedPackets(RecordedPackets&&) noexcept = default;
RecordedPackets& RecordedPackets::operator=(RecordedPackets&&) noexcept = default;

bool RecordedPackets::more() const { return reader_->isThereMore(); }

std::uint64_t RecordedPackets::nextTime() const { return reader_->peekNextTime(); }

client::Packet RecordedPackets::next() {
    if (!reader_->isThereMore()) {
        return nullptr;
    }
    const auto packet = reader_->pop();
    // Null therefore means either the end or a packet the reader did not deliver; more() tells the
    // two apart.
    if (!packet) {
        return nullptr;
    }
    // The bytes are copied into a buffer of their own, which stays valid after the reader's packet
    // is released at the end of this call.
    const std::string& data = packet->data();
    return std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
}

std::shared_ptr<SettingsManager> loadRecordingSettings(const Recording& recording) {
    auto settings = std::make_shared<SettingsManager>();
    if (!settings->loadXML(recording.settingsFile())) {
        throw std::runtime_error("cannot read " + recording.settingsFile());
    }
    return settings;
}

// Meaningful as a difference between two calls on the same thread. For example, 2 s and 500000000
// ns give 2.5.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

ReferenceFigures measureFloor(const Recording& recording, const std::string& lidar, std::size_t skip) {
    RecordedPackets packets(recording, lidar);
    const std::shared_ptr<SettingsManager> settings = loadRecordingSettings(recording);
    SensorParser parser(std::make_shared<Clock>(), *settings, std::chrono::nanoseconds(0));
    std::size_t clouds = 0;
    std::vector<pellin::modules::SensorCart> carts;
    std::vector<pellin::modules::K7Polar> polars;
    std::vector<pellin::modules::PointIntensity> intensities;
    // The connection is declared after the counter and the buffers its callback captures by
    // reference, so it is destroyed before them.
    const ytl::ScopedConnection out = parser.connectK7(lidar, [&](SensorParser::K7Cloud cloud) {
        copyColumn(cloud.getSlice<pellin::modules::SensorCart>(), carts);
        copyColumn(cloud.getSlice<pellin::modules::K7Polar>(), polars);
        copyColumn(cloud.getSlice<pellin::modules::PointIntensity>(), intensities);
        ++clouds;
    });
    return feed(parser, packets, skip, clouds);
}

ReferenceFigures measureStages(const Recording& recording, const std::string& lidar, const Pose& lidarToWorld,
                               std::size_t skip) {
    RecordedPackets packets(recording, lidar);
    const std::shared_ptr<SettingsManager> settings = loadRecordingSettings(recording);
    SensorParser parser(std::make_shared<Clock>(), *settings, std::chrono::nanoseconds(0));

    RadialProbabilisticBackgroundFilter background;
    {
        // The settings are copied while this section is open, and the block closes it before the
        // cluster pipeline opens its own.
        const utils::SettingsPathManager section(*settings, "StaticCloudPipeline");
        background.loadSettings(std::make_shared<SettingsManager>(*settings), lidar);
    }
    pellin::modules::CartTransformer<World> transformer;
    transformer.setTransform(poseToAffine3f(lidarToWorld).matrix());
    ForegroundFilter foreground;
    foreground.setFilteredClassification(pellin::PointClassification::foreground());
    foreground.useOverlap(true);
    foreground.keepFiltered(true);
    // Held by pointer so that it can be constructed inside the section's block and still outlive
    // it.
    std::unique_ptr<Clusters> clusters;
    {
        const utils::SettingsPathManager section(*settings, "ClusterPipeline");
        clusters = std::make_unique<Clusters>(*settings, ytl::SensorID(lidar), false);
    }
    pellin::modules::DataAssociationModule<World> association;
    pellin::modules::Tracker<World> tracker;

    std::size_t clouds = 0;
    std::size_t maps = 0;
    // Declared after the stages and counters, so the connections are destroyed before the objects
    // their callbacks refer to.
    ytl::ScopedConnections wiring;
    wiring += parser.connectK7(lidar, [&](SensorParser::K7Cloud cloud) {
        // Counted before the cloud is moved on, so the figure covers parser output whatever later
        // stages do with it.
        ++clouds;
        background.slot(std::move(cloud));
    });
    wiring += background.connectClassified(
        [&](BackgroundFilter::ClassifiedCloud cloud) { transformer.slot(std::move(cloud)); });
    wiring += transformer.connect([&](WorldCloud<World> cloud) { foreground.slot(std::move(cloud)); });
    const auto clusterInput = clusters->getSlot();
    wiring += foreground.connect([&](WorldCloud<World> cloud) { clusterInput(std::move(cloud)); });
    wiring += clusters->connectClusters([&](Clusters::ClusterMap map) { association.slotClusters(std::move(map)); });
    // Association and tracker form a loop: association sends a prediction time, the tracker's
    // predicted trackables come back to it here, and the associated ones go to the tracker as
    // measurements.
    wiring += tracker.connectPredictedTrackables([&](TrackableMap map) { association.slotTrackables(std::move(map)); });
    wiring += association.connectPredictionTime([&](ytl::TimeStamp t) { tracker.predict(t); });
    wiring += association.connectAssociatedTrackables(
        [&](TrackableMap associated, TrackableMap /*predicted*/) { tracker.slotMeasurements(associated); });
    wiring += tracker.connectResetTimestamp([&](ytl::TimeStamp t) { association.setResetTimestamp(t); });
    wiring += tracker.connectTrackables([&](TrackableMap) { ++maps; });
    ReferenceFigures figures = feed(parser, packets, skip, clouds);
    // Counted from the first packet, warm-up included, whereas `clouds` covers the timed part
    // only.
    figures.trackerMaps = maps;
    return figures;
}

}  // namespace varnello::bench::e2e
