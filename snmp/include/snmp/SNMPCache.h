#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <snmp/SNMPHostRawData.h>
#include <ytl/Signal.h>

namespace varnello {
namespace snmp {

/// The latest health record of every sensor, keyed by its address text.
///
/// Threads: any. Readers share the lock, writers hold it alone. The health signal fires on the
/// writer's thread while the exclusive lock is held, so a slot must not call back into the cache.
/// Records are shared: a reader keeps what it got; a later `set` replaces the stored pointer,
/// while a status update changes the flags of the stored record in place.
class SNMPCache {
public:
    using Record = std::shared_ptr<SNMPHostRawData>;

    SNMPCache() = default;
    SNMPCache(const SNMPCache&) = delete;
    SNMPCache& operator=(const SNMPCache&) = delete;
    ~SNMPCache();

    /// Stores a polled record unless the sensor was marked disconnected; keeps the masking and
    /// weather status of the previous record; signals a K7 record that is new or whose error
    /// code, frame rate or temperature changed.
    void set(const std::string& key, const Record& record);
    Record get(const std::string& key);
    /// All records in key order.
    std::vector<Record> getAll();
    void erase(const std::string& key);
    bool empty();

    /// Each creates a base record for an unknown key, sets its flag and always signals.
    void setConnectionStatus(const std::string& key, bool value);
    void setMaskingStatus(const std::string& key, bool value);
    void setWeatherStatus(const std::string& key, bool value);

    void connectSensorHealthUpdate(const std::function<void(Record)>& slot);

private:
    /// The caller holds the exclusive lock.
    void setStatusLocked(const std::string& key, std::atomic<bool> SNMPHostRawData::*flag, bool value);

    std::map<std::string, Record> records_;
    /// Keys whose sensor was explicitly marked disconnected: their polled values are dropped. A
    /// record made by a masking or weather status starts with `connected` false without being
    /// marked, so the next polled record is stored.
    std::set<std::string> disconnected_;
    std::shared_mutex mutex_;
    ytl::Signal<Record> healthSignal_;
};

}  // namespace snmp
}  // namespace varnello
