#pragma once

#include <pellin/fusion_publishing/MergeHold.h>
#include <pellin/fusion_publishing/TrackableSynchronizer.h>
#include <pellin/tracking/Tracker.h>
#include <ytl/Frames.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnello::pellin::modules {

/// The rows one merge keeps for the next. The merged map is the merge's output; given back after
/// its emission (the inner chain hands it back), the next merge matches its rows to that merge's
/// identifiers and writes them over in place, filters included, so that a steady run neither makes
/// new rows nor new filters. It holds no more than the last merge's rows; the other buffers keep
/// only their capacity and, during a merge, references into the maps merged.
///
/// Threading: one merge at a time (the merge loop's thread).
template <class F>
struct MergeRows {
    using TrackableMap = varnello::modules::TrackableMap<F>;
    using ConstRow = typename TrackableMap::const_iterator::value_type;
    using RowRef = typename detail::TrackerRows<F>::RowRef;

    TrackableMap merged{varnello::modules::MapHeader(ytl::TimeStamp(0), ytl::SensorID(""))};
    /// The recent maps of the merge, in name order, and each one's rows.
    std::vector<const TrackableMap*> recent;
    std::vector<std::vector<ConstRow>> recentRows;
    /// The merge's rows in identifier order, each from the first LiDAR (in name order) giving it.
    std::vector<ConstRow> rows;
    std::vector<ConstRow> scratch;
    std::vector<TrackableID> keys;
    /// The merged map's identifiers and rows, as listed.
    std::vector<TrackableID> mergedKeys;
    std::vector<RowRef> targets;

    /// Lists the rows of every recent map and those of the merged map of the merge before.
    void listRows();
    void listMerged();
    /// Gives the merged map exactly the rows' identifiers, and targets its rows in that order.
    void matchMerged();
    /// Merges the listed rows, both in identifier order, into rows; an identifier rows holds
    /// already keeps its row.
    void addRows(const std::vector<ConstRow>& more);
    /// Lets go of every reference into the maps.
    void release() noexcept;
};

/// What a merge did: the names of the LiDARs left out (their latest map more than the window
/// behind the newest, in name order), and whether the merged map holds the merge (false: the
/// synchronizer cannot bring rows to a time now, and the merged map keeps what it held).
struct MergeOutcome {
    std::vector<std::string> stale;
    bool merged = false;
};

/// The merge of one cycle: the latest map of every LiDAR within the window of newest, their rows in
/// identifier order (a LiDAR earlier in name order wins a shared identifier), each an independent
/// copy (its own points and filter, so that the LiDARs' trackers are left untouched) brought to
/// newest by the synchronizer, into rows.merged, stamped newest with no sensor. latest is only read.
///
/// Threading: on the caller's thread; the maps are listed there while the scheduler's workers are
/// woken, then the rows are copied and synchronized in chunks on the scheduler, one pass over them.
/// latest must not change meanwhile (the caller holds its lock). Failure: the synchronizer's error
/// for a row later than newest (or without an estimator) is thrown; the rows written before it stay
/// in rows.merged, which the next merge writes over, and no reference into latest is kept.
template <class P>
MergeOutcome mergeCycle(const std::map<std::string, varnello::modules::TrackableMap<ytl::FrameOf_t<P>>>& latest,
                        std::uint64_t newest, TrackableSynchronizer<P>& synchronizer,
                        MergeRows<ytl::FrameOf_t<P>>& rows);

#define VARNELLO_MERGE_CYCLE(F)                                                                                        \
    extern template struct MergeRows<F>;                                                                               \
    extern template MergeOutcome mergeCycle<ytl::Cart<float, F>>(                                                      \
        const std::map<std::string, varnello::modules::TrackableMap<F>>&, std::uint64_t,                               \
        TrackableSynchronizer<ytl::Cart<float, F>>&, MergeRows<F>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MERGE_CYCLE)
#undef VARNELLO_MERGE_CYCLE

}  // namespace varnello::pellin::modules
