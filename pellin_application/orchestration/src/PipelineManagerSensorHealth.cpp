// SNMP sensor health of the pipeline manager: every LiDAR that no driver plug-in serves is polled,
// each answer becomes the newest record of its sensor in the SNMP cache, and the sensor state of
// all LiDARs is published on the two sensor-state publishers.
//
// Threading: answers and their publication run on the poller's poll thread, the connection,
// masking and weather handlers call the publication on their modules' threads. Both take the
// manager's mutex within a bound (see BoundedLock.h) and only to copy what they use; parsing,
// storing and publishing run without it. The cache guards itself; its pointer is replaced by a
// set-up and read by the gRPC threads without the mutex, so it is loaded and stored atomically.
// Failure mode: an answer that cannot be used is logged at debug or trace and dropped; the cache
// keeps the host's previous record and nothing is published.

#include <chrono>
#include <optional>
#include <stdexcept>

#include <pellin/fusion_publishing/PublishersSetup.h>
#include <pellin/fusion_publishing/SensorStatePublisher.h>
#include <pellin_application/orchestration/BoundedLock.h>
#include <pellin_application/orchestration/SensorHealthPolling.h>
#include <pellin_application/orchestration/SensorHealthSettings.h>
#include <settings_manager/Utf8.h>
#include <snmp/SNMPCache.h>
#include <snmp/SNMPHostRawData.h>
#include <snmp/SNMPManager.h>
#include <varnello_client/DeviceInfo.h>

#include "PipelineManagerMembers.h"

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// How long a poller or sensor thread waits for the manager before it drops what it would do: a
// build holds the mutex while it restarts the poller or replaces the sensors, and waits for them.
constexpr std::chrono::milliseconds HEALTH_LOCK_BOUND(2000);

std::shared_ptr<snmp::SNMPCache> currentCache(const PipelineManager::Members& m) {
    return std::atomic_load(&m.snmpCache_);
}

std::optional<LidarInfo> lidarAt(const RawDataPipeline& input, const std::string& host) {
    for (const LidarInfo& info : input.getSensorInfos()) {
        if (info.host == host) {
            return info;
        }
    }
    return std::nullopt;
}

std::uint64_t nanosecondsSince1970() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// What one publication of the sensor state needs, copied under the manager's mutex.
struct SensorStateSnapshot {
    std::shared_ptr<SensorStatePublisher> publishers[2];
    std::vector<LidarInfo> lidars;
    std::shared_ptr<snmp::SNMPCache> cache;
    bool masking = false;
    bool weather = false;
};

}  // namespace

PipelineManager::SNMPRecord PipelineManager::getSNMPCache(const std::string& host) {
    const std::shared_ptr<snmp::SNMPCache> cache = currentCache(*m_);
    return cache ? cache->get(host) : SNMPRecord();
}

std::vector<PipelineManager::SNMPRecord> PipelineManager::getAllSNMPCache() {
    const std::shared_ptr<snmp::SNMPCache> cache = currentCache(*m_);
    return cache ? cache->getAll() : std::vector<SNMPRecord>();
}

void PipelineManager::setupSNMPListener() {
    std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    if (!m_->rawDataPipeline_) {
        return;
    }
    const std::vector<LidarInfo> lidars = polledLidars(m_->rawDataPipeline_->getSensorInfos());
    auto cache = std::make_shared<snmp::SNMPCache>();
    cache->connectSensorHealthUpdate([this](SNMPRecord record) { m_->snmpSensorHealthSignal_(record); });
    std::atomic_store(&m_->snmpCache_, cache);
    if (!lidars.empty() && readSensorHealthSettings(*m_->settings_).builtInDefault) {
        logger.warnStream() << "SNMP health is polled with the built-in community; set SNMP.community in the "
                               "settings to the sensors' own";
    }
    for (const LidarInfo& lidar : lidars) {
        setupSNMPListener(toUtf8(lidar.name, InvalidCharacters::Replace), lidar.host, false);
    }
}

void PipelineManager::setupSNMPListener(const std::string& name, const std::string& host, bool oneShot) {
    std::lock_guard<std::recursive_mutex> lock(m_->mutex_);
    const std::string community = readSensorHealthSettings(*m_->settings_).community;
    // The answers of a registration end with its cache: a later set-up's cache or the manager's end
    // leave them unread.
    const std::weak_ptr<snmp::SNMPCache> registration = currentCache(*m_);
    const auto answered = [this, name, host, registration](std::shared_ptr<std::map<std::string, std::string>> answer) {
        if (registration.expired() || !answer) {
            return;
        }
        try {
            parseSNMPResponse(name, host, answer);
        } catch (const std::exception& e) {
            logger.debugStream() << "SNMP answer of " << name << "/" << host << " dropped: " << e.what();
        }
    };
    pollSensorHealth(SNMPManager::getInstance(), host, community, answered, oneShot);
}

void PipelineManager::parseSNMPResponse(const std::string& name, const std::string& host,
                                        const std::shared_ptr<std::map<std::string, std::string>>& answer) {
    std::optional<LidarInfo> lidar;
    std::string model;
    std::shared_ptr<snmp::SNMPCache> cache;
    {
        const auto lock = lockWithin(m_->mutex_, HEALTH_LOCK_BOUND);
        if (!lock.owns_lock()) {
            logger.debugStream() << "SNMP answer of " << name << "/" << host
                                 << " dropped: the pipeline is being rebuilt";
            return;
        }
        if (!m_->rawDataPipeline_) {
            return;
        }
        lidar = lidarAt(*m_->rawDataPipeline_, host);
        if (!lidar) {
            return;  // no longer among the LiDARs
        }
        if (const auto device = m_->rawDataPipeline_->getDeviceInfoByIp(host)) {
            model = device->getDeviceProperty("model");
        }
        cache = currentCache(*m_);
    }
    const SNMPRecord record = healthRecordOf(*lidar, *answer, model, logger);
    if (!record || !cache) {
        return;
    }
    cache->set(host, record);
    logger.traceStream() << record->debugInfo();
    publishSensorState(host, toUtf8(lidar->frameId, InvalidCharacters::Replace));
}

void PipelineManager::publishSensorState(const std::string& host, const std::string& frameId) {
    SensorStateSnapshot state;
    {
        const auto lock = lockWithin(m_->mutex_, HEALTH_LOCK_BOUND);
        if (!lock.owns_lock()) {
            logger.debugStream() << "Sensor state of " << host << " not published: the pipeline is being rebuilt";
            return;
        }
        if (!m_->rawDataPipeline_ || !m_->publishersSetup_) {
            return;
        }
        state.publishers[0] = m_->publishersSetup_->getSensorStatePublisher();
        state.publishers[1] = m_->publishersSetup_->getPellin1StatePublisher();
        state.masking = getMaskingEnabled();
        try {
            state.weather = getWeatherAlertEnabled();
        } catch (const std::exception&) {
            state.weather = false;  // no finished build yet: no weather alert runs
        }
        state.lidars = m_->rawDataPipeline_->getSensorInfos();
        state.cache = currentCache(*m_);
    }
    const std::vector<SNMPRecord> records =
        state.cache ? cachedRecordsOf(state.lidars, *state.cache) : std::vector<SNMPRecord>(state.lidars.size());
    const std::uint64_t now = nanosecondsSince1970();
    for (const std::shared_ptr<SensorStatePublisher>& publisher : state.publishers) {
        if (publisher) {
            publisher->slot(now, frameId, state.lidars, records, state.masking, state.weather);
        }
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
