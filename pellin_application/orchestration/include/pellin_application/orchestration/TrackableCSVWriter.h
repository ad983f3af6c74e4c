#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include <logging_manager/LoggedComponent.h>
#include <pellin/clustering/ClusterMap.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {
namespace modules {

/**
 * Writes the stitched trackable maps into one CSV file for offline analysis: a header of 18
 * columns, then per accepted map one line per trackable (ascending identifier) or, for a map
 * without trackables, one line with identifier -1 and class "unknown". Floating-point columns
 * have 6 decimals; every line is flushed. On request each trackable of each map also gets a small
 * point file in the working directory ("<class>_<id>_<time ns>.csv").
 *
 * A map is accepted only when its time stamp is newer than the last accepted one; older and equal
 * ones are dropped (logged at debug). After the player loops back to the start the times begin
 * again: `slotResetTracker(true)` forgets the last time, so the new run is written.
 *
 * Threading: no lock; `slot` and `slotResetTracker` run on the thread that emits the stitched
 * maps and the reset, and the owner disconnects both before it replaces or destroys the writer.
 * Failure: the constructor throws std::runtime_error "Cannot open CSV file " + path; a point file
 * that cannot be created is skipped.
 */
class TrackableCSVWriter : public LoggedComponent {
public:
    explicit TrackableCSVWriter(const std::string& path);
    ~TrackableCSVWriter() override;

    TrackableCSVWriter(const TrackableCSVWriter&) = delete;
    TrackableCSVWriter& operator=(const TrackableCSVWriter&) = delete;

    template <class P>
    void slot(const varnello::modules::TrackableMap<ytl::FrameOf_t<P>>& map);

    /// true: the trackers restart (a replay looped back), so the next map is accepted whatever its time.
    void slotResetTracker(bool restart);

    void setWriteTrackablePoints(bool write) { writeTrackablePoints_ = write; }

private:
    void writeLine();

    std::ofstream file_;
    std::string line_;  // the line being formatted, kept for its storage
    std::uint64_t sequence_ = 0;
    std::uint64_t lastTimestamp_ = 0;
    bool writeTrackablePoints_ = false;
};

extern template void
TrackableCSVWriter::slot<ytl::Cart<float, frames::World>>(const varnello::modules::TrackableMap<frames::World>& map);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
