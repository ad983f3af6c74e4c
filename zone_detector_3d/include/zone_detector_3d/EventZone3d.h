#pragma once

#include <zone_detector/KeptConnections.h>
#include <zone_detector/Zone3d.h>
#include <zone_detector_3d/EventZoneFrames.h>

#include <pellin_types/EventZoneViolation.h>
#include <pellin_types/IDHash.h>

#include <ytl/Connection.h>
#include <ytl/Frames.h>
#include <ytl/Signal.h>

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace varnello {
namespace pellin {
namespace modules {

// One event zone: a 3-D zone that watches the trackables of every output frame and reports, as
// EventZoneViolation records, when one enters, leaves, appears in or disappears from it, and
// when the zone becomes occupied or unoccupied; after each evaluated frame it emits the set of
// trackables it contains. The debounce time and sensitivity are kept and persisted only.
//
// Threading: frames, histories and deletions arrive on the pipeline thread, the accessors and
// load/save on other threads; every operation takes the zone's recursive mutex, and records are
// emitted on the calling thread with it held, so a slot may call the accessors but must not emit
// or connect on the same signal. Object stitching re-keys the contained set through the table
// accessors while it holds `mutex()`.
template <class Point>
class EventZone3d : public filter::detection::Zone3dPellin {
public:
    using TriggerState = EventZoneViolation::EventZoneTriggerState;
    using TrackableFrame = typename EventZoneFrames<Point>::TrackableFrame;
    using Histories = typename EventZoneFrames<Point>::Histories;
    using ContainedSet = std::map<boost::uuids::uuid, std::set<TrackableID>>;

    // What the zone remembers of a trackable inside it, from the moment it was added.
    struct ContainedEntry {
        Classification classification;
        TriggerState state;  // Entered or Appearance
    };
    using ContainedTrackables = std::map<TrackableID, ContainedEntry>;
    using UpdatedContainedTrackables = std::unordered_map<TrackableID, TriggerState, IDHash<TrackableID>>;

    // A fresh identifier, then the index-th "EventZone3d" child of the current node.
    EventZone3d(SettingsManager& settings, int index);
    EventZone3d(std::chrono::duration<int, std::milli> debounceTime, int sensitivity,
                std::shared_ptr<filter::detection::Zone> zone2d, double zMin, double zMax, boost::uuids::uuid id);
    ~EventZone3d() override;

    using Zone3dPellin::load;
    using Zone3dPellin::save;
    void load(SettingsManager& settings, int index) override;
    void save(SettingsManager& settings, int index) override;

    std::chrono::duration<int, std::milli> getDebounceTime() const;
    void setDebounceTime(const std::chrono::duration<int, std::milli>& debounceTime);
    int getSensitivity() const;
    void setSensitivity(int sensitivity);
    bool getOccupied() const;

    ytl::Connection connectViolations(const std::function<void(EventZoneViolation)>& slot);
    ytl::Connection connectContainedTrackables(const std::function<void(ContainedSet)>& slot);
    void disconnectAll();

    void slotViolations(const TrackableFrame& frame);
    void slotViolations(const Histories& histories);
    void slotDeletions(const std::vector<TrackableID>& deleted);

    // Tables for object stitching; each call takes the mutex (recursive, so a caller may hold it
    // around several calls).
    std::recursive_mutex& mutex() const { return mutex_; }
    ContainedTrackables getContainedTrackables() const;
    void setUpdatedContainedTrackables(UpdatedContainedTrackables table);
    UpdatedContainedTrackables getUpdatedContainedTrackables() const;

private:
    void report(TrackableID id, TriggerState state, ytl::TimeStamp stamp,
                const boost::optional<EventZoneViolation::Position>& position, const Classification& classification);

    mutable std::recursive_mutex mutex_;
    std::chrono::duration<int, std::milli> debounceTime_{0};
    int sensitivity_ = 0;
    ContainedTrackables containedTrackables_;
    UpdatedContainedTrackables updatedContainedTrackables_;
    ytl::Signal<EventZoneViolation> violations_;
    ytl::Signal<ContainedSet> containedTrackablesSignal_;
    filter::detection::KeptConnections connections_;
    bool occupied_ = false;
    std::set<TrackableID> newTrackables_;
};

extern template class EventZone3d<ytl::Cart<float, frames::World>>;
extern template class EventZone3d<ytl::Cart<float, frames::Vehicle>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
