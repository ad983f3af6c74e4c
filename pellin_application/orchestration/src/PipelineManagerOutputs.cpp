// Where the trackables leave the system: the one chain whose output is published (the only LiDAR's,
// the combined-cloud chain or the fused chain) is connected to the event zones, the object
// stitching and, through the stitched-trackables signal, to the PTZ processor, the TCP publishers,
// the flatbuffers streams and the CSV file; its deletions go to the counter lines, the filter and
// the zones. Also the manager's answers about publisher ports.
//
// Threading: the slots run on the thread that emits the chain's outputs. Stitching and the delivery
// of the stitched copy hold the rule table's stitching mutex; every slot holds what it calls, so a
// rebuild that drops the manager's owners frees nothing a running slot still uses.
// Failure mode: module errors while connecting reach the build; a failed compression publishes
// nothing for that map.

#include <atomic>

#include <camera_ptz/processor/Processor.h>
#include <pellin/fusion_publishing/MessagePublishers.h>
#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>
#include <pellin/rules_events/CounterLineManager.h>
#include <pellin/rules_events/ObjectStitchingParameter.h>
#include <pellin/rules_events/Rules.h>
#include <pellin/segmentation/ObjectStitching.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableCSVWriter.h>
#include <pellin_application/orchestration/TrackableValuesConversion.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "PipelineManagerMembers.h"
#include "PipelineManagerTexts.h"
#include "TrackerReset.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

using Chain = ManagedTrackablePipeline::Modules;
using Stitched = StitchedTrackableMap;

bool anyClient(const std::shared_ptr<FlatbufTCPPublisher>& a, const std::shared_ptr<FlatbufTCPPublisher>& b) {
    return (a && a->clientConnected()) || (b && b->clientConnected());
}

}  // namespace

void PipelineManager::setupTrackableOutput(const std::string& name,
                                           const std::shared_ptr<FlatbufTCPPublisher>& publisherA,
                                           const std::shared_ptr<FlatbufTCPPublisher>& publisherB,
                                           const std::string& csvFile, bool outputTrackablePoints, bool ptzEnabled) {
    const Chain& chain = m_->trackablePipeline_->modules(name);
    const auto tracker = chain.trackerPipeline;
    const auto filter = chain.outputFilter;
    const std::shared_ptr<ManagedEventZoneProcessor> zones = m_->eventZoneProcessor_;
    const std::shared_ptr<Rules> rules = m_->rules_;

    m_->connections_ += tracker->connectTrackablesHistory([zones](auto history) {
        if (zones->enabled()) {
            zones->slotViolations(history);
        }
    });
    m_->connections_ += filter->connectFilteredTrackableMap([zones](const Stitched& map) {
        if (zones->enabled()) {
            zones->slotViolations(map);
        }
    });
    m_->connections_ += filter->connectFilteredTrackableMap([rules, zones](const Stitched& map) {
        Stitched stitched = map;
        auto& parameter = ObjectStitchingParameter<ManagedPoint>::instance();
        const std::shared_ptr<ObjectStitching> stitching = rules->objectStitching();
        {
            const std::lock_guard<std::mutex> lock(rules->stitchingMutex());
            stitching->slotObjectStitching<ManagedPoint>(stitched, parameter.lastKnownTrackables());
            parameter.stitchedTrackables()(stitched);
        }
        const std::lock_guard<std::mutex> lock(rules->stitchingMutex());
        stitching->slotUpdateZoneIds<ManagedPoint>(*zones);
    });

    const std::weak_ptr<ptz_camera::Processor> processor = m_->ptzProcessor_;
    if (ptzEnabled) {
        m_->connections_ += rules->connectStitchedTrackables<ManagedPoint>([processor](const Stitched& map) {
            if (const auto live = processor.lock()) {
                live->slotTrackableMap(convertTo(map));
            }
        });
    }
    connectTrackablePublishers(rules, zones);
    if ((publisherA || publisherB) && ptzEnabled) {
        // The camera-assigned trackables replace the stitched map; the processor emits them on the
        // regulator's thread once it has released its lock.
        const std::shared_ptr<CameraTrackableSerializer> serializer = m_->cameraTrackableSerializer_;
        m_->connections_ += m_->ptzProcessor_->connectTrackackableCamera(
            [serializer, publisherA, publisherB](const CameraTrackableValuesMap& map) {
                if (map.empty() || !anyClient(publisherA, publisherB)) {
                    return;
                }
                serializer->serializeAndCompress<flatbuf::TrackableValuesArray>(map);
            });
    } else if (publisherA || publisherB) {
        const std::shared_ptr<TrackableSerializer> serializer = m_->trackableSerializer_;
        m_->connections_ +=
            rules->connectStitchedTrackables<ManagedPoint>([serializer, publisherA, publisherB](const Stitched& map) {
                if (map.empty() || !anyClient(publisherA, publisherB)) {
                    return;
                }
                serializer->serializeAndCompress<flatbuf::TrackableValuesArray>(convertTo(map));
            });
    }
    if (!csvFile.empty()) {
        connectCsvOutput(rules, csvFile, outputTrackablePoints);
    }

    if (const std::shared_ptr<CounterLineManager> lines = m_->counterLineManager_) {
        m_->connections_ += tracker->connectDeletions(
            [lines](const std::vector<TrackableID>& deleted) { lines->slotDeletions(deleted); });
    }
    m_->connections_ += tracker->connectDeletions(
        [filter](const std::vector<TrackableID>& deleted) { filter->slotDeletions(deleted); });
    m_->connections_ += tracker->connectDeletions([zones](const std::vector<TrackableID>& deleted) {
        if (zones->enabled()) {
            zones->slotDeletions(deleted);
        }
    });
    if (ptzEnabled) {
        m_->connections_ += tracker->connectDeletions([processor](const std::vector<TrackableID>& deleted) {
            if (const auto live = processor.lock()) {
                live->slotDeletions(deleted);
            }
        });
    }
    m_->connections_ += m_->resetTrackerSignal_.connect(trackerReset(m_->trackablePipeline_, tracker, getLogger()));
}

void PipelineManager::connectTrackablePublishers(const std::shared_ptr<Rules>& rules,
                                                 const std::shared_ptr<ManagedEventZoneProcessor>& zones) {
    const ManagedPublishersSetup& publishers = *m_->publishersSetup_;
    const std::shared_ptr<CounterLineManager> lines = m_->counterLineManager_;
    if (const auto counter = publishers.getCounterLinesPublisher(); counter && lines) {
        const std::weak_ptr<Rules> weakRules = rules;  // the rule table holds this slot's signal
        m_->connections_ +=
            rules->connectStitchedTrackables<ManagedPoint>([counter, lines, weakRules](const Stitched& map) {
                const auto table = weakRules.lock();
                counter->slot(*lines, map, table && table->counterLineRuleExists());
            });
    }
    if (const auto tazmel = publishers.getTazmelTrackablePublisher()) {
        m_->connections_ +=
            rules->connectStitchedTrackables<ManagedPoint>([tazmel](const Stitched& map) { tazmel->slot(map); });
    }
    if (const auto trackables = publishers.getTrackablesPublisher()) {
        m_->connections_ += rules->connectStitchedTrackables<ManagedPoint>(
            [trackables](const Stitched& map) { trackables->slot(map); });
    }
    if (const auto zonePublisher = publishers.getZonesPublisher()) {
        m_->connections_ += rules->connectStitchedTrackables<ManagedPoint>(
            [zonePublisher, zones](const Stitched& map) { zonePublisher->slot(map, *zones); });
    }
}

void PipelineManager::connectCsvOutput(const std::shared_ptr<Rules>& rules, const std::string& csvFile,
                                       bool outputTrackablePoints) {
    m_->csvWriter_.reset();  // closes the earlier file before the new one opens
    auto writer = std::make_shared<TrackableCSVWriter>(csvFile);
    writer->setWriteTrackablePoints(outputTrackablePoints);
    m_->csvWriter_ = writer;
    // After a loop back the times start again: the writer must accept them. The reset arrives on the
    // player's thread, the maps on the tracking chain's; the writer has no lock, so the reset is
    // noted here and handed to it on the maps' thread, before the next map.
    auto restart = std::make_shared<std::atomic<bool>>(false);
    m_->connections_ += m_->resetTrackerSignal_.connect([restart](bool restarted) {
        if (restarted) {
            restart->store(true);
        }
    });
    m_->connections_ += rules->connectStitchedTrackables<ManagedPoint>([writer, restart](const Stitched& map) {
        if (restart->exchange(false)) {
            writer->slotResetTracker(true);
        }
        writer->slot<ManagedPoint>(map);
    });
}

int PipelineManager::getTCPPublisherPortNumber(PublisherType type) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->publishersSetup_ ? m_->publishersSetup_->getTCPPublisherPortNumber(type) : -1;
}

bool PipelineManager::isTCPPublisherPortNumberChanged(const std::string& settingsPath) {
    const std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    return m_->publishersSetup_ && m_->publishersSetup_->isTCPPublisherPortNumberChanged(settingsPath);
}

int PipelineManager::getDefaultTcpPublisherPortNumber(PublisherType type) {
    switch (type) {
    case PELLIN1_OBJECT_LIST:
        return 17171;
    case DOVRIN_OBJECT_LIST:
        return 17161;
    case PELLIN1_ZONE_LIST:
        return 17172;
    case CONFIGURATION_CLIENT_DATA:
        return 17175;
    case MONITOR_CLIENT_DATA:
        return 17176;
    case SENSOR_HEALTH_STATE:
        return 17168;
    case PELLIN1_STATE:
        return 17178;
    case DOVRIN_COUNTER_LINE_OBJECT_LIST:
        return 17163;
    }
    return -1;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
