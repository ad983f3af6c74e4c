/*
 * Tests each trackable of a frame against a 3-D zone and turns changes of the answer into
 * violation records. The history slot marks newly created trackables, the frame slot consumes the
 * marks and updates the contained table, and the deletion slot clears both. A frame's histories
 * must therefore arrive before the frame itself, or a creation inside the zone is reported as
 * Entered instead of Appearance. State is changed before the matching record goes out, so a slot
 * calling an accessor sees the zone as it is after the event.
 */
#pragma once

// The definitions of EventZone3d, for the one source that instantiates it: walking the rows needs
// the trackable state's definition.

#include <zone_detector_3d/EventZone3d.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <pellin/tracking/TrackableState.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cmath>

namespace varnello {
namespace pellin {
namespace modules {

template <class Point>
EventZone3d<Point>::EventZone3d(SettingsManager& settings, int index)
    : Zone3dPellin(nullptr, 0.0, 20.0, boost::uuids::random_generator()()) {
    // Qualified, as virtual dispatch would not reach a derived override during construction. An
    // exception leaves the constructor, so the caller gets no half-loaded zone.
    EventZone3d::load(settings, index);
}

template <class Point>
EventZone3d<Point>::EventZone3d(std::chrono::duration<int, std::milli> debounceTime, int sensitivity,
                                std::shared_ptr<filter::detection::Zone> zone2d, double zMin, double zMax,
                                boost::uuids::uuid id)
    : Zone3dPellin(std::move(zone2d), zMin, zMax, id), debounceTime_(debounceTime), sensitivity_(sensitivity) {}

template <class Point>
EventZone3d<Point>::~EventZone3d() {
    // No consumer of a removed zone is called once its destruction has begun.
    disconnectAll();
}

template <class Point>
void EventZone3d<Point>::load(SettingsManager& settings, int index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    utils::SettingsPathManager node(settings, "EventZone3d", index);
    // The present value serves as the default, so a missing key leaves the setting as it was: 0
    // for a zone being built from settings.
    debounceTime_ = std::chrono::duration<int, std::milli>(settings.get<int>("debounceTime", debounceTime_.count()));
    sensitivity_ = settings.get<int>("sensitivity", sensitivity_);
    Zone3dPellin::load(settings, 0);
}

template <class Point>
void EventZone3d<Point>::save(SettingsManager& settings, int index) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!hasFootprint()) {
        // No node at all: one without the zone's own part could not be loaded again.
        logger.warnStream() << "EventZone3d " << getId() << " has no footprint and is not saved";
        return;
    }
    utils::SettingsPathManager node(settings, "EventZone3d", index);
    settings.set<int>("debounceTime", debounceTime_.count());
    settings.set<int>("sensitivity", sensitivity_);
    Zone3dPellin::save(settings, 0);
}

template <class Point>
std::chrono::duration<int, std::milli> EventZone3d<Point>::getDebounceTime() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return debounceTime_;
}

template <class Point>
void EventZone3d<Point>::setDebounceTime(const std::chrono::duration<int, std::milli>& debounceTime) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    debounceTime_ = debounceTime;
}

template <class Point>
int EventZone3d<Point>::getSensitivity() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sensitivity_;
}

template <class Point>
void EventZone3d<Point>::setSensitivity(int sensitivity) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    sensitivity_ = sensitivity;
}

template <class Point>
bool EventZone3d<Point>::getOccupied() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return occupied_;
}

template <class Point>
ytl::Connection EventZone3d<Point>::connectViolations(const std::function<void(EventZoneViolation)>& slot) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connections_.connect(violations_, slot);
}

template <class Point>
ytl::Connection EventZone3d<Point>::connectContainedTrackables(const std::function<void(ContainedSet)>& slot) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connections_.connect(containedTrackablesSignal_, slot);
}

template <class Point>
void EventZone3d<Point>::disconnectAll() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connections_.disconnectAll();
}

// Callers hold the mutex. Occupancy records concern the zone as a whole, so they pass trackable 0,
// no position and a default classification.
template <class Point>
void EventZone3d<Point>::report(TrackableID id, TriggerState state, ytl::TimeStamp stamp,
                                const boost::optional<EventZoneViolation::Position>& position,
                                const Classification& classification) {
    violations_(EventZoneViolation(getId(), id, state, stamp, position, classification));
}

template <class Point>
void EventZone3d<Point>::slotViolations(const TrackableFrame& frame) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A disabled zone keeps its contained table as it is and emits no contained set. Deletions are
    // still handled, so trackables deleted meanwhile do not linger in it.
    if (!enabled()) {
        return;
    }
    // Occupancy compares the counts around the whole frame, not row by row: if trackable 4 leaves
    // and 7 enters in one frame, the count is 1 both times and no occupancy record follows.
    const std::size_t before = containedTrackables_.size();
    for (const auto& row : frame) {
        const TrackableID id = row.first;
        const core::State& state =
            static_cast<const TrackableState&>(static_cast<const typename EventZoneFrames<Point>::State&>(row.second));
        const auto contained = containedTrackables_.find(id);
        Classification classification = static_cast<const Classification&>(row.second);
        // A contained trackable that arrives as unknown is reported with the classification stored
        // when it was added; later frames do not refresh that stored value.
        if (classification.is(Classification::unknown) && contained != containedTrackables_.end()) {
            classification = contained->second.classification;
        }
        const Eigen::Vector3f c = state.centroid();
        bool inside = false;
        // A centre with a NaN or infinite coordinate counts as outside, so a contained trackable
        // with such a centre is reported as Exited.
        if (c.allFinite()) {
            if (state.dimensions) {
                // Rounded as the zone's heights are compared: in single precision.
                const double h = state.dimensions->height;
                // The box reaches half its height either side of the centre: a centre at z 1.5
                // with height 2 spans 0.5 to 2.5. The sum is formed in double and narrowed once.
                const float low = static_cast<float>(static_cast<double>(c.z()) - h * 0.5);
                const float high = static_cast<float>(h * 0.5 + static_cast<double>(c.z()));
                const auto footprint = state.getBoostPolygon();
                inside = within(footprint, low, high) || intersects(footprint, low, high);
            } else {
                // Without a box the trackable is a point at its centre.
                inside = within(c.x(), c.y(), c.z());
            }
        }
        const ytl::TimeStamp stamp = static_cast<const ytl::TimeStamp&>(row.second);
        const EventZoneViolation::Position position = c;
        // The mark is consumed whether or not the trackable is inside: one created outside the
        // zone loses it here and is reported as Entered if it comes in later.
        if (newTrackables_.erase(id) != 0) {
            if (inside) {
                containedTrackables_.emplace(id, ContainedEntry{classification, TriggerState::Appearance});
                report(id, TriggerState::Appearance, stamp, position, classification);
            }
        } else if (contained == containedTrackables_.end()) {
            if (inside) {
                containedTrackables_.emplace(id, ContainedEntry{classification, TriggerState::Entered});
                report(id, TriggerState::Entered, stamp, position, classification);
            }
        } else if (!inside) {
            // The classification was copied above, so the entry can go first and a slot reading
            // the table during the report no longer finds the trackable.
            containedTrackables_.erase(contained);
            report(id, TriggerState::Exited, stamp, position, classification);
        }
    }
    const std::size_t after = containedTrackables_.size();
    const ytl::TimeStamp frameStamp = static_cast<const ytl::TimeStamp&>(frame);
    if (before > 0 && after == 0) {
        occupied_ = false;
        report(0, TriggerState::Unoccupied, frameStamp, boost::none, Classification());
    } else if (before == 0 && after > 0) {
        occupied_ = true;
        report(0, TriggerState::Occupied, frameStamp, boost::none, Classification());
    }
    ContainedSet contained;
    // An empty zone still emits, but with an empty map: the key is created only when there is an
    // identifier to put under it.
    if (!containedTrackables_.empty()) {
        std::set<TrackableID>& ids = contained[getId()];
        for (const auto& entry : containedTrackables_) {
            ids.insert(entry.first);
        }
    }
    containedTrackablesSignal_(std::move(contained));
}

template <class Point>
void EventZone3d<Point>::slotViolations(const Histories& histories) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Trackables created while the zone is disabled get no mark, so those found inside once it is
    // enabled are reported as Entered.
    if (!enabled()) {
        return;
    }
    for (const auto& entry : histories) {
        // A history of one record belongs to a trackable created in this frame.
        if (entry.second.size() == 1) {
            newTrackables_.insert(entry.first);
        }
    }
}

template <class Point>
void EventZone3d<Point>::slotDeletions(const std::vector<TrackableID>& deleted) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The deletion list carries no time: its records carry the stamp 1.
    const ytl::TimeStamp noFrameTime(1);
    // Keeps a deletion list that reaches an already empty zone from repeating Unoccupied. With 4
    // and 7 inside, deleting both gives two Disappearance records and one Unoccupied; deleting
    // only 4 gives one Disappearance.
    bool removed = false;
    for (const TrackableID id : deleted) {
        const auto contained = containedTrackables_.find(id);
        if (contained != containedTrackables_.end()) {
            // Copied rather than referenced, because the entry is erased before the report uses
            // it.
            const Classification stored = contained->second.classification;
            containedTrackables_.erase(contained);
            report(id, TriggerState::Disappearance, noFrameTime, boost::none, stored);
            removed = true;
        }
        // Drops the mark of a trackable deleted before an evaluated frame consumed it, so that
        // marks do not pile up.
        newTrackables_.erase(id);
    }
    if (removed && containedTrackables_.empty()) {
        occupied_ = false;
        report(0, TriggerState::Unoccupied, noFrameTime, boost::none, Classification());
    }
}

template <class Point>
typename EventZone3d<Point>::ContainedTrackables EventZone3d<Point>::getContainedTrackables() const {
    // Returns a copy that later frames do not change; a caller that needs several reads to agree
    // holds mutex() around them.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return containedTrackables_;
}

template <class Point>
void EventZone3d<Point>::setUpdatedContainedTrackables(UpdatedContainedTrackables table) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    updatedContainedTrackables_ = std::move(table);
}

template <class Point>
typename EventZone3d<Point>::UpdatedContainedTrackables EventZone3d<Point>::getUpdatedContainedTrackables() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return updatedContainedTrackables_;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
