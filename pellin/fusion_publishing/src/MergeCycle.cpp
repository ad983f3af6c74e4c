#include <pellin/fusion_publishing/MergeCycle.h>

#include <thread_pool/FrameTasks.h>

#include <algorithm>

namespace varnello::pellin::modules {

namespace {

// Makes target an independent copy of row: the points are copied into the target's own columns and
// the state gets a filter of its own, so that predicting the copy leaves the LiDAR's tracker and its
// points untouched. The columns and the filter the target kept from an earlier merge are written
// over in place, so the synchronizer then moves the points without copying them first.
template <class F, class RowRef, class ConstRowRef>
void assignIndependentRow(const RowRef& target, const ConstRowRef& row) {
    using MeasuredState = varnello::modules::MeasuredState;
    using Points = varnello::modules::TrackablePoints<F>;
    const MeasuredState& measured = static_cast<const MeasuredState&>(row);
    MeasuredState& targetMeasured = static_cast<MeasuredState&>(target);
    static_cast<ytl::TimeStamp&>(target) = static_cast<const ytl::TimeStamp&>(row);
    static_cast<Points&>(target).assignElements(static_cast<const Points&>(row));
    static_cast<MeasCount&>(target) = static_cast<const MeasCount&>(row);
    static_cast<ytl::SensorID&>(targetMeasured) = static_cast<const ytl::SensorID&>(measured);
    static_cast<const TrackableState&>(measured).cloneInto(static_cast<TrackableState&>(targetMeasured));
    static_cast<Classification&>(target) = static_cast<const Classification&>(row);
}

// Lets go of the references into the maps when the merge ends, however it ends: a merge that threw
// leaves none behind for the stores that replace those maps.
template <class F>
struct Releasing {
    MergeRows<F>& rows;
    ~Releasing() { rows.release(); }
};

}  // namespace

// It runs on the caller's thread alone: the scheduler's workers are held for the pass over the rows
// meanwhile.
template <class F>
void MergeRows<F>::listRows() {
    recentRows.resize(recent.size());
    for (std::size_t k = 0; k < recent.size(); ++k) {
        std::vector<ConstRow>& out = recentRows[k];
        out.clear();
        for (const auto& row : *recent[k]) {
            out.push_back(row);
        }
    }
    listMerged();
}

template <class F>
void MergeRows<F>::listMerged() {
    mergedKeys.clear();
    targets.clear();
    for (const auto& row : merged) {
        mergedKeys.push_back(row.first);
        targets.push_back(row.second);
    }
}

template <class F>
void MergeRows<F>::matchMerged() {
    keys.clear();
    for (const auto& row : rows) {
        keys.push_back(row.first);
    }
    if (keys != mergedKeys) {  // else the same trackables as in the merge before
        merged.matchKeys(keys.cbegin(), keys.cend());
        listMerged();
    }
}

template <class F>
void MergeRows<F>::addRows(const std::vector<ConstRow>& more) {
    scratch.clear();
    auto taken = rows.cbegin();
    for (const auto& row : more) {
        for (; taken != rows.cend() && taken->first < row.first; ++taken) {
            scratch.push_back(*taken);
        }
        if (taken == rows.cend() || row.first < taken->first) {
            scratch.push_back(row);
        }
    }
    scratch.insert(scratch.end(), taken, rows.cend());
    rows.swap(scratch);
}

template <class F>
void MergeRows<F>::release() noexcept {
    recent.clear();
    for (std::vector<ConstRow>& listed : recentRows) {
        listed.clear();
    }
    rows.clear();
    scratch.clear();
    targets.clear();
}

template <class P>
MergeOutcome mergeCycle(const std::map<std::string, varnello::modules::TrackableMap<ytl::FrameOf_t<P>>>& latest,
                        std::uint64_t newest, TrackableSynchronizer<P>& synchronizer,
                        MergeRows<ytl::FrameOf_t<P>>& rows) {
    using Frame = ytl::FrameOf_t<P>;
    using MeasuredState = varnello::modules::MeasuredState;
    using Points = varnello::modules::TrackablePoints<Frame>;
    using Rows = MergeRows<Frame>;
    MergeOutcome outcome;
    rows.release();
    const Releasing<Frame> releasing{rows};
    for (const auto& entry : latest) {
        if (newest - static_cast<const ytl::TimeStamp&>(entry.second).value > MERGE_WINDOW_NS) {
            outcome.stale.push_back(entry.first);
            continue;
        }
        rows.recent.push_back(&entry.second);
    }
    // The pass over the rows has at least as many rows as the largest map: the workers are woken
    // while the maps are listed and merged here, and wait for the pass.
    std::size_t largest = 0;
    for (const auto* map : rows.recent) {
        largest = std::max(largest, map->size());
    }
    WorkerWakeup wakeup(largest);
    rows.listRows();
    for (const std::vector<typename Rows::ConstRow>& listed : rows.recentRows) {
        rows.addRows(listed);
    }
    if (!rows.rows.empty() && !synchronizer.canSynchronize()) {
        return outcome;  // the merged map keeps its rows for the next merge to write over
    }
    // The map's iterators walk its columns in step and cannot be split: the merged map's rows are
    // matched to the merge's and listed first, then written in chunks, each row by its own task,
    // which brings it to the newest time while it is in cache: one pass over the rows, not two.
    rows.matchMerged();
    wakeup.release();
    forEachItem(rows.rows.size(), [&rows, &synchronizer, newest](std::size_t i) {
        const typename Rows::RowRef& target = rows.targets[i];
        assignIndependentRow<Frame>(target, rows.rows[i].second);
        synchronizer.synchronizeRow(newest, static_cast<ytl::TimeStamp&>(target), static_cast<Points&>(target),
                                    static_cast<TrackableState&>(static_cast<MeasuredState&>(target)));
    });
    static_cast<ytl::TimeStamp&>(rows.merged) = ytl::TimeStamp(newest);
    static_cast<ytl::SensorID&>(rows.merged) = ytl::SensorID("");
    outcome.merged = true;
    return outcome;
}

#define VARNELLO_MERGE_CYCLE(F)                                                                                        \
    template struct MergeRows<F>;                                                                                      \
    template MergeOutcome mergeCycle<ytl::Cart<float, F>>(                                                             \
        const std::map<std::string, varnello::modules::TrackableMap<F>>&, std::uint64_t,                               \
        TrackableSynchronizer<ytl::Cart<float, F>>&, MergeRows<F>&);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MERGE_CYCLE)
#undef VARNELLO_MERGE_CYCLE

}  // namespace varnello::pellin::modules
