/*
 * Fans each tracker input out to a set of event zones and passes what they emit on to the
 * processor's own two signals. Changes to the set hold membershipMutex_ throughout, including
 * connecting or disconnecting the zone, and take zonesMutex_ inside it only around the map access.
 * Zones are evaluated and disconnected with zonesMutex_ released: a zone emits with its own mutex
 * held and its consumer may look zones up here, so holding the two in the opposite order could
 * deadlock.
 */
#pragma once

// The definitions of EventZoneProcessor, for the one source that instantiates it.

#include <zone_detector_3d/EventZone3dImpl.h>
#include <zone_detector_3d/EventZoneProcessor.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class Point>
EventZoneProcessor<Point>::EventZoneProcessor(SettingsManager&) {}

template <class Point>
EventZoneProcessor<Point>::~EventZoneProcessor() {
    // Zones may outlive the processor in other hands: none may call back into it.
    clearAllEventZones();
}

template <class Point>
bool EventZoneProcessor<Point>::addEventZone(std::shared_ptr<Zone> zone) {
    if (!zone) {
        return false;
    }
    // Held until the zone is connected, so that a removal meanwhile cannot leave it connected.
    std::lock_guard<std::mutex> membership(membershipMutex_);
    {
        std::lock_guard<std::mutex> lock(zonesMutex_);
        // A duplicate identifier ends here, before anything is connected, so the held zone and its
        // connections stay untouched.
        if (!eventZoneMap_.emplace(zone->getId(), zone).second) {
            return false;
        }
    }
    ytl::ScopedConnections& connections = zoneConnections_[zone->getId()];
    // Both slots capture this, so they must be cut before the processor is gone; the destructor
    // does so through clearAllEventZones.
    connections += zone->connectViolations([this](EventZoneViolation violation) { violations_(violation); });
    connections +=
        zone->connectContainedTrackables([this](ContainedSet set) { containedTrackablesSignal_(std::move(set)); });
    return true;
}

template <class Point>
void EventZoneProcessor<Point>::removeEventZone(boost::uuids::uuid id) {
    std::lock_guard<std::mutex> membership(membershipMutex_);
    std::shared_ptr<Zone> zone;
    {
        std::lock_guard<std::mutex> lock(zonesMutex_);
        const auto found = eventZoneMap_.find(id);
        if (found == eventZoneMap_.end()) {
            return;
        }
        // Keeps the zone alive past the erase, so that it is disconnected after zonesMutex_ is
        // released. An input already walking a snapshot may still evaluate it, but its records no
        // longer arrive here.
        zone = found->second;
        eventZoneMap_.erase(found);
    }
    zone->disconnectAll();
    zoneConnections_.erase(id);
}

template <class Point>
void EventZoneProcessor<Point>::removeEventZone(std::shared_ptr<Zone> zone) {
    if (!zone) {
        return;
    }
    std::lock_guard<std::mutex> membership(membershipMutex_);
    // Applies to the zone passed in even if this processor does not hold it.
    zone->disconnectAll();
    {
        std::lock_guard<std::mutex> lock(zonesMutex_);
        eventZoneMap_.erase(zone->getId());
    }
    // Also cuts a different zone held under the same identifier: nothing outside the map reaches us.
    zoneConnections_.erase(zone->getId());
}

template <class Point>
void EventZoneProcessor<Point>::clearAllEventZones() {
    std::lock_guard<std::mutex> membership(membershipMutex_);
    ZoneMap zones;
    {
        std::lock_guard<std::mutex> lock(zonesMutex_);
        // Swapped out so that look-ups see an empty set at once, while the zones are disconnected
        // without zonesMutex_.
        zones.swap(eventZoneMap_);
    }
    for (auto& entry : zones) {
        entry.second->disconnectAll();
    }
    zoneConnections_.clear();
}

// The zone stays in the map, so adding it again is refused as a duplicate; to reconnect it, remove
// it first and then add it.
template <class Point>
void EventZoneProcessor<Point>::disconnectZone(boost::uuids::uuid id) {
    if (const auto zone = getEventZone(id)) {
        zone->disconnectAll();
    }
}

template <class Point>
std::shared_ptr<typename EventZoneProcessor<Point>::Zone>
EventZoneProcessor<Point>::getEventZone(boost::uuids::uuid id) const {
    std::lock_guard<std::mutex> lock(zonesMutex_);
    const auto found = eventZoneMap_.find(id);
    return found == eventZoneMap_.end() ? nullptr : found->second;
}

template <class Point>
std::shared_ptr<typename EventZoneProcessor<Point>::Zone>
EventZoneProcessor<Point>::getEventZone(const std::string& name) const {
    for (const auto& zone : snapshot()) {
        if (zone->getName() == name) {
            return zone;
        }
    }
    return nullptr;
}

template <class Point>
typename EventZoneProcessor<Point>::ZoneMap EventZoneProcessor<Point>::getEventZoneMap() const {
    std::lock_guard<std::mutex> lock(zonesMutex_);
    return eventZoneMap_;
}

// The shared pointers keep the zones alive while an input walks the list, even if one is removed
// meanwhile; a zone added during the walk gets the next input.
template <class Point>
std::vector<std::shared_ptr<typename EventZoneProcessor<Point>::Zone>> EventZoneProcessor<Point>::snapshot() const {
    std::vector<std::shared_ptr<Zone>> zones;
    std::lock_guard<std::mutex> lock(zonesMutex_);
    zones.reserve(eventZoneMap_.size());
    for (const auto& entry : eventZoneMap_) {
        zones.push_back(entry.second);
    }
    return zones;
}

template <class Point>
ytl::Connection EventZoneProcessor<Point>::connectViolations(const std::function<void(EventZoneViolation)>& slot) {
    return connections_.connect(violations_, slot);
}

template <class Point>
ytl::Connection EventZoneProcessor<Point>::connectContainedTrackables(const std::function<void(ContainedSet)>& slot) {
    return connections_.connect(containedTrackablesSignal_, slot);
}

template <class Point>
void EventZoneProcessor<Point>::disconnectAll() {
    connections_.disconnectAll();
}

template <class Point>
template <class Input>
void EventZoneProcessor<Point>::forward(const Input& input) {
    // Read once per input, so switching the flag during a walk takes effect from the next input.
    if (!enabled()) {
        return;
    }
    for (const auto& zone : snapshot()) {
        zone->slotViolations(input);
    }
}

template <class Point>
void EventZoneProcessor<Point>::slotViolations(const typename Zone::TrackableFrame& frame) {
    forward(frame);
}

template <class Point>
void EventZoneProcessor<Point>::slotViolations(const typename Zone::Histories& histories) {
    forward(histories);
}

template <class Point>
void EventZoneProcessor<Point>::slotDeletions(const std::vector<TrackableID>& deleted) {
    if (!enabled()) {
        return;
    }
    for (const auto& zone : snapshot()) {
        zone->slotDeletions(deleted);
    }
}

template <class Point>
void EventZoneProcessor<Point>::load(SettingsManager& settings) {
    // The clearing and each later add lock separately, so a look-up during a load may see a partly
    // filled set.
    clearAllEventZones();
    utils::SettingsPathManager node(settings, "EventZones", -1);
    // Missing keys fall back to these fixed values, not to the present ones as in the zone's own
    // load.
    enabled_ = settings.get<bool>("enabled", true);
    logToFile_ = settings.get<bool>("logToFile", false);
    const int count = settings.getChildCount("EventZone3d");
    for (int i = 0; i < count; ++i) {
        // A node that cannot be read is skipped with a warning, so that the zones after it load; a
        // zone whose identifier repeats an earlier one is dropped.
        std::shared_ptr<Zone> zone;
        try {
            zone = std::make_shared<Zone>(settings, i);
        } catch (const std::exception& error) {
            logger.warnStream() << "Skipping event zone " << i << " that cannot be loaded: " << error.what();
            continue;
        }
        addEventZone(std::move(zone));
    }
}

template <class Point>
void EventZoneProcessor<Point>::save(SettingsManager& settings) {
    // The section is rebuilt from nothing: without this, saving two zones over five would leave
    // nodes 2 to 4 behind, and the next load would bring them back.
    settings.deleteChild("EventZones");
    utils::SettingsPathManager node(settings, "EventZones", -1);
    settings.set<bool>("enabled", enabled());
    settings.set<bool>("logToFile", logToFile());
    // A zone without a footprint writes no node (it warns): the saved nodes stay numbered one
    // after another.
    int index = 0;
    for (const auto& zone : snapshot()) {
        zone->save(settings, index);
        // The number of nodes written so far is the next free index. If the second of three zones
        // has no footprint, the first gets 0, the count stays 1 after the second, and the third
        // gets 1.
        index = settings.getChildCount("EventZone3d");
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
