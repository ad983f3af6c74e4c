// Zones and event zones of the pipeline manager: each change reaches the live modules at once and
// is written into the settings file before the operation returns.
//
// Threading: every operation holds the manager's mutex for its whole run; the zone processors and
// event zones guard themselves against their pipeline threads. The re-announcement also arrives
// on the rules' thread and takes the mutex within a bound (see BoundedLock.h).
// Failure mode: std::runtime_error with the sentence the zone calls answer; the settings cursor is
// restored on every exit and changes already made stay.

#include <stdexcept>

#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin/rules_events/Rules.h>
#include <pellin_application/orchestration/BoundedLock.h>
#include <pellin_application/orchestration/CloudZoneEditing.h>
#include <pellin_application/orchestration/EventZoneEditing.h>
#include <settings_manager/SettingsManager.h>

#include "PipelineManagerMembers.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The same wording as `texts::NOT_INITIALIZED`, held separately here, so a change to one has to be
// made to the other.
const char* const NOT_INITIALIZED = "Pipeline Manager hasn't initialized";
const char* const NO_EVENT_ZONE_PROCESSOR = "event zone processor doesn't exist";
const char* const OBSOLETE_ACTIONS = "Event handler doesn't exist and its function is obsoleted";
// How long the rules' thread waits for the manager before it drops a re-announcement.
constexpr std::chrono::milliseconds ANNOUNCEMENT_LOCK_BOUND(2000);

// Expects the caller to hold the mutex. The flag is false before the first successful build and
// again after an abandoned one.
void requireInitialized(const PipelineManager::Members& m) {
    if (!m.initialized_) {
        throw std::runtime_error(NOT_INITIALIZED);
    }
}

// The reference is good while the caller holds the mutex, because a rebuild replaces the
// processor.
ManagedEventZoneProcessor& eventZonesOf(const PipelineManager::Members& m) {
    if (!m.eventZoneProcessor_) {
        throw std::runtime_error(NO_EVENT_ZONE_PROCESSOR);
    }
    return *m.eventZoneProcessor_;
}

// Refuses the change while the recorder writes.
void refuseWhileRecording(PipelineManager& manager, const char* text) {
    // Called before a change is applied, so a refusal leaves both the live modules and the
    // settings untouched. The text names the operation that was refused.
    if (manager.isRecorderLogging()) {
        throw std::runtime_error(text);
    }
}

// The LiDARs' zone processors in LiDAR order. A change fails for a LiDAR without a front end, as
// the map does; the queries leave such a LiDAR out (a stopped pipeline has no front ends).
enum class MissingFrontEnd { fail, skip };

// Collects plain pointers that the manager's pipelines own, so the list must not outlive the lock.
// With LiDARs A, B and C and no front end for B, `skip` returns A and C, while `fail` throws
// std::out_of_range at B. The list is complete before a change starts, so that failure alters no
// LiDAR.
CloudZoneList lidarZonesOf(PipelineManager& manager, PipelineManager::Members& m,
                           MissingFrontEnd missing = MissingFrontEnd::fail) {
    CloudZoneList processors;
    for (const std::string& name : manager.getSensorNames(PipelineManager::SensorType::Lidar)) {
        const auto frontEnd = m.staticCloudPipelines_.find(name);
        if (frontEnd == m.staticCloudPipelines_.end() && missing == MissingFrontEnd::skip) {
            continue;
        }
        processors.push_back(&m.staticCloudPipelines_.at(name)->getCloudZoneProcessor());
    }
    return processors;
}

}  // namespace

// ---- inclusion and exclusion zones ------------------------------------------------------------

void PipelineManager::addInclusionZone(const std::shared_ptr<filter::detection::Zone3dPellin>& zone) {
    // The zone changes share this order: lock, check, change the processors and settings together,
    // then write the file. An exception from an earlier step therefore leaves the file unwritten.
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    addCloudZoneToAll(lidarZonesOf(*this, *m_), CloudZoneKind::inclusion, zone, *m_->settings_);
    saveXML();
}

void PipelineManager::addExclusionZone(const std::shared_ptr<filter::detection::Zone3dPellin>& zone) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    addCloudZoneToAll(lidarZonesOf(*this, *m_), CloudZoneKind::exclusion, zone, *m_->settings_);
    saveXML();
}

void PipelineManager::editInclusionZone(const std::shared_ptr<filter::detection::Zone>& footprint, double zMin,
                                        double zMax, bool enabled, const ZoneId& id) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    // An inclusion edit passes an empty list of sensors, where an exclusion edit passes on the
    // caller's sensor names.
    editCloudZoneInAll(lidarZonesOf(*this, *m_), CloudZoneKind::inclusion, footprint, zMin, zMax, enabled, {}, id,
                       *m_->settings_);
    saveXML();
}

void PipelineManager::editExclusionZone(const std::shared_ptr<filter::detection::Zone>& footprint, double zMin,
                                        double zMax, bool enabled, const std::vector<std::string>& sensorNames,
                                        const ZoneId& id) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    editCloudZoneInAll(lidarZonesOf(*this, *m_), CloudZoneKind::exclusion, footprint, zMin, zMax, enabled, sensorNames,
                       id, *m_->settings_);
    saveXML();
}

void PipelineManager::removeInclusionZone(const ZoneId& id) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    // Removing zones and switching them on or off are refused during a recording; adding and
    // editing are not.
    refuseWhileRecording(*this, "Recording is in progress and cannot remove inclusion zone");
    removeCloudZonesFromAll(lidarZonesOf(*this, *m_), CloudZoneKind::inclusion, id, *m_->settings_);
    saveXML();
}

void PipelineManager::removeExclusionZone(const ZoneId& id) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot remove exclusion zone");
    removeCloudZonesFromAll(lidarZonesOf(*this, *m_), CloudZoneKind::exclusion, id, *m_->settings_);
    saveXML();
}

void PipelineManager::removeAllInclusionZones() {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot remove inclusion zone");
    // No id stands for all zones of this kind, so one helper serves both the single and the
    // complete removal.
    removeCloudZonesFromAll(lidarZonesOf(*this, *m_), CloudZoneKind::inclusion, std::nullopt, *m_->settings_);
    saveXML();
}

void PipelineManager::removeAllExclusionZones() {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot remove exclusion zone");
    removeCloudZonesFromAll(lidarZonesOf(*this, *m_), CloudZoneKind::exclusion, std::nullopt, *m_->settings_);
    saveXML();
}

void PipelineManager::setInclusionZonesEnabled(bool enabled) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot enable/disable inclusion zones");
    setCloudZonesEnabledInAll(lidarZonesOf(*this, *m_), CloudZoneKind::inclusion, enabled, *m_->settings_);
    saveXML();
}

void PipelineManager::setExclusionZonesEnabled(bool enabled) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot enable/disable exclusion zones");
    setCloudZonesEnabledInAll(lidarZonesOf(*this, *m_), CloudZoneKind::exclusion, enabled, *m_->settings_);
    saveXML();
}

bool PipelineManager::getInclusionZonesEnabled() {
    Lock lock(m_->mutex_);
    // The flag is tested first, so before a build the answer is false without asking for any
    // LiDAR. LiDARs without a front end are left out and do not make the query fail.
    return m_->initialized_ &&
           cloudZonesEnabled(lidarZonesOf(*this, *m_, MissingFrontEnd::skip), CloudZoneKind::inclusion);
}

bool PipelineManager::getExclusionZonesEnabled() {
    Lock lock(m_->mutex_);
    return m_->initialized_ &&
           cloudZonesEnabled(lidarZonesOf(*this, *m_, MissingFrontEnd::skip), CloudZoneKind::exclusion);
}

// Before a build there are no front ends to ask: the maps are empty then.
PipelineManager::ZoneMap PipelineManager::getInclusionZoneMap() {
    Lock lock(m_->mutex_);
    return m_->initialized_
               ? mergedCloudZones(lidarZonesOf(*this, *m_, MissingFrontEnd::skip), CloudZoneKind::inclusion)
               : ZoneMap();
}

PipelineManager::ZoneMap PipelineManager::getExclusionZoneMap() {
    Lock lock(m_->mutex_);
    return m_->initialized_
               ? mergedCloudZones(lidarZonesOf(*this, *m_, MissingFrontEnd::skip), CloudZoneKind::exclusion)
               : ZoneMap();
}

// ---- event zones ---------------------------------------------------------------------------

void PipelineManager::addEventZone(const std::shared_ptr<ManagedEventZone>& zone) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    if (!m_->eventZoneProcessor_ || !zone) {
        throw std::runtime_error("event zone processor or event zone doesn't exist");
    }
    // A refused zone throws before anything is saved, so the settings keep the previous set of
    // zones.
    if (!m_->eventZoneProcessor_->addEventZone(zone)) {
        throw std::runtime_error("Total number of event zones exceeds maximum.");
    }
    // Two steps: the processor writes its zones into the settings in memory, then `saveXML` brings
    // the settings to disk. Without the first, the file would be written with the old zones.
    m_->eventZoneProcessor_->save(*m_->settings_);
    saveXML();
}

void PipelineManager::editEventZone(std::chrono::milliseconds debounceTime, int sensitivity,
                                    const std::shared_ptr<filter::detection::Zone>& footprint, double zMin, double zMax,
                                    bool enabled, const ZoneId& id) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    ManagedEventZoneProcessor& processor = eventZonesOf(*m_);
    // The shared pointer keeps the zone alive for the whole edit. An unknown id is an error here,
    // unlike in `removeEventZone`.
    const std::shared_ptr<ManagedEventZone> zone = processor.getEventZone(id);
    if (!zone) {
        throw std::runtime_error("Event zone doesn't exist");
    }
    EventZoneEdit edit;
    // The edit holds milliseconds as an int, so 1500 ms becomes 1500 and the count has to fit that
    // type, which with 32 bits ends a little below 25 days.
    edit.debounceTime = std::chrono::duration<int, std::milli>(static_cast<int>(debounceTime.count()));
    edit.sensitivity = sensitivity;
    edit.footprint = footprint;
    edit.zMin = zMin;
    edit.zMax = zMax;
    edit.enabled = enabled;
    applyEventZoneEdit(*zone, edit);
    processor.save(*m_->settings_);
    saveXML();
    // Someone may already be standing in the edited zone, and without this call a recording rule
    // would wait for the next entry. It comes after the save, so the edit is on disk first.
    slotOccupiedZone(id);
}

void PipelineManager::removeEventZone(const ZoneId& id) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    ManagedEventZoneProcessor& processor = eventZonesOf(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot remove zone");
    // An unknown id is not an error: the settings are saved all the same, and rules that still
    // refer to the id are removed below.
    if (const std::shared_ptr<ManagedEventZone> zone = processor.getEventZone(id)) {
        // The processor may not be the zone's only owner, so its connections are cut explicitly
        // and do not depend on the zone being destroyed.
        zone->disconnectAll();
        processor.removeEventZone(id);
    }
    processor.save(*m_->settings_);
    saveXML();
    // Done after the file is written, and only if a build has created the rules.
    if (m_->rules_) {
        m_->rules_->removeRules(id);
    }
}

void PipelineManager::removeAllEventZones() {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    ManagedEventZoneProcessor& processor = eventZonesOf(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot remove zone");
    // Each zone is disconnected while the map still lists it; after the clear there would be no
    // way to reach them from here.
    for (const auto& entry : processor.getEventZoneMap()) {
        entry.second->disconnectAll();
    }
    processor.clearAllEventZones();
    processor.save(*m_->settings_);
    saveXML();
}

void PipelineManager::setEventZonesEnabled(bool enabled) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    ManagedEventZoneProcessor& processor = eventZonesOf(*m_);
    refuseWhileRecording(*this, "Recording is in progress and cannot enable/disable zones");
    processor.setEnabled(enabled);
    processor.save(*m_->settings_);
    saveXML();
    // No single zone changed, so a default id is passed. After a disable, the call returns at its
    // own test for enabled zones and announces nothing.
    slotOccupiedZone(ZoneId());
}

void PipelineManager::setEventZonesLogToFileEnabled(bool enabled) {
    Lock lock(m_->mutex_);
    requireInitialized(*m_);
    ManagedEventZoneProcessor& processor = eventZonesOf(*m_);
    // Permitted during a recording, and it needs no re-announcement, as occupancy is not affected.
    processor.setLogToFile(enabled);
    processor.save(*m_->settings_);
    saveXML();
}

bool PipelineManager::getEventZonesEnabled() {
    Lock lock(m_->mutex_);
    return m_->eventZoneProcessor_ && m_->eventZoneProcessor_->enabled();
}

bool PipelineManager::getEventZonesLogToFileEnabled() {
    Lock lock(m_->mutex_);
    return m_->eventZoneProcessor_ && m_->eventZoneProcessor_->logToFile();
}

// The lock ends with this call but the reference lives on. Callers may use it only until the next
// build, which replaces the processor.
ManagedEventZoneProcessor& PipelineManager::getEventZoneProcessor() {
    Lock lock(m_->mutex_);
    if (!m_->eventZoneProcessor_) {
        throw std::runtime_error("PipelineManager is uninitialized. Please initialize before accessing members.");
    }
    return *m_->eventZoneProcessor_;
}

// Needs an input but not a finished build, so it tests the input itself and not `initialized_`.
// Playback is refused in both directions.
void PipelineManager::setEventZoneViolationRecordEnabled(bool enable) {
    Lock lock(m_->mutex_);
    if (!m_->rawDataPipeline_) {
        throw std::runtime_error("Raw data pipeline is not initialized");
    }
    if (m_->mode_ == RawDataPipeline::REPLAY) {
        throw std::runtime_error("Event recording is not available for playback");
    }
    // Only switching on collides with manual recording; switching event recording off stays
    // possible while manual recording is set.
    if (enable && m_->rawDataPipeline_->getRecordManually()) {
        throw std::runtime_error("Manual recording is on and cannot set event recording");
    }
    refuseWhileRecording(*this, "Recording is in progress and cannot enable/disable event recording");
    // Without rules the call ends quietly and changes nothing.
    if (m_->rules_) {
        m_->rules_->setRecordEnabled(enable);
        m_->rules_->saveSettings();
        // After switching on, zones already occupied can trigger a recording straight away. After
        // switching off, the call returns early because the rules no longer record.
        slotOccupiedZone(ZoneId());
    }
}

bool PipelineManager::getEventZoneViolationRecordEnabled() {
    Lock lock(m_->mutex_);
    return m_->rules_ && m_->rules_->getRecordEnabled();
}

// ---- the legacy violation actions: no table is kept, so each fails before any other test ----

void PipelineManager::addEventZoneViolationAction(const ZoneId&, TriggerState, ViolationAction) {
    // The lock makes the call wait for a running operation to finish before it fails.
    Lock lock(m_->mutex_);
    throw std::runtime_error(OBSOLETE_ACTIONS);
}

void PipelineManager::removeEventZoneViolationAction(const ZoneId&, TriggerState, ViolationAction) {
    Lock lock(m_->mutex_);
    throw std::runtime_error(OBSOLETE_ACTIONS);
}

void PipelineManager::removeEventZoneViolationTrigger(const ZoneId&, TriggerState) {
    Lock lock(m_->mutex_);
    throw std::runtime_error(OBSOLETE_ACTIONS);
}

void PipelineManager::updateEventZoneViolationAction(const ZoneId&, TriggerState, ViolationAction, ViolationAction) {
    Lock lock(m_->mutex_);
    throw std::runtime_error(OBSOLETE_ACTIONS);
}

void PipelineManager::updateEventZoneViolationTrigger(const ZoneId&, TriggerState, TriggerState) {
    Lock lock(m_->mutex_);
    throw std::runtime_error(OBSOLETE_ACTIONS);
}

PipelineManager::ViolationActions PipelineManager::getEventZoneViolationActions(const ZoneId&) {
    Lock lock(m_->mutex_);
    throw std::runtime_error(OBSOLETE_ACTIONS);
}

// ---- the occupancy re-announcement ------------------------------------------------------------

// Tells the rules about zones that are occupied already, so that a recording rule takes effect
// without waiting for the next entry. Inside the zone operations the mutex is this thread's
// already; from the rules' zone signal it is taken within a bound.
void PipelineManager::slotOccupiedZone(const ZoneId& id) {
    // A rebuild can hold the mutex while it waits for the thread this call runs on, so the wait
    // has to end by itself. The zone operations own the recursive mutex already and get it at
    // once.
    const auto lock = lockWithin(m_->mutex_, ANNOUNCEMENT_LOCK_BOUND);
    if (!lock.owns_lock()) {
        logger.debugStream() << "Occupancy of the event zones not re-announced: the pipeline is being rebuilt";
        return;
    }
    // Local shared pointers keep both objects alive until the loop has finished.
    const std::shared_ptr<ManagedEventZoneProcessor> processor = m_->eventZoneProcessor_;
    const std::shared_ptr<Rules> rules = m_->rules_;
    if (!processor || !processor->enabled() || !rules || !rules->getRecordEnabled()) {
        return;
    }
    // A recorder that is already writing needs no further trigger, and without an input there is
    // nothing to record.
    if (!m_->rawDataPipeline_ || isRecorderLogging()) {
        return;
    }
    // The notices go straight to the rules and not through the processor's violation signal, so
    // the violations logger does not record them as new events.
    for (const EventZoneViolation& notice : occupancyNotices(processor->getEventZoneMap(), id)) {
        rules->slotEventZoneViolations(notice);
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
