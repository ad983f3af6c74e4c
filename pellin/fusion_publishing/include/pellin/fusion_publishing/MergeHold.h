#pragma once

#include <ytl/Frames.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {

/// How far a LiDAR's latest map may be behind the newest and still take part in a merge: one second.
/// A LiDAR's time that goes back further is a replay's loop or seek.
constexpr std::uint64_t MERGE_WINDOW_NS = 1000000000;

/// What one LiDAR gave a merge: its name and the stamp of the map merged.
struct TakenMap {
    std::string lidar;
    std::uint64_t stamp = 0;
};

/// Each LiDAR's maps for the merge at a fixed rate: the map it gave the last merge and up to
/// MAX_UNMERGED maps no merge has taken yet, oldest first. A LiDAR whose arrivals jitter around the
/// rate brings two maps into one period now and then; the second waits for the next merge instead
/// of replacing the first, so every map reaches a merge, in stamp order. Only a LiDAR faster than
/// the rate, or a chain that fell behind and hands over a burst of three before a merge takes one,
/// fills the hold: then its oldest unmerged map goes, and the caller counts it. A LiDAR whose map a
/// merge passed over (it gave that merge its older one) is behind; the merge loop catches it up
/// with an early merge (MergeTicks), and merges early too once a LiDAR's hold is full, so that the
/// next map need not push one out.
///
/// Threading: none of its own; the caller guards it (the merge loop's maps mutex). Failure: none
/// beyond what copying a map throws; memory stays at MAX_UNMERGED + 1 maps per LiDAR.
template <class Map>
class MergeHold {
public:
    static constexpr std::size_t MAX_UNMERGED = 2;

    static std::uint64_t stampOf(const Map& map) { return static_cast<const ytl::TimeStamp&>(map).value; }

    /// Holds map as not yet merged, in stamp order among the LiDAR's unmerged ones; when that makes
    /// one too many, the oldest goes and its stamp is returned.
    /// A map more than MERGE_WINDOW_NS older than the LiDAR's last one starts its time anew (a
    /// replay looped or sought back): the unmerged maps of the time before go, uncounted, since
    /// they would follow it into the merges out of order.
    std::optional<std::uint64_t> hold(const std::string& lidar, Map map) {
        const auto last = lastStored_.find(lidar);
        if (last != lastStored_.end() && stampOf(map) + MERGE_WINDOW_NS < last->second) {
            unmerged_.erase(lidar);
        }
        lastStored_[lidar] = stampOf(map);
        Waiting& entry = unmerged_[lidar];
        std::deque<Map>& waiting = entry.maps;
        auto at = waiting.end();
        while (at != waiting.begin() && stampOf(*std::prev(at)) > stampOf(map)) {
            --at;
        }
        waiting.insert(at, std::move(map));
        if (waiting.size() <= MAX_UNMERGED) {
            return std::nullopt;
        }
        const std::uint64_t dropped = stampOf(waiting.front());
        waiting.pop_front();
        entry.passedOver -= entry.passedOver > 0 ? 1 : 0;
        return dropped;
    }

    bool empty() const { return merged_.empty() && unmerged_.empty(); }
    bool anyUnmerged() const { return !unmerged_.empty(); }
    /// Whether some LiDAR holds a map that the last merge passed over.
    bool anyBehind() const {
        return std::any_of(unmerged_.begin(), unmerged_.end(), [](const auto& e) { return e.second.passedOver > 0; });
    }
    /// Whether some LiDAR holds MAX_UNMERGED unmerged maps: its next one drops the oldest.
    bool anyFull() const {
        return std::any_of(unmerged_.begin(), unmerged_.end(),
                           [](const auto& e) { return e.second.maps.size() >= MAX_UNMERGED; });
    }

    /// The newest stamp of what the next merge would take: each LiDAR's oldest unmerged map, or the
    /// one it gave the last merge. 0 when empty.
    std::uint64_t nextNewest() const {
        std::uint64_t newest = 0;
        for (const auto& [lidar, map] : merged_) {
            if (unmerged_.count(lidar) == 0) {
                newest = std::max(newest, stampOf(map));
            }
        }
        for (const auto& entry : unmerged_) {
            newest = std::max(newest, stampOf(entry.second.maps.front()));
        }
        return newest;
    }

    /// Makes each LiDAR's oldest unmerged map the one it gives the merge, and lists those in taken
    /// (name order); a LiDAR with none new keeps the map it gave the last merge. The maps left
    /// unmerged were passed over.
    void take(std::vector<TakenMap>& taken) {
        taken.clear();
        for (auto it = unmerged_.begin(); it != unmerged_.end();) {
            std::deque<Map>& waiting = it->second.maps;
            taken.push_back(TakenMap{it->first, stampOf(waiting.front())});
            merged_[it->first] = std::move(waiting.front());
            waiting.pop_front();
            it->second.passedOver = waiting.size();
            it = waiting.empty() ? unmerged_.erase(it) : std::next(it);
        }
    }

    /// The map each LiDAR gives the merge, by name.
    const std::map<std::string, Map>& merging() const { return merged_; }

    /// The stamp of the map each LiDAR stored last, merged or not.
    const std::map<std::string, std::uint64_t>& lastStored() const { return lastStored_; }

    void clear() {
        merged_.clear();
        unmerged_.clear();
        lastStored_.clear();
    }

private:
    struct Waiting {
        std::deque<Map> maps;        // never empty while in unmerged_
        std::size_t passedOver = 0;  // how many of them a merge passed over
    };

    std::map<std::string, Map> merged_;
    std::map<std::string, Waiting> unmerged_;
    std::map<std::string, std::uint64_t> lastStored_;
};

}  // namespace varnello::pellin::modules
