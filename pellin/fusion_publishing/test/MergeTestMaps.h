#pragma once

// The LiDAR maps of the merge's tests: the merge loop's and the merge function's alike.

#include "FusionTestMaps.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace varnello::pellin::modules::testing {

/// A LiDAR's map at time t with one single-point trackable per (id, x).
inline Map lidarMap(const std::string& lidar, std::uint64_t t,
                    const std::vector<std::pair<std::uint64_t, float>>& rows) {
    Map map = mapOf(t, lidar);
    for (const auto& [id, x] : rows) {
        map.insert(TrackableID(id), trackedRow(t, x, 0, pointsAt({WorldPoint(x, 0, 0)})));
    }
    return map;
}

struct LateRowCase {
    const char* name;
    std::uint64_t rows;  // the late one among them
};

/// A map at 1 s whose middle row is 1 ms later than the map, and the next map at 2 s with the same
/// identifiers, every row in it older than the map.
struct LateRowMaps {
    Map failing = mapOf(1 * S, "a");
    Map next = mapOf(2 * S, "a");
};

inline LateRowMaps lateRowMaps(std::uint64_t rows) {
    LateRowMaps maps;
    for (std::uint64_t i = 1; i <= rows; ++i) {
        const float x = static_cast<float>(i);
        const std::uint64_t stamp = i == (rows + 1) / 2 ? 1 * S + 1 * MS : 1 * S - 50 * MS;
        maps.failing.insert(TrackableID(i), trackedRow(stamp, x, 1.0f, pointsAt({WorldPoint(x, 1, 0)})));
        maps.next.insert(TrackableID(i), trackedRow(2 * S - 50 * MS, -x, 2.0f, pointsAt({WorldPoint(-x, 2, 0)})));
    }
    return maps;
}

/// The maps of three LiDARs, cycle after cycle: rows come and go between cycles (random identifiers,
/// "b" now and then more than a second behind; every other cycle keeps the identifiers of the one
/// before with new rows), their point counts change, and most are older than their map.
class ChangingGroupMaps {
public:
    explicit ChangingGroupMaps(std::uint32_t seed) : random_(seed) {}

    std::vector<Map> next(std::uint64_t cycle) {
        const std::uint64_t stamp = 20 * S + cycle * 100 * MS;
        std::vector<Map> maps;
        for (const char* lidar : {"a", "b", "c"}) {
            const std::uint64_t mapStamp = (lidar[0] == 'b' && cycle % 3 == 1) ? stamp - 1500 * MS : stamp;
            maps.push_back(mapOf(mapStamp, lidar));
            std::vector<std::uint64_t>& ids = identifiers_[lidar];
            if (cycle % 2 == 1) {
                ids.assign(static_cast<std::size_t>(rows_(random_)), 0);
                for (std::uint64_t& i : ids) {
                    i = id_(random_);
                }
            }
            for (const std::uint64_t i : ids) {
                const float x = position_(random_);
                std::vector<WorldPoint> column;
                for (int p = points_(random_); p > 0; --p) {
                    column.emplace_back(x + 0.1f * static_cast<float>(p), position_(random_), 0.5f);
                }
                maps.back().insert(TrackableID(i),
                                   trackedRow(mapStamp - age_(random_), x, speed_(random_), pointsAt(column)));
            }
        }
        return maps;
    }

private:
    std::mt19937 random_;
    std::uniform_real_distribution<float> position_{-20.0f, 20.0f};
    std::uniform_real_distribution<float> speed_{-3.0f, 3.0f};
    std::uniform_int_distribution<std::uint64_t> id_{1, 40};
    std::uniform_int_distribution<std::uint64_t> age_{0, 300 * MS};
    std::uniform_int_distribution<int> rows_{0, 30};
    std::uniform_int_distribution<int> points_{0, 6};
    std::map<std::string, std::vector<std::uint64_t>> identifiers_;
};

}  // namespace varnello::pellin::modules::testing
