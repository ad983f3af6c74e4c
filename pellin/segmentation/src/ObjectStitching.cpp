#include <segmentation/ObjectStitching.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// Seconds in nanoseconds, saturating at the largest time stamp.
std::uint64_t secondsToNanoseconds(std::uint64_t seconds, std::uint64_t perSecond) {
    if (seconds > std::numeric_limits<std::uint64_t>::max() / perSecond) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return seconds * perSecond;
}

// A count of whole seconds: digits only (surrounding blanks allowed). A sign, which the stream
// reader would wrap ("-1" to 2^64 - 1), or any other text gives the default.
std::uint64_t readSeconds(boost::property_tree::ptree const& rules, char const* key, std::uint64_t fallback) {
    boost::optional<std::string> const text = rules.get_optional<std::string>(key);
    if (!text) {
        return fallback;
    }
    std::size_t begin = text->find_first_not_of(" \t\r\n");
    std::size_t const end = text->find_last_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return fallback;
    }
    std::uint64_t value = 0;
    for (; begin <= end; ++begin) {
        char const c = (*text)[begin];
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return fallback;
        }
        unsigned const digit = static_cast<unsigned>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

ObjectStitching::ObjectStitching(SettingsManager& settings) : settingsManager_(settings) {
    params_.minDistanceThreshold = params_.defaultMinDistanceThreshold;
    params_.addZombiesToTrackables = params_.defaultAddZombiesToTrackables;
    params_.classificationCheck = params_.defaultClassificationCheck;
    std::uint64_t seconds = params_.defaultDeadTimeThreshold;
    if (auto rules = settings.getChildOptional("Rules")) {
        params_.minDistanceThreshold =
            rules->get<float>("stitching_distance_threshold", params_.defaultMinDistanceThreshold);
        seconds = readSeconds(*rules, "stitching_dead_time_threshold", params_.defaultDeadTimeThreshold);
        params_.addZombiesToTrackables =
            rules->get<bool>("stitching_add_dead_objects_to_trackable", params_.defaultAddZombiesToTrackables);
        params_.classificationCheck = Classification(
            readSeconds(*rules, "stitching_classification_type_check", params_.defaultClassificationCheck.to_ulong()));
    }
    params_.deadTimeThreshold = secondsToNanoseconds(seconds, params_.nanosecondsPerSecond);
}

ObjectStitching::ObjectStitching(ObjectStitching const& other)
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

bool ObjectStitching::passesCheck(Classification const& c) const {
    Classification const& check = params_.classificationCheck;
    return check == Classification::none || check.is(c);
}

void ObjectStitching::addTrackables(EventZoneViolation const& violation) {
    TriggerState const state = violation.getZoneTriggerState();
    if (state != EventZoneViolation::Entered && state != EventZoneViolation::Exited &&
        state != EventZoneViolation::Appearance && state != EventZoneViolation::Disappearance) {
        return;
    }
    boost::uuids::uuid const zone = violation.getViolatedZoneId();
    TrackableID const id = violation.getViolatingTrackId();
    Classification const& c = violation.classification();
    ytl::TimeStamp const stamp = violation.getTimeStamp();
    std::lock_guard<std::mutex> lock(mutex_);
    auto const record = zoneInfo_.find(id);
    switch (state) {
    case EventZoneViolation::Entered:
    case EventZoneViolation::Appearance:
        if (record == zoneInfo_.end()) {
            zoneInfo_.emplace(id, TrackableZoneInfo{{zone}, stamp, stamp, c});
        } else {
            record->second.zoneIds.insert(zone);
            record->second.lastSeen = stamp;
            record->second.classification = c;
        }
        if (state == EventZoneViolation::Appearance) {
            appearedTrackables_.insert(id);
        }
        break;
    case EventZoneViolation::Exited:
        if (record != zoneInfo_.end()) {
            record->second.zoneIds.erase(zone);
            record->second.lastSeen = stamp;
            record->second.classification = c;
        }
        break;
    default:  // Disappearance
        if (record != zoneInfo_.end()) {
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

float ObjectStitching::findDistance(core::State const& a, core::State const& b) {
    Eigen::Vector3f const pa = a.centroid();
    Eigen::Vector3f const pb = b.centroid();
    float const dy = pa.y() - pb.y();
    float const dx = pa.x() - pb.x();
    float const dz = pa.z() - pb.z();
    double const sum = static_cast<double>(dy) * dy + static_cast<double>(dx) * dx + static_cast<double>(dz) * dz;
    return static_cast<float>(std::sqrt(sum));
}

template <class F>
void ObjectStitching::slotObjectStitching(varnello::modules::TrackableMap<F>& trackables,
                                          varnello::modules::TrackableMap<F>& lastKnownTrackables) {
    using Row = ytl::Compound<ytl::TimeStamp, varnello::modules::TrackablePoints<F>, MeasCount,
                              varnello::modules::MeasuredState, Classification>;
    std::lock_guard<std::mutex> lock(mutex_);
    if (zoneInfo_.empty()) {
        return;
    }
    std::uint64_t const now = static_cast<ytl::TimeStamp const&>(trackables).value;

    // Expired: absent from the frame, with no zone left or unseen for longer than the dead time.
    std::vector<TrackableID> expired;
    for (auto const& row : lastKnownTrackables) {
        auto const record = zoneInfo_.find(row.first);
        if (trackables.find(row.first) == trackables.end() && record != zoneInfo_.end() &&
            (record->second.zoneIds.empty() || now - record->second.lastSeen.value > params_.deadTimeThreshold)) {
            expired.push_back(row.first);
        }
    }

    // History: the last row of every recorded trackable; a root that came back is itself again.
    for (auto const& row : trackables) {
        auto const record = zoneInfo_.find(row.first);
        if (record == zoneInfo_.end()) {
            continue;
        }
        Row const copy(row.second);
        auto const continued = continuedBy_.find(row.first);
        if (continued != continuedBy_.end()) {
            auto const first = rootFirstSeen_.find(row.first);
            record->second.firstSeen = first != rootFirstSeen_.end() ? first->second : ytl::TimeStamp(0);
            rootIds_.erase(continued->second);
            continuedBy_.erase(continued);
        }
        lastKnownTrackables.erase(row.first);
        lastKnownTrackables.insert(row.first, copy);
        record->second.lastSeen = static_cast<ytl::TimeStamp const&>(copy);
        record->second.classification = static_cast<Classification const&>(copy);
    }

    // Hand-over: every lost trackable to the nearest new one within the threshold.
    for (auto lost = disappearedTrackables_.begin(); lost != disappearedTrackables_.end(); ++lost) {
        TrackableID const d = *lost;
        auto const lastRow = lastKnownTrackables.find(d);
        if (lastRow == lastKnownTrackables.end()) {
            continue;
        }
        core::State const& sd = static_cast<varnello::modules::MeasuredState const&>(lastRow->second);
        Classification const& cd = static_cast<Classification const&>(lastRow->second);
        TrackableZoneInfo const& rd = zoneInfo_.at(d);
        TrackableID best(0);
        float bestDistance = std::numeric_limits<float>::max();
        for (auto const& row : trackables) {
            TrackableID const e = row.first;
            Classification const& ce = static_cast<Classification const&>(row.second);
            bool const classOk = params_.classificationCheck == Classification::none ||
                                 (passesCheck(ce) && ce.to_ulong() == cd.to_ulong());
            auto const re = zoneInfo_.find(e);
            if (!classOk || rootIds_.count(e) != 0 || re == zoneInfo_.end() || appearedTrackables_.count(e) == 0 ||
                e.value() < d.value() || !(re->second.firstSeen.value > rd.lastSeen.value)) {
                continue;
            }
            float const dist = findDistance(sd, static_cast<varnello::modules::MeasuredState const&>(row.second));
            if (dist < bestDistance) {
                best = e;
                bestDistance = dist;
            }
        }
        if (bestDistance < params_.minDistanceThreshold) {
            auto const continuing = rootIds_.find(d);
            if (continuing == rootIds_.end()) {
                continuedBy_.emplace(d, best);
                rootIds_.emplace(best, d);
                rootFirstSeen_.emplace(d, rd.firstSeen);
            } else {
                TrackableID const root = continuing->second;
                continuedBy_[root] = best;
                rootIds_.erase(continuing);
                rootIds_.emplace(best, root);
            }
            lastKnownTrackables.erase(d);
            zoneInfo_.erase(d);
            appearedTrackables_.erase(d);
        } else if (params_.addZombiesToTrackables && trackables.find(d) == trackables.end()) {
            trackables.insert(d, Row(lastRow->second));
        }
    }

    // Relabel: a continuing trackable is published under its root. When the frame already holds
    // the root's own row, the continuing row stays under its own identifier rather than vanish.
    for (auto const& pair : rootIds_) {
        auto const row = trackables.find(pair.first);
        if (row == trackables.end() || trackables.find(pair.second) != trackables.end()) {
            continue;
        }
        Row const copy(row->second);
        trackables.erase(pair.first);
        trackables.insert(pair.second, copy);
        disappearedTrackables_.erase(pair.second);
    }

    for (TrackableID const x : expired) {
        lastKnownTrackables.erase(x);
        zoneInfo_.erase(x);
        appearedTrackables_.erase(x);
        disappearedTrackables_.erase(x);
        auto const continued = continuedBy_.find(x);
        if (continued != continuedBy_.end()) {
            rootIds_.erase(continued->second);
            continuedBy_.erase(continued);
            rootFirstSeen_.erase(x);
        }
        auto const root = rootIds_.find(x);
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

void ObjectStitching::setClassificationCheck(std::uint64_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_.classificationCheck = Classification(mask);
}

ObjectStitchingParams& ObjectStitching::updateObjectStitchingParams() { return params_; }

std::map<TrackableID, TrackableID> ObjectStitching::rootIds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rootIds_;
}

template void ObjectStitching::slotObjectStitching<frames::World>(varnello::modules::TrackableMap<frames::World>&,
                                                                  varnello::modules::TrackableMap<frames::World>&);
template void ObjectStitching::slotObjectStitching<frames::Vehicle>(varnello::modules::TrackableMap<frames::Vehicle>&,
                                                                    varnello::modules::TrackableMap<frames::Vehicle>&);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
