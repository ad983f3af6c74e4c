/*
 * Gives a trackable that was lost and came back under a new identifier its earlier identifier
 * again. Zone events feed the records and the appeared and disappeared sets; each stitch call then
 * uses them to match lost rows to new ones, rename the matches and forget what has expired.
 * continuedBy_ maps a root to its present successor and rootIds_ maps that successor back, so the
 * two must change together. One mutex guards this state, and the private helpers rely on their
 * caller holding it.
 */
#include <pellin/segmentation/ObjectStitching.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnello {
namespace pellin {
namespace modules {

ObjectStitching::ObjectStitching(SettingsManager& settings)
    : params_(readObjectStitchingParams(settings)), settingsManager_(settings) {}

// The guarded members are assigned in the body, once other.mutex_ is held, so the copy cannot
// catch them halfway through a stitch. The mutex itself is not copied.
ObjectStitching::ObjectStitching(const ObjectStitching& other)
    : LoggedComponent(other), settingsManager_(other.settingsManager_) {
    std::lock_guard<std::mutex> lock(other.mutex_);
    params_ = other.params_;
    zoneInfo_ = other.zoneInfo_;
    appearedTrackables_ = other.appearedTrackables_;
    disappearedTrackables_ = other.disappearedTrackables_;
    continuedBy_ = other.continuedBy_;
    rootIds_ = other.rootIds_;
    rootFirstSeen_ = other.rootFirstSeen_;
}

ObjectStitching::~ObjectStitching() = default;

// A mask of none switches the check off. This reads params_ without locking, so the caller must
// hold mutex_.
bool ObjectStitching::passesCheck(const Classification& c) const {
    const Classification& check = params_.classificationCheck;
    return check == Classification::none || check.is(c);
}

// Entered and Appearance can create a record; Exited and Disappearance do nothing for an
// identifier without one. Other states return before the lock is taken.
void ObjectStitching::addTrackables(const EventZoneViolation& violation) {
    const TriggerState state = violation.getZoneTriggerState();
    if (state != EventZoneViolation::Entered && state != EventZoneViolation::Exited &&
        state != EventZoneViolation::Appearance && state != EventZoneViolation::Disappearance) {
        return;
    }
    boost::uuids::uuid const zone = violation.getViolatedZoneId();
    const TrackableID id = violation.getViolatingTrackId();
    const Classification& c = violation.classification();
    ytl::TimeStamp const stamp = violation.getTimeStamp();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto record = zoneInfo_.find(id);
    switch (state) {
    case EventZoneViolation::Entered:
    case EventZoneViolation::Appearance:
        if (record == zoneInfo_.end()) {
            zoneInfo_.emplace(id, TrackableZoneInfo{{zone}, stamp, stamp, c});
        } else {
            // firstSeen is left alone here, because nearestSuccessor uses it to tell whether a
            // trackable is newer than a lost one.
            record->second.zoneIds.insert(zone);
            record->second.lastSeen = stamp;
            record->second.classification = c;
        }
        // Entering a zone is not enough to become a successor: nearestSuccessor skips identifiers
        // missing from this set.
        if (state == EventZoneViolation::Appearance) {
            appearedTrackables_.insert(id);
        }
        break;
    case EventZoneViolation::Exited:
        if (record != zoneInfo_.end()) {
            // The record outlives its last zone. With zoneIds empty, it expires at the first frame
            // that lacks the identifier, without waiting for the dead time, provided a last known
            // row exists.
            record->second.zoneIds.erase(zone);
            record->second.lastSeen = stamp;
            record->second.classification = c;
        }
        break;
    default:  // Disappearance
        if (record != zoneInfo_.end()) {
            // An unknown class does not overwrite the remembered one, which the check below needs.
            // lastSeen is not touched either, so the dead time runs from the last sighting, not
            // from this event.
            if (c != Classification::unknown) {
                record->second.classification = c;
            }
            if (passesCheck(record->second.classification)) {
                disappearedTrackables_.insert(id);
            }
        }
        break;
    }
}

// Straight-line distance between the centroids. Squares are summed in double, where large float
// differences do not overflow; differences of 3, 4 and 12 give sqrt(169) = 13.
float ObjectStitching::findDistance(const core::State& a, const core::State& b) {
    Eigen::Vector3f const pa = a.centroid();
    Eigen::Vector3f const pb = b.centroid();
    const float dy = pa.y() - pb.y();
    const float dx = pa.x() - pb.x();
    const float dz = pa.z() - pb.z();
    const double sum = static_cast<double>(dy) * dy + static_cast<double>(dx) * dx + static_cast<double>(dz) * dz;
    return static_cast<float>(std::sqrt(sum));
}

void ObjectStitching::stitch(varnello::modules::TrackableMap<frames::World>& trackables,
                             varnello::modules::TrackableMap<frames::World>& lastKnownTrackables) {
    stitchFrame(trackables, lastKnownTrackables);
}

void ObjectStitching::stitch(varnello::modules::TrackableMap<frames::Vehicle>& trackables,
                             varnello::modules::TrackableMap<frames::Vehicle>& lastKnownTrackables) {
    stitchFrame(trackables, lastKnownTrackables);
}

namespace {

template <class F>
using Map = varnello::modules::TrackableMap<F>;
template <class F>
using Row = ytl::Compound<ytl::TimeStamp, varnello::modules::TrackablePoints<F>, MeasCount,
                          varnello::modules::MeasuredState, Classification>;

// Step 1: the identifiers of the last-known map absent from the frame whose record has no zone left or
// has not been seen for longer than the dead time (unsigned: a frame earlier than the record expires it).
template <class F>
std::vector<TrackableID> findExpiredTrackables(const Map<F>& trackables, const Map<F>& lastKnown,
                                               const std::map<TrackableID, TrackableZoneInfo>& zoneInfo,
                                               std::uint64_t now, std::uint64_t deadTime) {
    std::vector<TrackableID> expired;
    for (const auto& row : lastKnown) {
        const auto record = zoneInfo.find(row.first);
        // With a dead time of 5 and a record last seen at 100, a frame at 105 keeps it and one at
        // 106 expires it. A frame at 99 wraps to 2^64 - 1, which also exceeds 5.
        if (trackables.find(row.first) == trackables.end() && record != zoneInfo.end() &&
            (record->second.zoneIds.empty() || now - record->second.lastSeen.value > deadTime)) {
            expired.push_back(row.first);
        }
    }
    return expired;
}

}  // namespace

template <class F>
void ObjectStitching::stitchFrame(Map<F>& trackables, Map<F>& lastKnownTrackables) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (zoneInfo_.empty()) {
        return;
    }
    const std::uint64_t now = static_cast<const ytl::TimeStamp&>(trackables).value;
    // Expiry is decided before the frame is altered. Later steps take a live continuation's
    // identifier out of the frame and may put a lost one in, so the test for absence would give
    // other answers after them.
    const std::vector<TrackableID> expired =
        findExpiredTrackables(trackables, lastKnownTrackables, zoneInfo_, now, params_.deadTimeThreshold);
    updateTrackableHistory(trackables, lastKnownTrackables);
    stitchLostTrackables(trackables, lastKnownTrackables);
    relabelStitchedTrackables(trackables);
    // Removal runs last, so an identifier expiring on this frame still takes part in matching and
    // relabelling.
    removeExpiredTrackables(expired, lastKnownTrackables);
}

// Step 2: the last row of every recorded trackable; a root that came back is itself again.
template <class F>
void ObjectStitching::updateTrackableHistory(const Map<F>& trackables, Map<F>& lastKnownTrackables) {
    for (const auto& row : trackables) {
        const auto record = zoneInfo_.find(row.first);
        if (record == zoneInfo_.end()) {
            continue;
        }
        const Row<F> copy(row.second);
        const auto continued = continuedBy_.find(row.first);
        if (continued != continuedBy_.end()) {
            const auto first = rootFirstSeen_.find(row.first);
            // The record of a returning root may have been created anew by a zone event, so its
            // original firstSeen is restored. The fallback of 0 is never later than a lost
            // record's lastSeen, which rules the identifier out as a successor.
            record->second.firstSeen = first != rootFirstSeen_.end() ? first->second : ytl::TimeStamp(0);
            // The reverse entry goes first, since continued->second cannot be read once its own
            // entry is erased. The former successor then keeps its own identifier.
            rootIds_.erase(continued->second);
            continuedBy_.erase(continued);
        }
        lastKnownTrackables.erase(row.first);
        lastKnownTrackables.insert(row.first, copy);
        record->second.lastSeen = static_cast<const ytl::TimeStamp&>(copy);
        record->second.classification = static_cast<const Classification&>(copy);
    }
}

// Step 3's choice for the lost identifier `d`: the nearest row of the frame that appeared after d was
// last seen, is not continuing another, is not smaller than d and passes the class check.
template <class F>
ObjectStitching::Successor
ObjectStitching::nearestSuccessor(TrackableID d, const core::State& lost, const Classification& lostClass,
                                  const TrackableZoneInfo& lostRecord, const Map<F>& trackables) const {
    Successor best;
    for (const auto& row : trackables) {
        const TrackableID e = row.first;
        const Classification& ce = static_cast<const Classification&>(row.second);
        // With a mask set, the candidate must pass it and also carry exactly the same class bits
        // as the lost row.
        const bool classOk = params_.classificationCheck == Classification::none ||
                             (passesCheck(ce) && ce.to_ulong() == lostClass.to_ulong());
        const auto re = zoneInfo_.find(e);
        // handOver enters its choice in rootIds_ at once, so one row cannot succeed two lost
        // trackables. For d = 7 last seen at 100, identifier 9 first seen at 101 qualifies; first
        // seen at 100 it does not, nor does identifier 5 at whatever time.
        if (!classOk || rootIds_.count(e) != 0 || re == zoneInfo_.end() || appearedTrackables_.count(e) == 0 ||
            e.value() < d.value() || !(re->second.firstSeen.value > lostRecord.lastSeen.value)) {
            continue;
        }
        const float dist = findDistance(lost, static_cast<const varnello::modules::MeasuredState&>(row.second));
        // The strict comparison keeps the first of equally near rows and rejects a NaN distance.
        if (dist < best.distance) {
            best = Successor{e, dist};
        }
    }
    return best;
}

// Step 3: every lost trackable to the nearest new one within the threshold; otherwise, with the flag
// set, its last known row is published.
template <class F>
void ObjectStitching::stitchLostTrackables(Map<F>& trackables, Map<F>& lastKnownTrackables) {
    for (const TrackableID d : disappearedTrackables_) {
        // A lost identifier stays in the set after its hand-over, but its last known row is gone,
        // so later frames skip it here.
        const auto lastRow = lastKnownTrackables.find(d);
        if (lastRow == lastKnownTrackables.end()) {
            continue;
        }
        // rd refers into zoneInfo_, so its firstSeen has to be handed over before the record is
        // erased below.
        const TrackableZoneInfo& rd = zoneInfo_.at(d);
        const Successor best =
            nearestSuccessor<F>(d, static_cast<const varnello::modules::MeasuredState&>(lastRow->second),
                                static_cast<const Classification&>(lastRow->second), rd, trackables);
        // A distance equal to the threshold does not match, so a threshold of 0 stitches nothing.
        if (best.distance < params_.minDistanceThreshold) {
            handOver(d, best.id, rd.firstSeen);
            lastKnownTrackables.erase(d);
            zoneInfo_.erase(d);
            appearedTrackables_.erase(d);
        } else if (params_.addZombiesToTrackables && trackables.find(d) == trackables.end()) {
            trackables.insert(d, Row<F>(lastRow->second));
        }
    }
}

// Hands the lost `d` on to `best`: a root gets its first successor, a continuation passes its root on.
void ObjectStitching::handOver(TrackableID d, TrackableID best, ytl::TimeStamp firstSeen) {
    // The maps never form chains. If 3 is lost to 8, they hold 3 -> 8 and 8 -> 3; if 8 is then
    // lost to 12, they become 3 -> 12 and 12 -> 3, and the first-seen time stored for 3 stays.
    const auto continuing = rootIds_.find(d);
    if (continuing == rootIds_.end()) {
        continuedBy_.emplace(d, best);
        rootIds_.emplace(best, d);
        rootFirstSeen_.emplace(d, firstSeen);
    } else {
        const TrackableID root = continuing->second;
        continuedBy_[root] = best;
        rootIds_.erase(continuing);
        rootIds_.emplace(best, root);
    }
}

// Step 4: a continuing trackable is published under its root. When the frame already holds the root's
// own row, the continuing row stays under its own identifier rather than vanish.
template <class F>
void ObjectStitching::relabelStitchedTrackables(Map<F>& trackables) {
    for (const auto& pair : rootIds_) {
        const auto row = trackables.find(pair.first);
        if (row == trackables.end() || trackables.find(pair.second) != trackables.end()) {
            continue;
        }
        // The row is copied because erasing it from the map ends the life of the original.
        const Row<F> copy(row->second);
        trackables.erase(pair.first);
        trackables.insert(pair.second, copy);
        // The root is present again through its successor, so it must no longer be matched as
        // lost.
        disappearedTrackables_.erase(pair.second);
    }
}

// Step 5: the expired identifiers are forgotten with every mapping they take part in.
template <class F>
void ObjectStitching::removeExpiredTrackables(const std::vector<TrackableID>& expired, Map<F>& lastKnownTrackables) {
    for (const TrackableID x : expired) {
        lastKnownTrackables.erase(x);
        zoneInfo_.erase(x);
        appearedTrackables_.erase(x);
        disappearedTrackables_.erase(x);
        // Here x is a root: its successor loses the link and is published under its own identifier
        // from the next frame on.
        const auto continued = continuedBy_.find(x);
        if (continued != continuedBy_.end()) {
            rootIds_.erase(continued->second);
            continuedBy_.erase(continued);
            rootFirstSeen_.erase(x);
        }
        // Here x is a continuation: the root's forward entry and first-seen time go with it.
        const auto root = rootIds_.find(x);
        if (root != rootIds_.end()) {
            continuedBy_.erase(root->second);
            rootFirstSeen_.erase(root->second);
            rootIds_.erase(root);
        }
    }
}

float ObjectStitching::getMinDistanceThreshold() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.minDistanceThreshold;
}

void ObjectStitching::setMinDistanceThreshold(float threshold) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.minDistanceThreshold = threshold;
}

// The threshold is stored in nanoseconds, and the division drops a fraction of a second. A value
// that was capped on setting reads back as the cap divided by the factor, not as the seconds
// passed in.
std::uint64_t ObjectStitching::getDeadTimeThreshold() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.deadTimeThreshold / params_.nanosecondsPerSecond;
}

void ObjectStitching::setDeadTimeThreshold(std::uint64_t seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.deadTimeThreshold = secondsToNanoseconds(seconds, params_.nanosecondsPerSecond);
}

bool ObjectStitching::getAddZombiesToTrackables() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.addZombiesToTrackables;
}

void ObjectStitching::setAddZombiesToTrackables(bool add) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.addZombiesToTrackables = add;
}

std::uint64_t ObjectStitching::getClassificationCheck() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_.classificationCheck.to_ulong();
}

// Identifiers already in disappearedTrackables_ were admitted under the earlier mask and stay
// there; the new mask applies to later events and to candidate successors.
void ObjectStitching::setClassificationCheck(std::uint64_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.classificationCheck = Classification(mask);
}

ObjectStitchingParams& ObjectStitching::updateObjectStitchingParams() { return params_; }

// Keys are the continuing identifiers and values their roots. The copy made under the lock can be
// read while stitching goes on.
std::map<TrackableID, TrackableID> ObjectStitching::rootIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rootIds_;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
