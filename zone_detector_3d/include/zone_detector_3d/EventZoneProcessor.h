#pragma once

#include <zone_detector_3d/EventZone3d.h>

#include <logging_manager/LoggedComponent.h>
#include <ytl/ScopedConnection.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnello {
namespace pellin {
namespace modules {

// Owns the event zones by identifier, persists them in the "EventZones" section, forwards every
// frame, history list and deletion list to every zone in identifier order, and re-emits the
// zones' records and contained sets on its own two signals.
//
// Threading: the inputs run on the pipeline thread, the zone-set operations, flags and
// load/save on other threads. A lock guards the zone set only; inputs walk a snapshot taken
// under it, so a consumer may look zones up from inside an emission. Lock order during an
// evaluation: the zone's mutex, its signal's, then this processor's signal's.
template <class Point>
class EventZoneProcessor : public LoggedComponent {
public:
    using Zone = EventZone3d<Point>;
    using ZoneMap = std::map<boost::uuids::uuid, std::shared_ptr<Zone>>;
    using ContainedSet = typename Zone::ContainedSet;

    EventZoneProcessor() = default;
    // Builds an empty processor; loading is a separate call.
    explicit EventZoneProcessor(SettingsManager& settings);
    ~EventZoneProcessor() override;
    EventZoneProcessor(const EventZoneProcessor&) = delete;
    EventZoneProcessor& operator=(const EventZoneProcessor&) = delete;

    // False for a null zone or an identifier already held (the held zone stays).
    bool addEventZone(std::shared_ptr<Zone> zone);
    void removeEventZone(boost::uuids::uuid id);
    void removeEventZone(std::shared_ptr<Zone> zone);
    void clearAllEventZones();
    // The zone goes on evaluating, but nothing of it reaches this processor's signals.
    void disconnectZone(boost::uuids::uuid id);
    std::shared_ptr<Zone> getEventZone(boost::uuids::uuid id) const;
    // The first zone, in identifier order, whose name equals `name` exactly.
    std::shared_ptr<Zone> getEventZone(const std::string& name) const;
    // A snapshot of the zone set.
    ZoneMap getEventZoneMap() const;

    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }
    bool logToFile() const { return logToFile_.load(); }
    void setLogToFile(bool logToFile) { logToFile_.store(logToFile); }

    ytl::Connection connectViolations(const std::function<void(EventZoneViolation)>& slot);
    ytl::Connection connectContainedTrackables(const std::function<void(ContainedSet)>& slot);
    void disconnectAll();

    void slotViolations(const typename Zone::TrackableFrame& frame);
    void slotViolations(const typename Zone::Histories& histories);
    void slotDeletions(const std::vector<TrackableID>& deleted);

    // Replaces the zone set with the section's; a zone node that cannot be read is skipped with
    // one warning and the others load. Saving skips a zone without a footprint.
    virtual void load(SettingsManager& settings);
    virtual void save(SettingsManager& settings);

private:
    std::vector<std::shared_ptr<Zone>> snapshot() const;
    template <class Input>
    void forward(const Input& input);

    // Serialises the zone-set changes (add, remove, clear, load) around connecting a zone; never
    // taken by the inputs or the look-ups.
    std::mutex membershipMutex_;
    mutable std::mutex zonesMutex_;
    ZoneMap eventZoneMap_;
    ytl::Signal<EventZoneViolation> violations_;
    ytl::Signal<ContainedSet> containedTrackablesSignal_;
    filter::detection::KeptConnections connections_;
    // This processor's slots on each held zone, under `membershipMutex_`; after the signals they emit on.
    std::map<boost::uuids::uuid, ytl::ScopedConnections> zoneConnections_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> logToFile_{false};
};

extern template class EventZoneProcessor<ytl::Cart<float, frames::World>>;
extern template class EventZoneProcessor<ytl::Cart<float, frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
