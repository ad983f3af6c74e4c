// The build's per-LiDAR step: each LiDAR's front end with its world transform, its clouds into a
// tracking chain or the cloud combiner, its compressed point-cloud branch for flatbuffers clients,
// then one of the three fusion topologies.
//
// Threading: runs under the manager's mutex. The foreground, included, raw and weather callbacks
// run on the thread that feeds the LiDAR's front end; the flatbuffers branch's transform,
// serialisation and publication on the LiDAR's queue worker. Every callback holds what it calls.
// Failure mode: a missing transform or the deprecated section throws std::runtime_error (the build
// reports it); a sensor the parser cannot connect is a warning and the build goes on.

#include <exception>
#include <stdexcept>

#include <core/Pose.h>
#include <core/TransformManager.h>
#include <pellin/front_end/MultiCloudPipeline.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/rules_events/MaskingDetector.h>
#include <pellin_application/orchestration/CloudBranch.h>
#include <pellin_application/orchestration/PipelineWiringSettings.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>
#include <snmp/SNMPCache.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"
#include "TrackerReset.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// Capacity given to each LiDAR's cloud queue; connectCloudBranch logs when the queue overflows.
constexpr std::uint64_t CLOUD_QUEUE_LENGTH = 2;

// getTransform reports failure through a non-zero result. Throwing here keeps a default pose from
// being used as if it were the sensor's real position.
Pose worldPose(const TransformManager& transforms, const std::string& frame) {
    Pose pose;
    if (transforms.getTransform(fromUtf8(frame), L"world", pose) != 0) {
        throw std::runtime_error("Could not find transform from '" + frame + "' to 'world'");
    }
    return pose;
}

}  // namespace

// Chooses among three topologies. With the combiner enabled, all foreground clouds go into one
// tracking chain; with several LiDARs and no combiner, each has its own chain and a multi-LiDAR
// stage follows; a single LiDAR's chain is the output itself. Publishers, input, transforms and
// trackable pipeline must exist already, as they are used unchecked. False is returned only when
// several LiDARs lack the MultiLidarPipeline settings; by then the per-LiDAR connections have been
// made.
bool PipelineManager::wireLidars(PipelineMode mode, const std::string& csvFile, bool outputTrackablePoints) {
    SettingsManager& settings = *m_->settings_;
    const PipelineWiringSettings wiring = readPipelineWiringSettings(settings, getLogger());
    const std::shared_ptr<FlatbufTCPPublisher> configuration = m_->publishersSetup_->getConfigurationClientPublisher();
    const std::shared_ptr<FlatbufTCPPublisher> monitor = m_->publishersSetup_->getMonitorClientPublisher();
    const bool several = m_->numLidars_ > 1;
    if (mode == RawDataPipeline::LIVE) {
        connectSensorHealthPublication();
    }

    for (const LidarInfo& info : m_->rawDataPipeline_->getSensorInfos()) {
        const std::string name = toUtf8(info.name);
        const Pose pose = worldPose(*m_->transformManager_, name);
        // Must come before the lookups by name below and in connectCloudBranch: it enters the
        // LiDAR's transformer, serialiser and queue in their maps, and `at` throws for a missing
        // name.
        const std::shared_ptr<StaticCloudPipeline> frontEnd = makeLidarModules(name, wiring);
        // The front end and the client branch get the same pose. If only one were changed, the
        // clouds sent to clients would no longer match the front end's world frame.
        frontEnd->setLidarToWorldTransform(poseToAffine3f(pose));
        m_->lidarToWorldTransformers_.at(name)->setTransform(poseToAffine3f(pose).matrix());

        if (m_->multiCloudEnabled_) {
            // The name travels with each cloud, so the combiner can tell which LiDAR it came from.
            m_->connections_ += frontEnd->connectForegroundCloud(
                [combiner = m_->multiCloudPipeline_, name](StaticCloudPipeline::Cloud cloud) {
                    combiner->slotClouds({name, ForegroundCloud<frames::World>(std::move(cloud))});
                });
        } else {
            m_->trackablePipeline_->addSingleLidar(name, pose, several);
            // With several LiDARs only the reset is connected here; the trackable output is set up
            // once after the loop, under the multi-LiDAR name. A single LiDAR has no later stage
            // and gets its output now.
            if (several) {
                connectLidarReset(name);
            } else {
                setupTrackableOutput(name, configuration, monitor, csvFile, outputTrackablePoints, m_->ptzEnabled_);
            }
            const auto cluster = m_->trackablePipeline_->modules(name).clusterPipeline;
            // The callback calls only the slot; `cluster` is captured as well to keep the cluster
            // pipeline alive as long as the connection.
            m_->connections_ += frontEnd->connectForegroundCloud(
                [cluster, slot = cluster->getSlot()](StaticCloudPipeline::Cloud cloud) { slot(std::move(cloud)); });
        }
        if (configuration) {
            connectCloudBranch(name, frontEnd, configuration);
        }
        // Masking detection and weather alerts concern the sensors as they are now, so a replay
        // connects neither.
        if (mode == RawDataPipeline::LIVE) {
            connectLidarLiveRelays(name, frontEnd);
        }
        // Comes last, so the front end's outputs are already connected when the first cloud
        // arrives; connected earlier, such a cloud could be processed with nobody listening.
        connectSensorInputs(name, frontEnd);
    }

    if (m_->multiCloudEnabled_) {
        m_->multiCloudPipeline_->setup(wiring.multiCloudName);
        // The combiner is fed with world-frame clouds, so its chain gets a default Pose instead of
        // a looked-up transform.
        m_->trackablePipeline_->addSingleLidar(wiring.multiCloudName, Pose(), false);
        const auto cluster = m_->trackablePipeline_->modules(wiring.multiCloudName).clusterPipeline;
        m_->connections_ += m_->multiCloudPipeline_->connectCloud(
            [cluster, slot = cluster->getSlot()](ManagedMultiCloudPipeline::Cloud cloud) { slot(std::move(cloud)); });
        setupTrackableOutput(wiring.multiCloudName, configuration, monitor, csvFile, outputTrackablePoints,
                             m_->ptzEnabled_);
    } else if (several) {
        if (!wiring.hasMultiLidarPipeline) {
            getLogger().errorStream() << "Multiple lidars are configured but missing MultiLidarPipeline settings";
            return false;
        }
        std::vector<std::string> members = wiring.multiLidarMembers;
        // No configured members means all LiDARs: with A and B present and an empty list, both are
        // fused.
        if (members.empty()) {
            members = getSensorNames(SensorType::Lidar);
        }
        // The multi-LiDAR name needs its own transform to the world; without one the build ends
        // with an exception, even if each LiDAR has its transform.
        const Pose pose = worldPose(*m_->transformManager_, wiring.multiLidarName);
        m_->trackablePipeline_->addMultiLidar(wiring.multiLidarName, members, pose);
        setupTrackableOutput(wiring.multiLidarName, configuration, monitor, csvFile, outputTrackablePoints,
                             m_->ptzEnabled_);
    }
    return true;
}

// Creates the LiDAR's front end and registers it with its transformer, serialiser and queue under
// the name, replacing earlier entries. StaticCloudPipeline settings take precedence; the
// deprecated section alone throws before anything is registered; with neither, the front end is
// built with its defaults.
std::shared_ptr<StaticCloudPipeline> PipelineManager::makeLidarModules(const std::string& name,
                                                                       const PipelineWiringSettings& wiring) {
    std::shared_ptr<StaticCloudPipeline> frontEnd;
    if (wiring.hasStaticCloudPipeline) {
        // Must be in scope while the front end is constructed, since the constructor is handed the
        // settings and reads below this section.
        const utils::SettingsPathManager section(*m_->settings_, "StaticCloudPipeline");
        frontEnd = std::make_shared<StaticCloudPipeline>(*m_->settings_, name);
    } else if (wiring.hasCloudPipeline) {
        throw std::runtime_error("CloudPipeline settings are deprecated.");
    } else {
        frontEnd = std::make_shared<StaticCloudPipeline>();
    }
    m_->staticCloudPipelines_[name] = frontEnd;
    m_->lidarToWorldTransformers_[name] = std::make_shared<CartTransformer<frames::World>>();
    m_->cloudSerializers_[name] = std::make_shared<CloudSerializer>();
    m_->cloudQueues_[name] = std::make_shared<ytl::Async<BranchCloud>>(CLOUD_QUEUE_LENGTH);
    return frontEnd;
}

// Looks up the LiDAR's tracker, so addSingleLidar must have run for this name.
void PipelineManager::connectLidarReset(const std::string& name) {
    m_->connections_ += m_->resetTrackerSignal_.connect(
        trackerReset(m_->trackablePipeline_, m_->trackablePipeline_->modules(name).trackerPipeline, getLogger()));
}

// Chains the branch from the front end through queue, transformer and serialiser to the publisher.
// Invalid points are removed before queuing, on the thread that feeds the front end, so the queue
// holds only the compacted copy; the later steps run on the queue's worker.
void PipelineManager::connectCloudBranch(const std::string& name, const std::shared_ptr<StaticCloudPipeline>& frontEnd,
                                         const std::shared_ptr<FlatbufTCPPublisher>& configuration) {
    const std::shared_ptr<ytl::Async<BranchCloud>> queue = m_->cloudQueues_.at(name);
    const std::shared_ptr<CartTransformer<frames::World>> transformer = m_->lidarToWorldTransformers_.at(name);
    const std::shared_ptr<CloudSerializer> serializer = m_->cloudSerializers_.at(name);
    // Nothing is copied while no configuration client listens: not the branch's cloud, and not
    // the columns the foreground filter would otherwise have to keep intact for the branch.
    m_->connections_ +=
        frontEnd->connectIncludedCloud([queue](StaticCloudPipeline::Cloud cloud) { (*queue)(removeNaNPoints(cloud)); },
                                       [configuration] { return configuration->clientConnected(); });
    m_->connections_ += queue->connect([transformer](BranchCloud cloud) { transformer->slot(std::move(cloud)); });
    // Logger and name are captured by value because the callback outlives this call and its
    // reference parameters.
    m_->connections_ += queue->connectOverflow([logger = getLogger(), name] {
        logger.infoStream() << "Serialization and/or compression for '" << name << "' can't keep up with data speed.\n";
    });
    m_->connections_ += transformer->connect([serializer](WorldCloud<frames::World> cloud) {
        serializer->serializeAndCompress<flatbuf::Cloud_XYZI>(toMessageCloud(cloud));
    });
    // The bytes lie in the serialiser's reused frame buffer and are valid only during this call,
    // so they must not be kept by pointer.
    m_->connections_ += serializer->connect([configuration](const void* data, std::uint64_t size) {
        configuration->slot(static_cast<const unsigned char*>(data), size);
    });
}

void PipelineManager::connectSensorHealthPublication() {
    // Once per build, not once per LiDAR: each health list is published once.
    const std::shared_ptr<ManagedPublishersSetup> publishers = m_->publishersSetup_;
    m_->connections_ +=
        m_->sensorHealthSignal_.connect([publishers, logger = getLogger()](const protobuf::SensorStateList& list) {
            // The publisher is asked for anew with each list, so one that is absent at wiring time
            // can still be used later; while there is none, the list is skipped.
            if (const auto publisher = publishers->getSensorStatePublisher()) {
                logger.traceStream() << "Sensor Health TCP publisher called.";
                publisher->publishSensorStateListOverTCP(list);
            }
        });
}

void PipelineManager::connectLidarLiveRelays(const std::string& name,
                                             const std::shared_ptr<StaticCloudPipeline>& frontEnd) {
    m_->connections_ +=
        frontEnd->connectRawCloud([masking = m_->maskingDetector_, name](StaticCloudPipeline::RawCloud cloud) {
            masking->slot(name, std::move(cloud));
        });
    // Captures the manager itself, unlike the relay above, which holds its detector. The
    // connection must therefore be gone before the manager is; the destructor ensures this by
    // releasing the connections with the members.
    m_->connections_ += frontEnd->connectWeatherAlert(
        [this](const std::string& sensor, bool compromised) { onWeatherAlert(sensor, compromised); });
}

// Failures become warnings, so one sensor that cannot be connected does not end the build for the
// others.
void PipelineManager::connectSensorInputs(const std::string& name,
                                          const std::shared_ptr<StaticCloudPipeline>& frontEnd) {
    try {
        const std::shared_ptr<varnello::modules::SensorParser> parser = m_->rawDataPipeline_->getSensorParser();
        if (!parser) {
            // Caught by the handler below, so a missing parser is logged like any other connection
            // failure.
            throw std::runtime_error("no sensor parser");
        }
        // Both models are connected under the same name without asking which one the sensor is;
        // the cloud's type selects the front end's slot. If the second connect throws, the first
        // connection stays in place.
        m_->connections_ += parser->connectK7(name, [frontEnd](K7Cloud cloud) { frontEnd->slot(std::move(cloud)); });
        m_->connections_ += parser->connectJ9(name, [frontEnd](J9Cloud cloud) { frontEnd->slot(std::move(cloud)); });
    } catch (const std::exception& e) {
        getLogger().warnStream() << "Exception while connecting: " << e.what();
    } catch (...) {
        getLogger().warnStream() << "Cannot connect to sensor due to unknown exception";
    }
}

void PipelineManager::onWeatherAlert(const std::string& name, bool compromised) {
    // The alert arrives on a module thread. If the manager is just joining that thread, waiting
    // for the mutex would deadlock, so the lock is not obtained and the alert is dropped.
    const auto lock = m_->lockFromModuleThread();
    if (!lock.owns_lock() || !m_->rawDataPipeline_) {
        return;
    }
    // The alert carries the sensor's name, while the cache is keyed by host, so the host is looked
    // up here. A name that matches no LiDAR has no effect.
    for (const LidarInfo& info : m_->rawDataPipeline_->getSensorInfos()) {
        if (toUtf8(info.name) == name) {
            if (m_->snmpCache_) {
                // Stored before publishing, so a state built from the cache already shows the new
                // weather status.
                m_->snmpCache_->setWeatherStatus(info.host, compromised);
            }
            publishSensorState(info.host, toUtf8(info.frameId));
            return;
        }
    }
}

void PipelineManager::stopDisconnectContainers() {
    // While this object lives, handlers on module threads give up on the manager's mutex instead
    // of waiting, so stopping the modules below cannot deadlock with them.
    const JoiningInput joining(*m_);
    getLogger().debugStream() << "Clearing cloud pipelines...";
    // The front ends stop first because they feed the rest of the branch.
    for (const auto& entry : m_->staticCloudPipelines_) {
        entry.second->stop();
    }
    m_->staticCloudPipelines_.clear();
    getLogger().debugStream() << "Clearing lidar to world transforms...";
    // Clearing the map alone would not end the flow, since the queue's callback still holds the
    // transformer; disconnectAll cuts the link to the serialiser.
    for (const auto& entry : m_->lidarToWorldTransformers_) {
        entry.second->disconnectAll();
    }
    m_->lidarToWorldTransformers_.clear();
    getLogger().debugStream() << "Clearing cloud flatbuf serializers...";
    for (const auto& entry : m_->cloudSerializers_) {
        entry.second->disconnectAll();
    }
    m_->cloudSerializers_.clear();
    getLogger().debugStream() << "Clearing cloud flatbuf asynchronous queues...";
    // Cut last: a cloud still on a worker reaches a transformer that no longer has slots and goes
    // no further.
    for (const auto& entry : m_->cloudQueues_) {
        entry.second->disconnectAll();
    }
    m_->cloudQueues_.clear();
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
