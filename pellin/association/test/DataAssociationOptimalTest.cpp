#include <pellin/association/DataAssociationOptimal.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

using Optimal = DataAssociationOptimal<F>;
using Component = Optimal::Component;

// x of the measured position per row
std::map<std::uint64_t, float> positions(const TrackableMap& map) {
    std::map<std::uint64_t, float> result;
    for (const auto& row : map) {
        result[row.first.value()] = static_cast<const MeasuredState&>(row.second).position->mean.x();
    }
    return result;
}

TEST(DataAssociationOptimal, IsolatedClustersWithoutTrackablesAllStartTrackables) {
    ClusterMap clusters = clusterMap();
    for (std::uint32_t i = 1; i <= 25; ++i) {
        addCluster(clusters, i, small(10.0f * i));
    }
    Optimal optimal;
    const TraceLevel trace;
    ScopedLogCapture log;
    const Cycle cycle = runCycle(optimal, trackableMap(), clusters);
    EXPECT_EQ(log.count("Kd-tree required for splitting"), 25u);
    EXPECT_TRUE(log.contains("unmatched clusters: 25, unmatched trackables: 0, associated and new trackables: 25"));
    EXPECT_EQ(cycle.associated.size(), 25u);
    ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
    EXPECT_EQ(cycle.splitAndMerged.front().size(), 25u);
}

TEST(DataAssociationOptimal, EmptyClusterMapEmitsOnlyTheAssociation) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    Optimal optimal;
    const Cycle cycle = runCycle(optimal, trackables, clusterMap());
    EXPECT_EQ(cycle.emissions, 1);
    EXPECT_EQ(cycle.associated.size(), 0u);
    EXPECT_TRUE(cycle.splitAndMerged.empty());
}

TEST(DataAssociationOptimal, NeighboursLieWithinTheSquaredBound) {
    struct Case {
        const char* name;
        float distance;
        bool matched;
    };
    for (const Case& c : {Case{"1.9 m", 1.9f, true}, Case{"2.1 m", 2.1f, false}}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, boxState(0, 0, 2.0f, 2.0f, 1.0f));
        ClusterMap clusters = clusterMap();
        addCluster(clusters, 1, boxState(c.distance, 0, 2.0f, 2.0f, 1.0f));
        Optimal optimal;
        const TraceLevel trace;
        ScopedLogCapture log;
        const Cycle cycle = runCycle(optimal, trackables, clusters);
        EXPECT_EQ(cycle.associated.size(), 1u) << c.name;
        EXPECT_EQ(keys(cycle.associated).count(1), c.matched ? 1u : 0u) << c.name;
        EXPECT_EQ(log.contains("greedy components: 1"), c.matched) << c.name;
        EXPECT_EQ(log.contains("unmatched clusters: 1, unmatched trackables: 1"), !c.matched) << c.name;
    }
}

TEST(DataAssociationOptimal, ChainFormsOneMunkresComponent) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    addTrackable(trackables, 2, small(3));
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 1, small(1.5f));
    addCluster(clusters, 2, small(4.5f));
    Optimal optimal;
    const TraceLevel trace;
    ScopedLogCapture log;
    const Cycle cycle = runCycle(optimal, trackables, clusters);
    EXPECT_TRUE(log.contains("munkres components: 1, greedy components: 0"))
        << ::testing::PrintToString(log.messages());
    // Gaps of 1.375 pass the 1.5 gate: each cluster goes to its nearer trackable.
    EXPECT_EQ(positions(cycle.associated), (std::map<std::uint64_t, float>{{1, 1.5f}, {2, 4.5f}}));
}

TEST(DataAssociationOptimal, ClusterAmongPersonsIsRemade) {
    struct Case {
        const char* name;
        float extent;
        Classification second;
        bool remade;
    };
    for (const Case& c : {Case{"two persons", 1.2f, Classification::person, true},
                          Case{"a vehicle among them", 1.2f, Classification::vehicle, false},
                          Case{"small cluster", 0.9f, Classification::person, false}}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, boxState(-0.3f, 0, 0.5f, 0.5f, 1.7f), Classification::person);
        addTrackable(trackables, 2, boxState(0.3f, 0, 0.5f, 0.5f, 1.7f), c.second);
        ClusterMap clusters = clusterMap();
        addCluster(clusters, 1, boxState(0, 0, c.extent, 0.5f, 1.7f));
        Optimal optimal;
        ytl::detail::clusterIdCounter.store(100);  // the re-made cluster draws 101
        const Cycle cycle = runCycle(optimal, trackables, clusters);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
        const ClusterMap& after = cycle.splitAndMerged.front();
        ASSERT_EQ(after.size(), 1u) << c.name;
        EXPECT_EQ((*after.begin()).first.value, c.remade ? 101u : 1u) << c.name;
    }
}

// Components handed to the solver directly: C1 at gap 0.1 from T1, C2 and T2 at gap 1.4 from T1
// and C1, no edge C2-T2.
struct ComponentFixture : ::testing::Test {
    TrackableMap trackables = trackableMap();
    ClusterMap clusters = clusterMap();
    TrackableMap output = trackableMap();
    Optimal optimal;

    ComponentFixture() {
        addTrackable(trackables, 1, small(0));
        addTrackable(trackables, 2, small(1.75f));
        addCluster(clusters, 1, small(0.225f));
        addCluster(clusters, 2, small(-1.525f));
    }
    static Component cross() {
        Component component;
        component.clusters[ytl::ClusterID(1)] = {{TrackableID(1), 0}, {TrackableID(2), 0}};
        component.clusters[ytl::ClusterID(2)] = {{TrackableID(1), 0}};
        component.trackables[TrackableID(1)] = {{ytl::ClusterID(1), 0}, {ytl::ClusterID(2), 0}};
        component.trackables[TrackableID(2)] = {{ytl::ClusterID(1), 0}};
        return component;
    }
};

TEST_F(ComponentFixture, SolverPairWithoutCostStartsANewTrackable) {
    // The solver prefers C1-T1 plus the missing C2-T2 (0.1 + 2.4) to C1-T2 plus C2-T1 (2.8); that
    // missing pair failed the gate, so C2 starts a trackable and T2 gets no row.
    const TraceLevel trace;
    ScopedLogCapture log;
    optimal.solveComponent(cross(), trackables, clusters, output);
    const auto rows = positions(output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows.at(1), 0.225f, 1e-3);
    EXPECT_EQ(rows.count(2), 0u);
    EXPECT_TRUE(log.contains("Munkres didn't find match for cluster, intializing new trackable"));
}

TEST_F(ComponentFixture, GatedComponentFallsBackToGreedy) {
    // T2 moves out of every gate: one trackable left, so the nearer cluster takes T1 and the other
    // starts a trackable.
    trackables = trackableMap();
    addTrackable(trackables, 1, small(0));
    addTrackable(trackables, 2, small(30));
    optimal.solveComponent(cross(), trackables, clusters, output);
    const auto rows = positions(output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows.at(1), 0.225f, 1e-3);
    EXPECT_EQ(rows.count(2), 0u);
}

TEST_F(ComponentFixture, ThreeClustersTwoTrackablesLeaveOneNew) {
    addCluster(clusters, 3, small(1.9f));
    Component component = cross();
    component.clusters[ytl::ClusterID(1)] = {{TrackableID(1), 0}, {TrackableID(2), 0}};
    component.clusters[ytl::ClusterID(2)] = {{TrackableID(1), 0}};
    component.clusters[ytl::ClusterID(3)] = {{TrackableID(1), 0}, {TrackableID(2), 0}};
    component.trackables[TrackableID(2)][ytl::ClusterID(3)] = 0;
    component.trackables[TrackableID(1)][ytl::ClusterID(3)] = 0;
    const TraceLevel trace;
    ScopedLogCapture log;
    optimal.solveComponent(component, trackables, clusters, output);
    const auto rows = positions(output);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_NEAR(rows.at(1), 0.225f, 1e-3);
    EXPECT_NEAR(rows.at(2), 1.9f, 1e-3);
    EXPECT_TRUE(log.contains("Munkres didn't find match for cluster"));
}

TEST_F(ComponentFixture, GreedyPersonTakesTheNearerCluster) {
    trackables = trackableMap();
    addTrackable(trackables, 5, boxState(0, 0, 0.5f, 0.5f, 1.7f), Classification::person);
    clusters = clusterMap();
    addCluster(clusters, 1, boxState(1.1f, 0, 0.5f, 0.5f, 1.7f));
    addCluster(clusters, 2, boxState(0, 0.9f, 0.5f, 0.5f, 1.7f));
    Component component;
    component.trackables[TrackableID(5)] = {{ytl::ClusterID(1), 0}, {ytl::ClusterID(2), 0}};
    optimal.solveGreedyComponent(component, trackables, clusters, output);
    const auto rows = positions(output);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(static_cast<const MeasuredState&>(output.at(TrackableID(5))).position->mean.y(), 0.9f, 1e-3);
}

TEST_F(ComponentFixture, RowsCarryDefaultVariances) {
    optimal.createTrackable(ytl::ClusterID(1), clusters, output);
    ASSERT_EQ(output.size(), 1u);
    const auto row = *output.begin();
    EXPECT_EQ(static_cast<const MeasuredState&>(row.second).position->covariance.diagonal(),
              Eigen::Vector3f(0.04f, 0.04f, 0.04f));
    EXPECT_EQ(static_cast<const Classification&>(row.second), Classification::unknown);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row.second).value, 5u);
}

}  // namespace
}  // namespace varnello::pellin::modules::test

namespace varnello::pellin::modules::test {
namespace {

// A frame's outputs as text that does not depend on which task drew which new identifier: every
// row with its identifier (or "new" for one the frame drew), state and point count, sorted.
template <class Map, class Label>
std::string rowsText(const Map& map, Label label) {
    std::vector<std::string> lines;
    for (const auto& row : map) {
        const core::State& state = static_cast<const MeasuredState&>(row.second);
        const Eigen::Vector3f centre = state.centroid();
        const std::string id = label(row.first);
        char line[200];
        std::snprintf(
            line, sizeof(line), "%s %.9g %.9g %.9g %.9g %.9g %.9g", id.c_str(), centre.x(), centre.y(),
            state.dimensions ? state.dimensions->length : -1.0, state.dimensions ? state.dimensions->width : -1.0,
            state.position ? state.position->mean.x() : -1.0, state.position ? state.position->mean.y() : -1.0);
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace

// Random frames of persons, vehicles and unknown objects, crowded and apart, with clusters wider
// than a person among them: the rows and re-made clusters are those the method gave before its
// lookups and the split check were made faster (their digests were taken from that version, run
// with one task at a time).
TEST(DataAssociationOptimal, RandomFramesKeepTheirRows) {
    // One task at a time: which task draws which new identifier then follows the task order.
    const tbb::global_control oneTask(tbb::global_control::max_allowed_parallelism, 1);
    const std::uint64_t expected[] = {7464159164798995835ULL,  12895619836775840819ULL, 7222186307613149041ULL,
                                      15509445551662541466ULL, 17513819774308891368ULL, 17649928491513292373ULL,
                                      7063285965446372271ULL,  2990600872159334424ULL,  16755744291428348070ULL,
                                      16725971048783982585ULL, 8021673581507533558ULL,  12882399990899411776ULL};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> place(0.0f, seed % 2 == 0 ? 6.0f : 20.0f);
        std::uniform_real_distribution<float> extent(0.2f, 1.6f);
        std::uniform_real_distribution<float> jitter(-0.4f, 0.4f);
        const Classification classes[] = {Classification::person, Classification::person, Classification::vehicle,
                                          Classification::unknown};
        TrackableMap trackables = trackableMap();
        ClusterMap clusters = clusterMap();
        std::set<std::uint64_t> trackableIds;
        std::set<std::uint32_t> clusterIds;
        const int n = 5 + static_cast<int>(random() % 30);
        for (int i = 1; i <= n; ++i) {
            const float x = place(random);
            const float y = place(random);
            // Far above the process-wide counter that new trackables draw from.
            const std::uint64_t id = 1'000'000'000ULL + static_cast<std::uint64_t>(i);
            addTrackable(trackables, id, boxState(x, y, extent(random), extent(random), 1.7f), classes[random() % 4]);
            trackableIds.insert(id);
            if (random() % 5 != 0) {
                addCluster(clusters, static_cast<std::uint32_t>(i),
                           boxState(x + jitter(random), y + jitter(random), extent(random), extent(random), 1.7f));
                clusterIds.insert(static_cast<std::uint32_t>(i));
            }
        }
        for (int i = n + 1; i <= n + 3; ++i) {
            addCluster(clusters, static_cast<std::uint32_t>(i),
                       boxState(place(random), place(random), 1.4f, 0.6f, 1.7f));
            clusterIds.insert(static_cast<std::uint32_t>(i));
        }
        Optimal optimal;
        ytl::detail::clusterIdCounter.store(1000);  // re-made clusters draw from 1001 on
        const Cycle cycle = runCycle(optimal, trackables, clusters);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
        const std::string text =
            rowsText(cycle.associated,
                     [&](TrackableID id) {
                         return trackableIds.count(id.value()) > 0 ? std::to_string(id.value()) : std::string("new");
                     }) +
            "--\n" + rowsText(cycle.splitAndMerged.front(), [&](ytl::ClusterID id) {
                return clusterIds.count(id.value) > 0 ? std::to_string(id.value) : std::string("new");
            });
        const std::size_t index = seed - 1;
        EXPECT_EQ(fnv1a(text), index < std::size(expected) ? expected[index] : 0) << "seed " << seed << "\n" << text;
    }
}

namespace {

// Where a frame's rows lie: a grid of persons 0.75 m apart with clusters a grid step of 0.25 m
// off (many pairs exactly as far), persons and others packed into 4 m at random, or a few rows
// on a 0.5 m grid among whom most pairs tie. Positions on these grids are exact in float, so
// equal distances are equal to the last bit and the order among them decides.
enum class Layout { grid, packed, tied };

struct Frame {
    TrackableMap trackables = trackableMap();
    ClusterMap clusters = clusterMap();
    std::set<std::uint64_t> trackableIds;
    std::set<std::uint32_t> clusterIds;
};

Frame tiedFrame(Layout layout, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-1, 1);
    std::uniform_int_distribution<int> cell(0, 7);
    std::uniform_real_distribution<float> place(0.0f, 4.0f);
    const Classification classes[] = {Classification::person, Classification::person, Classification::vehicle,
                                      Classification::unknown};
    Frame frame;
    const int n = layout == Layout::tied ? 6 + static_cast<int>(random() % 6) : 30 + static_cast<int>(random() % 40);
    for (int i = 1; i <= n; ++i) {
        float x = 0;
        float y = 0;
        if (layout == Layout::grid) {
            x = 0.75f * static_cast<float>((i - 1) % 8);
            y = 0.75f * static_cast<float>((i - 1) / 8);
        } else if (layout == Layout::tied) {
            x = 0.5f * static_cast<float>(cell(random) % 4);
            y = 0.5f * static_cast<float>(cell(random) % 4);
        } else {
            x = place(random);
            y = place(random);
        }
        const Classification classification = layout == Layout::grid ? Classification::person : classes[random() % 4];
        const float extent = layout == Layout::packed ? 0.5f + 0.125f * static_cast<float>(cell(random)) : 0.5f;
        // Packed frames hold a trackable and a cluster without a position, which no search finds.
        const float lost = std::numeric_limits<float>::quiet_NaN();
        const std::uint64_t id = 1'000'000'000ULL + static_cast<std::uint64_t>(i);
        const bool lostTrackable = layout == Layout::packed && i == 2;
        addTrackable(frame.trackables, id, boxState(lostTrackable ? lost : x, y, extent, 0.5f, 1.7f), classification);
        frame.trackableIds.insert(id);
        if (random() % 6 != 0) {
            const float dx = 0.25f * static_cast<float>(step(random));
            const float dy = 0.25f * static_cast<float>(step(random));
            const bool lostCluster = layout == Layout::packed && i == 4;
            addCluster(frame.clusters, static_cast<std::uint32_t>(i),
                       boxState(lostCluster ? lost : x + dx, y + dy, extent, 0.5f, 1.7f));
            frame.clusterIds.insert(static_cast<std::uint32_t>(i));
        }
    }
    // Clusters without a trackable of their own: more clusters than trackables nearby, so that
    // some start trackables.
    std::uniform_int_distribution<int> quarter(0, 24);
    for (int i = n + 1; i <= n + 2 + n / 4; ++i) {
        const float x = layout == Layout::packed ? place(random)
                        : layout == Layout::tied ? 0.5f * static_cast<float>(cell(random) % 4)
                                                 : 0.25f * static_cast<float>(quarter(random));
        const float y = layout == Layout::packed ? place(random)
                        : layout == Layout::tied ? 0.5f * static_cast<float>(cell(random) % 4)
                                                 : 0.25f * static_cast<float>(quarter(random));
        addCluster(frame.clusters, static_cast<std::uint32_t>(i), boxState(x, y, 0.5f, 0.5f, 1.7f));
        frame.clusterIds.insert(static_cast<std::uint32_t>(i));
    }
    return frame;
}

}  // namespace

// Crowded frames with many equally far pairs: besides the rows, the order in which the frame drew
// its new identifiers (each new row is labelled by its rank in that order) is the one the method
// gave before its components were found from one search per cluster (digests taken from that
// version, one task at a time).
TEST(DataAssociationOptimal, TiedFramesKeepTheirRowsAndDrawOrder) {
    const tbb::global_control oneTask(tbb::global_control::max_allowed_parallelism, 1);
    struct Case {
        const char* name;
        Layout layout;
        std::uint64_t digests[10];
    };
    const Case cases[] = {
        {"grid",
         Layout::grid,
         {15650201081067804226ULL, 1161131862687667216ULL, 12846392308086009397ULL, 10986570446197681486ULL,
          8642517878794183379ULL, 3997603062644375666ULL, 11516989783683937609ULL, 15455653933584608695ULL,
          5654067836828467388ULL, 5605392580326837929ULL}},
        {"packed",
         Layout::packed,
         {5361471855070105078ULL, 17096320600157613968ULL, 5538601262025356342ULL, 7853938214141916326ULL,
          12445285110105207766ULL, 4245344718487069965ULL, 9920787648548110985ULL, 1121459769917537768ULL,
          12025022049148584637ULL, 127549092067908943ULL}},
        {"tied",
         Layout::tied,
         {10061482824597757554ULL, 3399789648177317738ULL, 17535865792695632659ULL, 11092273620903364708ULL,
          2627914597849056534ULL, 1909440149178933318ULL, 14651406035712394029ULL, 8099555654122007134ULL,
          10645087134601133897ULL, 15177132103382410589ULL}},
    };
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= std::size(c.digests); ++seed) {
            const Frame frame = tiedFrame(c.layout, seed);
            Optimal optimal;
            ytl::detail::clusterIdCounter.store(1000);
            const std::uint64_t before = TrackableID::next().value();  // this thread alone draws meanwhile
            const Cycle cycle = runCycle(optimal, frame.trackables, frame.clusters);
            ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
            const std::string text = rowsText(cycle.associated,
                                              [&](TrackableID id) {
                                                  return frame.trackableIds.count(id.value()) > 0
                                                             ? std::to_string(id.value())
                                                             : "new" + std::to_string(id.value() - before);
                                              }) +
                                     "--\n" + rowsText(cycle.splitAndMerged.front(), [&](ytl::ClusterID id) {
                                         return frame.clusterIds.count(id.value) > 0
                                                    ? std::to_string(id.value)
                                                    : "new" + std::to_string(id.value - 1000);
                                     });
            EXPECT_EQ(fnv1a(text), c.digests[seed - 1]) << c.name << " seed " << seed << "\n" << text;
        }
    }
}

}  // namespace varnello::pellin::modules::test
