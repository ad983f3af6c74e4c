#pragma once

// The rotation ring of the timed camera control: the most recent trackables that entered a PTZ
// zone, each at most once, oldest at the front, at most the timing's buffer size; and the rotation
// cursor, the ring position where the next period's ranking starts. The cursor follows the entries
// when one leaves or the front is dropped, so it keeps naming the same trackable.
//
// Threading: a plain value; its owner serialises every use (the processor lock).
// Failure mode: none; erasing an absent trackable changes nothing, a capacity of 0 is taken as 1.

#include <cstddef>
#include <vector>

#include <boost/circular_buffer.hpp>

#include <pellin_types/TrackableID.h>

namespace ptz_camera {

class RotationRing {
public:
    using TrackableID = varnello::pellin::TrackableID;

    explicit RotationRing(std::size_t capacity);

    /// Moves a trackable already in the ring to the back; a full ring drops its front entry first.
    void insert(TrackableID id);
    /// Removes the trackable; the entries behind it move one place towards the front.
    void erase(TrackableID id);
    void clear();

    /// The entries in rank order: rank j is the entry at ring position (cursor + j) modulo size.
    std::vector<TrackableID> ranked() const;
    /// After a period: the cursor grows by the lowest rank above 0 that got no camera (ranks without
    /// a camera, any order); with none it stays. Reduced modulo the ring's size.
    void advance(const std::vector<std::size_t>& ranksWithoutCamera);

    std::size_t size() const { return ring_.size(); }
    bool empty() const { return ring_.empty(); }
    /// As stored; read modulo size.
    std::size_t cursor() const { return cursor_; }
    void setCursor(std::size_t cursor) { cursor_ = cursor; }
    /// From the front (position 0, the oldest).
    std::vector<TrackableID> entries() const;

private:
    boost::circular_buffer<TrackableID> ring_;
    std::size_t cursor_ = 0;
};

}  // namespace ptz_camera
