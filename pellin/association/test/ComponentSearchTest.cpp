#include <pellin/association/CandidateSearch.h>
#include <pellin/association/ComponentSearch.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {
namespace {

using Centres = std::vector<Eigen::Vector3f>;
using Listed = std::vector<std::pair<std::uint32_t, double>>;  // (place, squared distance)

constexpr float missing = std::numeric_limits<float>::quiet_NaN();

Listed listed(ProximityGraph::Range range) {
    Listed result;
    for (const auto& n : range) {
        result.emplace_back(n.place, n.squaredDistance);
    }
    return result;
}

// What a search around one row among the other side yields once ranked by descending cost: a
// sorted radius search of an index of the other side (identifiers: places) reaching well beyond
// the bound, its hits below the bound in a multiset by descending cost.
Listed searchedAround(const Eigen::Vector3f& centre, const Centres& others, double bound) {
    PositionIndex index;
    for (std::size_t place = 0; place < others.size(); ++place) {
        index.add(others[place].x(), others[place].y(), others[place].z(), place);
    }
    Listed result;
    if (!index.build()) {
        return result;
    }
    if (const auto set =
            candidatesBelowCost(index.radiusSearch(centre.x(), centre.y(), centre.z(), bound + 1), bound)) {
        for (const Candidate& c : *set) {
            result.emplace_back(static_cast<std::uint32_t>(c.id), c.cost);
        }
    }
    return result;
}

TEST(ProximityGraph, ListsNeighboursFarthestFirstAndEquallyFarByPlace) {
    // Trackables 0 and 2 lie 1 m from the cluster, trackable 1 half a metre, trackable 3 exactly at
    // the 2 m bound (left out: the bound is strict), trackable 4 has no position, trackable 5 lies
    // just inside.
    const Centres clusters{{0, 0, 0}, {missing, 0, 0}};
    const Centres trackables{{1, 0, 0}, {0, 0.5f, 0}, {0, -1, 0}, {2, 0, 0}, {missing, 0, 0}, {0, 1.75f, 0}};
    const ProximityGraph graph(clusters, trackables, 4.0);
    EXPECT_EQ(listed(graph.clusterNeighbours(0)), (Listed{{5, 3.0625}, {0, 1.0}, {2, 1.0}, {1, 0.25}}));
    EXPECT_TRUE(listed(graph.clusterNeighbours(1)).empty());
    EXPECT_EQ(listed(graph.trackableNeighbours(2)), (Listed{{0, 1.0}}));
    EXPECT_TRUE(listed(graph.trackableNeighbours(3)).empty());
    EXPECT_TRUE(listed(graph.trackableNeighbours(4)).empty());
}

// Random scenes on a half-metre grid (many equal distances, many pairs right at the bound) mixed
// with free positions, repeated positions and rows without one: from both sides, each row's
// neighbours are exactly those a search around the row itself yields, in the same order.
TEST(ProximityGraph, AgreesWithASearchAroundEachRow) {
    std::mt19937 random(41);
    std::uniform_int_distribution<int> grid(-8, 8);
    std::uniform_real_distribution<float> free(-4.0f, 4.0f);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> count(0, 60);
    const auto centre = [&](const Centres& earlier) -> Eigen::Vector3f {
        const int k = kind(random);
        if (k < 5) {
            return {0.5f * static_cast<float>(grid(random)), 0.5f * static_cast<float>(grid(random)), 0.85f};
        }
        if (k < 7 && !earlier.empty()) {
            return earlier[static_cast<std::size_t>(grid(random) + 8) % earlier.size()];
        }
        if (k < 9) {
            return {free(random), free(random), free(random) / 8};
        }
        return {missing, 0, 0};
    };
    std::size_t pairs = 0;
    std::size_t ties = 0;
    for (int scene = 0; scene < 150; ++scene) {
        Centres clusters;
        Centres trackables;
        for (int i = count(random); i > 0; --i) {
            clusters.push_back(centre(trackables));
        }
        for (int i = count(random); i > 0; --i) {
            trackables.push_back(centre(clusters));
        }
        const double bound = scene % 3 == 0 ? 4.0 : 0.25 * (1 + scene % 20);
        const ProximityGraph graph(clusters, trackables, bound);
        for (std::size_t c = 0; c < clusters.size(); ++c) {
            const Listed found = listed(graph.clusterNeighbours(c));
            ASSERT_EQ(found, searchedAround(clusters[c], trackables, bound)) << "scene " << scene << " cluster " << c;
            pairs += found.size();
            for (std::size_t i = 1; i < found.size(); ++i) {
                ties += found[i].second == found[i - 1].second ? 1 : 0;
            }
        }
        for (std::size_t t = 0; t < trackables.size(); ++t) {
            ASSERT_EQ(listed(graph.trackableNeighbours(t)), searchedAround(trackables[t], clusters, bound))
                << "scene " << scene << " trackable " << t;
        }
    }
    EXPECT_GT(pairs, 5000u);
    EXPECT_GT(ties, 1000u);
}

// Seeded from every row not yet visited, the walk puts each row in exactly one component, each
// component holds every neighbour of its rows with the graph's squared distance, and a row
// without neighbours is a component of its own.
TEST(ComponentWalk, EveryRowLandsInOneClosedComponent) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> grid(0, 24);
    for (int scene = 0; scene < 40; ++scene) {
        Centres clusters;
        Centres trackables;
        std::vector<ytl::ClusterID> clusterIds;
        std::vector<TrackableID> trackableIds;
        for (int i = 0; i < 30; ++i) {
            clusters.emplace_back(0.5f * static_cast<float>(grid(random)), 0.5f * static_cast<float>(grid(random)), 0);
            clusterIds.emplace_back(static_cast<std::uint32_t>(10 + 3 * i));
            trackables.emplace_back(0.5f * static_cast<float>(grid(random)), 0.5f * static_cast<float>(grid(random)),
                                    0);
            trackableIds.emplace_back(1000 + 7 * i);
        }
        const ProximityGraph graph(clusters, trackables, 4.0);
        ComponentWalk walk(graph, clusterIds, trackableIds);
        std::vector<AssociationComponent> components;
        for (std::size_t t = 0; t < trackables.size(); ++t) {
            if (!walk.trackableVisited(t)) {
                components.push_back(walk.fromTrackable(t));
                EXPECT_TRUE(walk.trackableVisited(t));
            }
        }
        for (std::size_t c = 0; c < clusters.size(); ++c) {
            if (!walk.clusterVisited(c)) {
                components.push_back(walk.fromCluster(c));
            }
        }
        std::multiset<std::uint64_t> seenTrackables;
        std::multiset<std::uint32_t> seenClusters;
        for (const AssociationComponent& component : components) {
            ASSERT_FALSE(component.clusters.empty() && component.trackables.empty());
            for (std::size_t c = 0; c < clusters.size(); ++c) {
                const auto row = component.clusters.find(clusterIds[c]);
                if (row == component.clusters.end()) {
                    continue;
                }
                seenClusters.insert(clusterIds[c].value);
                ASSERT_EQ(row->second.size(), static_cast<std::size_t>(graph.clusterNeighbours(c).end() -
                                                                       graph.clusterNeighbours(c).begin()));
                for (const auto& n : graph.clusterNeighbours(c)) {
                    ASSERT_EQ(row->second.at(trackableIds[n.place]), n.squaredDistance) << scene;
                    EXPECT_EQ(component.trackables.count(trackableIds[n.place]), 1u) << scene;
                }
            }
            for (std::size_t t = 0; t < trackables.size(); ++t) {
                const auto row = component.trackables.find(trackableIds[t]);
                if (row == component.trackables.end()) {
                    continue;
                }
                seenTrackables.insert(trackableIds[t].value());
                for (const auto& n : graph.trackableNeighbours(t)) {
                    ASSERT_EQ(row->second.at(clusterIds[n.place]), n.squaredDistance) << scene;
                    EXPECT_EQ(component.clusters.count(clusterIds[n.place]), 1u) << scene;
                }
            }
        }
        EXPECT_EQ(seenClusters.size(), clusters.size()) << scene;
        EXPECT_EQ(std::set<std::uint32_t>(seenClusters.begin(), seenClusters.end()).size(), clusters.size()) << scene;
        EXPECT_EQ(seenTrackables.size(), trackables.size()) << scene;
        EXPECT_EQ(std::set<std::uint64_t>(seenTrackables.begin(), seenTrackables.end()).size(), trackables.size())
            << scene;
    }
}

}  // namespace
}  // namespace varnello::pellin::modules
