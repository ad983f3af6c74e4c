#pragma once
// Object stitching: a trackable lost inside a stitching event zone hands its
// identifier to a new trackable that comes into view nearby within the dead
// time; the successor's rows are then published under the lost identifier.
//
// Threading: every operation takes the object's own mutex, so violations may
// arrive on another thread than the frames. `slotUpdateZoneIds` copies the
// identifier table under that mutex and releases it before it takes any
// zone's mutex, so a zone that reports violations while holding its own mutex
// cannot deadlock with it.
// Failure modes: nothing is logged; a missing "Rules" section or a key that
// does not parse leaves the defaults.

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include <pellin/clustering/ClusterMap.h>
#include <core/State.h>
#include <logging_manager/LoggedComponent.h>
#include <pellin_types/Classification.h>
#include <pellin_types/EventZoneViolation.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Frames.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

/// The defaults and the live parameters; distances in the trackables' unit, times in nanoseconds.
struct ObjectStitchingParams {
    std::uint64_t nanosecondsPerSecond = 1000000000;
    float defaultMinDistanceThreshold = 7.0f;
    std::uint64_t defaultDeadTimeThreshold = 300;  // s
    bool defaultAddZombiesToTrackables = false;
    Classification defaultClassificationCheck = Classification::none;
    float minDistanceThreshold = 7.0f;
    std::uint64_t deadTimeThreshold = 300ULL * 1000000000ULL;  // ns
    bool addZombiesToTrackables = false;
    Classification classificationCheck = Classification::none;  // none: classes play no part
};

/// The block read from the section "Rules" below the cursor: each key with the property tree's typed
/// read, text that does not parse (or a negative count) giving the default; the dead time in seconds
/// becomes nanoseconds, saturating at the largest time stamp.
ObjectStitchingParams readObjectStitchingParams(const SettingsManager& settings);
/// Seconds in time-stamp units, saturating at the largest time stamp.
std::uint64_t secondsToNanoseconds(std::uint64_t seconds, std::uint64_t perSecond);

/// What stitching knows of one trackable seen by a stitching zone.
struct TrackableZoneInfo {
    std::set<boost::uuids::uuid> zoneIds;
    ytl::TimeStamp firstSeen;
    ytl::TimeStamp lastSeen;
    Classification classification;
};

class ObjectStitching : public LoggedComponent {
public:
    using TriggerState = EventZoneViolation::EventZoneTriggerState;

    /// Reads the section "Rules" below the cursor, if any.
    explicit ObjectStitching(SettingsManager& settings);
    ObjectStitching(const ObjectStitching& other);
    ObjectStitching& operator=(const ObjectStitching&) = delete;
    ~ObjectStitching() override;

    /// Records a violation of a stitching zone; Occupied and Unoccupied change nothing.
    void addTrackables(const EventZoneViolation& violation);

    /// Stitches one frame: `trackables` is edited in place and is what gets published;
    /// `lastKnownTrackables` is the memory of every followed trackable's last row and must be the
    /// same map on every call. `P` names the frame, as its point (`ytl::Cart<float, frames::World>`)
    /// or its tag (`frames::World`), or is left to the maps.
    template <class P = void, class Map>
    void slotObjectStitching(Map& trackables, Map& lastKnownTrackables) {
        static_assert(std::is_void<P>::value ||
                          std::is_same<Map, varnello::modules::TrackableMap<ytl::FrameOf_t<P>>>::value,
                      "the maps are trackable maps of the frame named");
        stitch(trackables, lastKnownTrackables);
    }

    /// Re-keys every zone's updated-contained table to the published identifiers. The processor's
    /// `getEventZoneMap()` gives uuid -> shared pointer of zone; a zone offers `mutex`,
    /// `containedTrackables` (identifier -> pair holding a trigger state, read by type) and
    /// `updatedContainedTrackables` (identifier -> trigger state). `P` names the frame as above.
    template <class P = void, class Processor>
    void slotUpdateZoneIds(const Processor& processor) const;

    float getMinDistanceThreshold() const;
    void setMinDistanceThreshold(float threshold);
    /// Whole seconds.
    std::uint64_t getDeadTimeThreshold() const;
    /// Seconds; a product beyond the range of nanoseconds saturates.
    void setDeadTimeThreshold(std::uint64_t seconds);
    bool getAddZombiesToTrackables() const;
    void setAddZombiesToTrackables(bool add);
    std::uint64_t getClassificationCheck() const;
    void setClassificationCheck(std::uint64_t mask);
    /// Mutable access for the owner; not guarded, so only between frames on the owner's thread.
    ObjectStitchingParams& updateObjectStitchingParams();

    /// The identifier each continuing trackable is published under (a copy).
    std::map<TrackableID, TrackableID> rootIds() const;

private:
    void stitch(varnello::modules::TrackableMap<frames::World>& trackables,
                varnello::modules::TrackableMap<frames::World>& lastKnownTrackables);
    void stitch(varnello::modules::TrackableMap<frames::Vehicle>& trackables,
                varnello::modules::TrackableMap<frames::Vehicle>& lastKnownTrackables);
    // One frame: the slot's five steps in order under the mutex.
    template <class F>
    void stitchFrame(varnello::modules::TrackableMap<F>& trackables,
                     varnello::modules::TrackableMap<F>& lastKnownTrackables);
    template <class F>
    void updateTrackableHistory(const varnello::modules::TrackableMap<F>& trackables,
                                varnello::modules::TrackableMap<F>& lastKnownTrackables);
    template <class F>
    void stitchLostTrackables(varnello::modules::TrackableMap<F>& trackables,
                              varnello::modules::TrackableMap<F>& lastKnownTrackables);
    template <class F>
    void relabelStitchedTrackables(varnello::modules::TrackableMap<F>& trackables);
    template <class F>
    void removeExpiredTrackables(const std::vector<TrackableID>& expired,
                                 varnello::modules::TrackableMap<F>& lastKnownTrackables);

    // The nearest admissible successor of a lost identifier, and the hand-over to it.
    struct Successor {
        TrackableID id{0};
        float distance = std::numeric_limits<float>::max();
    };
    template <class F>
    Successor nearestSuccessor(TrackableID d, const core::State& lost, const Classification& lostClass,
                               const TrackableZoneInfo& lostRecord,
                               const varnello::modules::TrackableMap<F>& trackables) const;
    void handOver(TrackableID d, TrackableID best, ytl::TimeStamp firstSeen);

    static float findDistance(const core::State& a, const core::State& b);
    bool passesCheck(const Classification& c) const;

    mutable std::mutex mutex_;
    ObjectStitchingParams params_;
    std::map<TrackableID, TrackableZoneInfo> zoneInfo_;
    std::set<TrackableID> appearedTrackables_;
    std::set<TrackableID> disappearedTrackables_;
    std::map<TrackableID, TrackableID> continuedBy_;
    std::map<TrackableID, TrackableID> rootIds_;
    std::map<TrackableID, ytl::TimeStamp> rootFirstSeen_;
    SettingsManager& settingsManager_;
};

template <class P, class Processor>
void ObjectStitching::slotUpdateZoneIds(const Processor& processor) const {
    const std::map<TrackableID, TrackableID> roots = rootIds();
    for (const auto& entry : processor.getEventZoneMap()) {
        auto& zone = *entry.second;
        // Copy and refill under the zone's mutex, so that no evaluation runs in between.
        std::lock_guard<std::remove_reference_t<decltype(zone.mutex())>> lock(zone.mutex());
        const auto contained = zone.getContainedTrackables();
        typename std::remove_reference_t<decltype(zone)>::UpdatedContainedTrackables updated;
        for (const auto& item : contained) {
            const auto root = roots.find(item.first);
            const TrackableID key = root != roots.end() ? root->second : item.first;
            // Of several entries that map to one key, the first (smallest identifier) stays.
            updated.emplace(key, item.second.state);
        }
        zone.setUpdatedContainedTrackables(std::move(updated));
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
