#include <pellin/association/NearestPairs.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "NonFinite.h"

namespace varnello::pellin::modules::test {
namespace {

// The passes as the association ran them before the pairs were ranked: every pass rescans every
// free cluster against every free trackable and keeps one pair, first among the overlapping pairs
// (distance 0, overlap above 0), else among the others by distance, where a distance of 0 without
// an overlap (touching boxes, a box of no area) is the smallest. The ranked walk must take the
// same pairs in the same order.
struct Scan {
    std::size_t clusterCount;
    std::size_t trackableCount;
    std::vector<double> distances;
    std::vector<double> overlaps;
    std::vector<bool> clusterLeft;
    std::vector<bool> trackableLeft;

    bool overlapping(std::size_t c, std::size_t t) const {
        const std::size_t i = c * trackableCount + t;
        return distances[i] == 0.0 && overlaps[i] > 0.0;
    }

    // One pass over the overlapping pairs or over the others.
    bool pass(bool overlappingTier, const std::vector<float>& bounds, TakenPair& pair) const {
        bool found = false;
        float passDistance = 0.0f;
        double bestOverlap = 0.0;
        for (std::size_t c = 0; c < clusterCount; ++c) {
            if (!clusterLeft[c]) {
                continue;
            }
            float bound = bounds[c];
            bool qualified = false;
            std::size_t best = 0;
            for (std::size_t t = 0; t < trackableCount; ++t) {
                const double d = distances[c * trackableCount + t];
                if (!trackableLeft[t] || !(d <= bound) || overlapping(c, t) != overlappingTier) {
                    continue;
                }
                if (overlappingTier) {
                    const double overlap = overlaps[c * trackableCount + t];
                    if (!(overlap > bestOverlap)) {
                        continue;
                    }
                    bestOverlap = overlap;
                }
                best = t;
                bound = static_cast<float>(d);
                qualified = true;
            }
            if (qualified && (!found || bound < passDistance || (bound == 0.0f && passDistance == 0.0f))) {
                found = true;
                pair = TakenPair{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(best)};
                passDistance = bound;
            }
        }
        return found;
    }
};

std::vector<TakenPair> passByPass(const std::vector<FootprintPair>& pairs, const std::vector<float>& bounds,
                                  std::size_t trackableCount) {
    const std::size_t clusterCount = bounds.size();
    Scan scan{clusterCount,
              trackableCount,
              std::vector<double>(clusterCount * trackableCount, inf),
              std::vector<double>(clusterCount * trackableCount, 0.0),
              std::vector<bool>(clusterCount, true),
              std::vector<bool>(trackableCount, true)};
    for (const FootprintPair& p : pairs) {
        scan.distances[p.cluster * trackableCount + p.trackable] = p.distance;
        scan.overlaps[p.cluster * trackableCount + p.trackable] = p.overlap;
    }
    std::vector<TakenPair> taken;
    TakenPair pair{};
    while (scan.pass(true, bounds, pair) || scan.pass(false, bounds, pair)) {
        scan.clusterLeft[pair.cluster] = false;
        scan.trackableLeft[pair.trackable] = false;
        taken.push_back(pair);
    }
    return taken;
}

std::string describe(const std::vector<TakenPair>& taken) {
    std::string text;
    for (const TakenPair& p : taken) {
        text += "(" + std::to_string(p.cluster) + "," + std::to_string(p.trackable) + ")";
    }
    return text;
}

// Distances drawn to hit every rule: distance 0 with overlaps that tie, are 0 or NaN; exact ties;
// doubles just above, at and below a float (the bound a pass carries is a float); values at and
// just above a class limit; NaN and infinity.
class Scenes {
public:
    explicit Scenes(unsigned seed) : random_(seed) {}

    double overlap() {
        static const double menu[] = {0.0, 0.25, 0.5, 0.5, nan, -0.25};
        return std::bernoulli_distribution(0.2)(random_) ? uniform(0.0, 1.0) : pick(menu);
    }

    double distance(float bound) {
        switch (std::uniform_int_distribution<int>(0, 7)(random_)) {
        case 0:
            return 0.0;
        case 1: {
            static const double ties[] = {0.25, 0.5, 1.0, 1.5};
            return pick(ties);
        }
        case 2: {
            const double held = static_cast<float>(uniform(0.05, 2.0));
            const int side = std::uniform_int_distribution<int>(-1, 1)(random_);
            return side == 0 ? held : std::nextafter(held, side * inf);
        }
        case 3:
            return std::uniform_int_distribution<int>(0, 1)(random_) ? static_cast<double>(bound)
                                                                     : std::nextafter(static_cast<double>(bound), inf);
        case 4:
            return std::uniform_int_distribution<int>(0, 5)(random_) ? inf : nan;
        default:
            return uniform(0.0, 2.2);
        }
    }

    float bound() {
        static const double limits[] = {1.0, 1.5, 2.0, 0.3};
        return static_cast<float>(pick(limits));
    }

    // A scene of up to n clusters and trackables; most pairs listed, as a sweep leaves some out.
    void make(int n, std::vector<FootprintPair>& pairs, std::vector<float>& bounds, std::size_t& trackables) {
        const int clusters = std::uniform_int_distribution<int>(0, n)(random_);
        trackables = static_cast<std::size_t>(std::uniform_int_distribution<int>(0, n)(random_));
        bounds.clear();
        pairs.clear();
        for (int c = 0; c < clusters; ++c) {
            bounds.push_back(bound());
            for (std::size_t t = 0; t < trackables; ++t) {
                if (std::bernoulli_distribution(0.85)(random_)) {
                    const double d = distance(bounds.back());
                    pairs.push_back(FootprintPair{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(t), d,
                                                  d == 0.0 ? overlap() : uniform(0.0, 1.0)});
                }
            }
        }
        std::shuffle(pairs.begin(), pairs.end(), random_);  // the walk must not rely on the listing order
    }

private:
    template <std::size_t N>
    double pick(const double (&menu)[N]) {
        return menu[std::uniform_int_distribution<std::size_t>(0, N - 1)(random_)];
    }
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(random_); }

    std::mt19937 random_;
};

TEST(NearestPairs, TakesWhatPassByPassTakesOnRandomScenes) {
    struct Case {
        const char* name;
        int size;
        int scenes;
    };
    for (const Case& c : {Case{"small", 4, 4000}, Case{"medium", 12, 1500}, Case{"large", 60, 60}}) {
        Scenes scenes(static_cast<unsigned>(c.size));
        std::vector<FootprintPair> pairs;
        std::vector<float> bounds;
        std::size_t trackables = 0;
        for (int i = 0; i < c.scenes; ++i) {
            scenes.make(c.size, pairs, bounds, trackables);
            const std::vector<TakenPair> expected = passByPass(pairs, bounds, trackables);
            const std::vector<TakenPair> taken = takeNearestPairs(pairs, bounds, trackables);
            ASSERT_EQ(taken, expected) << c.name << " scene " << i << ": " << describe(taken) << " instead of "
                                       << describe(expected);
        }
    }
}

// The rules one at a time, each where a near miss of it would take another pair.
TEST(NearestPairs, RulesOfAPass) {
    struct Case {
        const char* name;
        std::vector<FootprintPair> pairs;
        std::vector<float> bounds;
        std::size_t trackables;
        std::vector<TakenPair> expected;
    };
    // Both round to the float 0.5, the bound a pass carries after a pair at 0.5.
    const double justAboveHalf = std::nextafter(0.5, 1.0);
    const double justBelowHalf = std::nextafter(0.5, 0.0);
    const std::vector<Case> cases{
        {"larger overlap at distance 0 first", {{0, 0, 0.0, 0.25}, {1, 0, 0.0, 0.5}}, {1, 1}, 1, {{1, 0}}},
        {"equal overlaps: lowest cluster", {{1, 0, 0.0, 0.5}, {0, 0, 0.0, 0.5}}, {1, 1}, 1, {{0, 0}}},
        {"overlap 0 at distance 0 as the smallest distance", {{0, 0, 1e-3, 0}, {0, 1, 0.0, 0.0}}, {1}, 2, {{0, 1}}},
        {"overlap 0 at distance 0 after any overlap", {{0, 0, 0.0, 0.0}, {1, 0, 0.0, 0.1}}, {1, 1}, 1, {{1, 0}}},
        {"distance 0 before any distance", {{0, 0, 1e-3, 0}, {1, 0, 0.0, 0.1}}, {1, 1}, 1, {{1, 0}}},
        {"smallest distance over clusters", {{0, 0, 0.6, 0}, {1, 0, 0.5, 0}}, {1, 1}, 1, {{1, 0}}},
        {"equal distances: lowest cluster", {{1, 0, 0.5, 0}, {0, 0, 0.5, 0}}, {1, 1}, 1, {{0, 0}}},
        {"equal distances in a cluster: later trackable", {{0, 0, 0.5, 0}, {0, 1, 0.5, 0}}, {1}, 2, {{0, 1}}},
        {"a later trackable below the float replaces", {{0, 0, 0.5, 0}, {0, 1, justBelowHalf, 0}}, {1}, 2, {{0, 1}}},
        {"a later trackable above the float does not", {{0, 0, 0.5, 0}, {0, 1, justAboveHalf, 0}}, {1}, 2, {{0, 0}}},
        {"a later trackable at the float replaces one above",
         {{0, 0, justAboveHalf, 0}, {0, 1, 0.5, 0}},
         {1},
         2,
         {{0, 1}}},
        {"two above the float: the first", {{0, 0, justAboveHalf, 0}, {0, 1, justAboveHalf, 0}}, {1}, 2, {{0, 0}}},
        {"at the limit", {{0, 0, 1.0, 0}}, {1}, 1, {{0, 0}}},
        {"just above the limit", {{0, 0, std::nextafter(1.0, 2.0), 0}}, {1}, 1, {}},
        {"NaN never", {{0, 0, nan, 0}}, {1}, 1, {}},
        {"a taken trackable passes to the next cluster",
         {{0, 0, 0.2, 0}, {1, 0, 0.1, 0}, {0, 1, 0.9, 0}},
         {1, 1},
         2,
         {{1, 0}, {0, 1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(takeNearestPairs(c.pairs, c.bounds, c.trackables), c.expected) << c.name;
        EXPECT_EQ(passByPass(c.pairs, c.bounds, c.trackables), c.expected) << c.name << " (pass by pass)";
    }
}

}  // namespace
}  // namespace varnello::pellin::modules::test
