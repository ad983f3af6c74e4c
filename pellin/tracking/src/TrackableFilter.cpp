/*
 * Splits each incoming map of trackables by a chain of limits: slot sends the ids that fail to
 * deletions_ first and then the remaining map to filtered_. The verdict on a row comes from
 * passes, which also remembers where a trackable started and whether it has moved, so its answer
 * depends on earlier frames. That memory is guarded by movementMutex_, which slot holds around its
 * calls to passes and slotDeletions takes to forget ids.
 */
#include <pellin/tracking/TrackableFilter.h>

#include <ytl/CloudErrors.h>

#include <algorithm>
#include <cmath>

namespace varnello::pellin::modules::detail {

namespace {

float sizeOf(const core::State& s, bool use2D) {
    const auto& d = *s.dimensions;
    return use2D ? std::max(d.length, d.width) : std::max({d.length, d.width, d.height});
}

float speedOf(const core::State& s, bool use2D) {
    return use2D ? s.velocity2D()->mean.norm() : s.velocity->mean.norm();
}

float positionVarianceOf(const core::State& s, bool use2D) {
    const auto& c = s.position->covariance;
    return use2D ? std::max(c(0, 0), c(1, 1)) : std::max({c(0, 0), c(1, 1), c(2, 2)});
}

// From (0, 0, 0) to (3, 4, 12) this gives 5 in 2D, where height is left out, and 13 in 3D.
float distanceFrom(const core::State& s, const std::array<float, 3>& point, bool use2D) {
    const Eigen::Vector3f& p = s.position->mean;
    double sum = 0;
    for (int i = 0; i < (use2D ? 2 : 3); ++i) {
        const double d = static_cast<double>(p(i)) - point[static_cast<std::size_t>(i)];
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

}  // namespace

template <class F>
void TrackableFilter<F>::loadSettings(SettingsManager& settings) {
    settings_ = readTrackableFilterSettings(settings, settings_);
}

template <class F>
bool TrackableFilter<F>::passes(TrackableID id, const core::State& state, const Classification& classification,
                                const MeasCount& count, const varnello::modules::TrackablePoints<F>& cluster) {
    const TrackableFilterSettings& s = settings_;
    // The first sighting only stores the start position and rejects the row. Later rows are
    // measured against that start, not against the previous frame, so slow movement adds up. Once
    // past the threshold an id stays in movedTrackables_ until slotDeletions removes it, even if
    // it returns to its start.
    if (s.useMovementThresholdFilter && movedTrackables_.count(id) == 0 && state.position) {
        const auto first = initialPositions_.find(id);
        if (first == initialPositions_.end()) {
            const Eigen::Vector3f& p = state.position->mean;
            initialPositions_.emplace(id, std::array<float, 3>{p.x(), p.y(), p.z()});
            return false;
        }
        // Written as a negated comparison so that a NaN distance is rejected too; the size, area
        // and speed checks below do the same.
        if (!(distanceFrom(state, first->second, s.use2D) > s.minMovementThreshold)) {
            return false;
        }
        movedTrackables_.insert(id);
        initialPositions_.erase(first);
    }
    if (s.mustBeClassified && !classification.isNot(Classification::unknown)) {
        return false;
    }
    if (count.measuredCount < s.minMeasCount || count.missedCount > s.maxMissedMeasCount) {
        return false;
    }
    std::size_t points = 0;
    try {
        points = cluster.size();
    } catch (const ytl::MismatchedSlices&) {
        logger.warnStream() << "Cluster in trackable has slices of different sizes. Ignoring this cluster.";
        return false;
    }
    if (points < s.minClusterPoints) {
        return false;
    }
    // A part the state lacks is not judged, so a trackable without dimensions or velocity can
    // still pass. Ranges include the minimum and exclude the maximum.
    if (state.dimensions) {
        const float size = sizeOf(state, s.use2D);
        if (!(s.minSize <= size && size < s.maxSize)) {
            return false;
        }
        if (!(state.dimensions->length * state.dimensions->width < s.maxArea)) {
            return false;
        }
    }
    if (state.velocity) {
        const float speed = speedOf(state, s.use2D);
        if (!(s.minSpeed <= speed && speed < s.maxSpeed)) {
            return false;
        }
    }
    // The largest variance on the position's diagonal decides, and a value equal to the limit
    // already fails.
    return !state.position || positionVarianceOf(state, s.use2D) < s.maxPositionVariance;
}

template <class F>
void TrackableFilter<F>::slot(TrackableMap map) {
    // When disabled, the map goes on whole, no deletions are emitted and no start positions are
    // recorded.
    if (!settings_.enable) {
        filtered_(std::move(map));
        return;
    }
    std::vector<TrackableID> rejected;
    std::unique_lock<std::mutex> movement(movementMutex_);
    for (const auto& row : map) {
        const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row.second);
        if (!passes(row.first, state, static_cast<const Classification&>(row.second),
                    static_cast<const MeasCount&>(row.second),
                    static_cast<const varnello::modules::TrackablePoints<F>&>(row.second))) {
            rejected.push_back(row.first);
        }
    }
    // Released before the signals run: a receiver that calls slotDeletions on this thread would
    // otherwise block on the same mutex.
    movement.unlock();
    // With no row left, a new map is built from the header alone instead of erasing row by row. An
    // empty input also takes this branch, as 0 equals 0.
    if (rejected.size() == map.size()) {
        map = TrackableMap(static_cast<const varnello::modules::MapHeader&>(map));
    } else {
        for (const TrackableID id : rejected) {
            map.erase(id);
        }
    }
    deletions_(std::move(rejected));
    filtered_(std::move(map));
}

template <class F>
void TrackableFilter<F>::slotDeletions(const std::vector<TrackableID>& ids) {
    std::lock_guard<std::mutex> movement(movementMutex_);
    for (const TrackableID id : ids) {
        initialPositions_.erase(id);
        movedTrackables_.erase(id);
    }
}

// The template bodies live in this source file, so each road frame needs its explicit
// instantiation here to be linkable elsewhere.
#define VARNELLO_TRACKABLE_FILTER(F) template class TrackableFilter<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKABLE_FILTER)
#undef VARNELLO_TRACKABLE_FILTER

}  // namespace varnello::pellin::modules::detail
