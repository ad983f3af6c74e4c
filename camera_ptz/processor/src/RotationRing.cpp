/*
 * Keeps trackable ids in a ring of bounded size, oldest first, with a cursor marking whose turn
 * comes first. ranked() lists the ids from the cursor on, and advance() takes ranks from that list
 * to move the cursor, so the ring must not change between the two calls.
 */
#include <camera_ptz/processor/RotationRing.h>

#include <algorithm>
#include <limits>

namespace ptz_camera {

RotationRing::RotationRing(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 1)) {}

void RotationRing::insert(TrackableID id) {
    erase(id);
    if (ring_.full()) {
        ring_.pop_front();
        if (cursor_ != 0) {
            --cursor_;
        }
    }
    ring_.push_back(id);
}

void RotationRing::erase(TrackableID id) {
    const auto found = std::find(ring_.begin(), ring_.end(), id);
    if (found == ring_.end()) {
        return;
    }
    const auto position = static_cast<std::size_t>(found - ring_.begin());
    ring_.erase(found);
    // Removing an id before the cursor shifts the rest down. With [a, b, c] and the cursor 2 on c,
    // erasing a gives [b, c], and cursor 1 is still on c.
    if (position < cursor_) {
        --cursor_;
    }
}

void RotationRing::clear() { ring_.clear(); }

std::vector<RotationRing::TrackableID> RotationRing::ranked() const {
    std::vector<TrackableID> result;
    const std::size_t n = ring_.size();
    result.reserve(n);
    for (std::size_t rank = 0; rank < n; ++rank) {
        result.push_back(ring_[(cursor_ + rank) % n]);
    }
    return result;
}

// The lowest nonzero rank left without a camera comes first next time: ranks {0, 2, 3} with cursor
// 3 of 4 give (3 + 2) % 4 = 1.
void RotationRing::advance(const std::vector<std::size_t>& ranksWithoutCamera) {
    std::size_t step = std::numeric_limits<std::size_t>::max();
    for (const std::size_t rank : ranksWithoutCamera) {
        if (rank != 0) {
            step = std::min(step, rank);
        }
    }
    if (step != std::numeric_limits<std::size_t>::max()) {
        cursor_ += step;
    }
    if (!ring_.empty()) {
        cursor_ %= ring_.size();
    }
}

std::vector<RotationRing::TrackableID> RotationRing::entries() const { return {ring_.begin(), ring_.end()}; }

}  // namespace ptz_camera
