/*
 * Passes a cluster map on to the next stage after removing rows in up to two passes. The size pass
 * judges each cluster by itself; the overlap pass then compares the survivors with each other,
 * from the longest down. Both edit the map that slot received by value, and the result is produced
 * once per call, even when it is empty or the filter is disabled.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <pellin/clustering/ClusterMap.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <ytl/Producer.h>

namespace varnello {
namespace pellin {
namespace modules {

// Drops clusters by point count and footprint size, and optionally small clusters that overlap
// a much larger one. With its defaults it drops nothing.
template <class Map, class Cluster>
class ClusterFilter : public ytl::Producer<Map> {
public:
    bool enable = true;
    std::int32_t minNumClusterPoints = 0;
    float minSize = 0.0f;
    float maxSize = std::numeric_limits<float>::max();
    bool filterOverlapping = false;
    // The longest side a cluster must reach before it may remove others.
    float minLongestDimension = 8.0f;
    float areaMultiplier = 3.0f;

    ClusterFilter() = default;
    ~ClusterFilter() override = default;

    void loadSettings(SettingsManager& settings) {
        enable = settings.get<bool>("enable", enable);
        minNumClusterPoints = settings.get<std::int32_t>("minNumClusterPoints", minNumClusterPoints);
        minSize = settings.get<float>("minSize", minSize);
        maxSize = settings.get<float>("maxSize", maxSize);
        if (settings.exists("filterOverlapping")) {
            const utils::SettingsPathManager section(settings, "filterOverlapping");
            // Inside the section, enable is the overlap rule's own switch, with the filter's
            // enable as its fallback. Without the section the rule keeps its previous values.
            filterOverlapping = settings.get<bool>("enable", enable);
            minLongestDimension = settings.get<float>("minLongestDimension", minLongestDimension);
            areaMultiplier = settings.get<float>("areaMultiplier", areaMultiplier);
        }
    }

    void slot(Map map) {
        if (enable) {
            // The size rule goes first, so a cluster it drops, such as one beyond maxSize, can no
            // longer remove its neighbours.
            applySizeRule(map);
            if (filterOverlapping) {
                applyOverlapRule(map);
            }
        }
        this->produce(std::move(map));
    }

private:
    static const core::State& stateOf(const Map& map, ytl::ClusterID key) {
        return static_cast<const varnello::modules::MeasuredState&>(map.at(key));
    }
    // Like area, this reads the dimensions unchecked; callers must pass only states that have
    // them.
    static float longest(const core::State& s) { return std::max(s.dimensions->length, s.dimensions->width); }
    static float area(const core::State& s) { return s.dimensions->length * s.dimensions->width; }

    void applySizeRule(Map& map) const {
        std::vector<ytl::ClusterID> dropped;
        for (const auto& row : map) {
            const Cluster& cluster = static_cast<const Cluster&>(row.second);
            const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row.second);
            // The size is made signed for the comparison, so a negative minimum drops nothing
            // instead of turning into a huge unsigned number.
            bool drop = static_cast<std::int64_t>(cluster.size()) < minNumClusterPoints;
            if (state.dimensions) {
                const float length = state.dimensions->length;
                const float width = state.dimensions->width;
                // Both sides must be too small, but one side too large is enough. With limits 0.5
                // and 20, a 0.3 by 0.6 box stays, while 0.3 by 0.4 and 21 by 2 go.
                drop = drop || (length < minSize && width < minSize) || length > maxSize || width > maxSize;
            }
            if (drop) {
                dropped.push_back(row.first);
            }
        }
        // Erasing waits until the loop over the map is done, so that no row vanishes under its
        // iterator.
        for (ytl::ClusterID key : dropped) {
            map.erase(key);
        }
    }

    void applyOverlapRule(Map& map) const {
        std::vector<ytl::ClusterID> candidates;
        for (const auto& row : map) {
            if (static_cast<const varnello::modules::MeasuredState&>(row.second).dimensions) {
                candidates.push_back(row.first);
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(), [&map](ytl::ClusterID a, ytl::ClusterID b) {
            return longest(stateOf(map, a)) < longest(stateOf(map, b));
        });
        // Each round takes the longest remaining cluster off the back, so the loop ends when fewer
        // than two are left to compare.
        while (candidates.size() >= 2) {
            const ytl::ClusterID big = candidates.back();
            candidates.pop_back();
            const core::State& large = stateOf(map, big);
            // The list is sorted by longest side, so once this one is too short, so are all the
            // others.
            if (minLongestDimension > longest(large)) {
                break;
            }
            const float largeArea = area(large);
            std::vector<ytl::ClusterID> kept;
            for (ytl::ClusterID small : candidates) {
                const core::State& other = stateOf(map, small);
                // With a multiplier of 3, a 10 by 2.5 cluster (area 25) removes an overlapping one
                // of area 8, as 24 does not exceed 25, but not one of area 9, which gives 27.
                if (small != big && !(area(other) * areaMultiplier > largeArea) && large.overlap(other) > 0.0) {
                    map.erase(small);
                } else {
                    kept.push_back(small);
                }
            }
            // Erased keys must leave the list, since stateOf looks them up in the map. The kept
            // ones stay in sorted order and may act as the large cluster in a later round.
            candidates.swap(kept);
        }
    }
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
