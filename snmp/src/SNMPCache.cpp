/*
 * Keeps the latest record per sensor key, together with the set of keys marked disconnected, and
 * passes records to the connected slots. Polled records come in through `set`, while the
 * connection, masking and weather setters change flags in place on the stored record. One shared
 * mutex guards both containers: lookups take it shared, changes take it exclusively. Signals are
 * raised while the exclusive lock is held, so a slot must not call back into the cache.
 */
#include <snmp/SNMPCache.h>

#include <mutex>

namespace varnello {
namespace snmp {

namespace {

// A comparison with NaN counts as a change.
bool differs(double a, double b) { return !(a == b); }

// Only a K7 record can signal: the first one, one replacing another kind, or one whose error code,
// frame rate or temperature differs. Going from 40.0 to 41.0 degrees signals; a change of NMEA
// status alone does not. A null `previous` casts to null and is caught before it is dereferenced.
bool worthSignalling(const SNMPHostRawData* previous, const SNMPHostRawData& record) {
    const auto* current = dynamic_cast<const SNMPHostRawData_K7*>(&record);
    if (current == nullptr || record.sensorType != 1) {
        return false;
    }
    const auto* before = dynamic_cast<const SNMPHostRawData_K7*>(previous);
    if (before == nullptr || previous->sensorType != 1) {
        return true;
    }
    return before->errorCode != current->errorCode || differs(before->frameRate, current->frameRate) ||
           differs(before->temperature, current->temperature);
}

}  // namespace

SNMPCache::~SNMPCache() { healthSignal_.disconnectAll(); }

void SNMPCache::set(const std::string& key, const Record& record) {
    if (!record) {
        return;
    }
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (disconnected_.count(key) != 0) {
        return;  // polled while the sensor is marked disconnected
    }
    const auto found = records_.find(key);
    Record previous = found == records_.end() ? nullptr : found->second;
    // A poll does not know these two flags, so they are carried over before the new record becomes
    // visible.
    if (previous) {
        record->maskingDetected = previous->maskingDetected.load();
        record->weatherCompromised = previous->weatherCompromised.load();
    }
    records_[key] = record;
    if (worthSignalling(previous.get(), *record)) {
        healthSignal_(record);
    }
}

SNMPCache::Record SNMPCache::get(const std::string& key) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    const auto found = records_.find(key);
    return found == records_.end() ? nullptr : found->second;
}

std::vector<SNMPCache::Record> SNMPCache::getAll() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    std::vector<Record> all;
    all.reserve(records_.size());
    for (const auto& entry : records_) {
        all.push_back(entry.second);
    }
    return all;
}

void SNMPCache::erase(const std::string& key) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // The disconnected mark goes too, so a later `set` for this key is stored again.
    records_.erase(key);
    disconnected_.erase(key);
}

bool SNMPCache::empty() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return records_.empty();
}

void SNMPCache::setConnectionStatus(const std::string& key, bool value) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (value) {
        disconnected_.erase(key);
    } else {
        disconnected_.insert(key);
    }
    setStatusLocked(key, &SNMPHostRawData::connected, value);
}

void SNMPCache::setMaskingStatus(const std::string& key, bool value) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    setStatusLocked(key, &SNMPHostRawData::maskingDetected, value);
}

void SNMPCache::setWeatherStatus(const std::string& key, bool value) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    setStatusLocked(key, &SNMPHostRawData::weatherCompromised, value);
}

// The caller holds the exclusive lock. An unknown key gets a base record of type 0, and the signal
// is raised even when the flag already had this value.
void SNMPCache::setStatusLocked(const std::string& key, std::atomic<bool> SNMPHostRawData::*flag, bool value) {
    Record& record = records_[key];
    if (!record) {
        record = std::make_shared<SNMPHostRawData>();
        record->sensorIp = key;
    }
    ((*record).*flag).store(value);
    healthSignal_(record);
}

void SNMPCache::connectSensorHealthUpdate(const std::function<void(Record)>& slot) { healthSignal_.connect(slot); }

}  // namespace snmp
}  // namespace varnello
