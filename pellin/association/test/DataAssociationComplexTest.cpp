/*
 * Runs whole association cycles on small hand-made scenes and checks what they emit. A test fills
 * a map of trackables and a map of clusters, passes both through runCycle and reads the returned
 * Cycle: the trackables given, the associated measurements, the split and merged clusters and the
 * number of emissions. Matching, merging, costs and failures come first, then splitting, where
 * several trackables share one cluster. Clusters can be merged only within one cloud, so
 * addClustersOfOneCloud builds them together. New trackables and split pieces get identifiers the
 * tests cannot foresee, so these are searched for or merely counted.
 */
#include <pellin/association/DataAssociationComplex.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

using Complex = DataAssociationComplex<F>;
using Cart = Types::FramePoint;
using SensorCart = ytl::Cart<float, ytl::Default>;

// The footprint is 0.25 m square, small enough for two persons to stand side by side without
// overlap in a cluster 0.7 m long, where their centres are 0.35 m apart.
core::State person(float x, float y = 0) { return boxState(x, y, 0.25f, 0.25f, 1.7f); }

/// A cluster row: its measured state, its points and its class.
struct ClusterSpec {
    // Labels the points in the shared cloud and serves as the key in the cluster map, so it has to
    // be unique within one call.
    std::uint32_t id;
    // Goes into the map as given and is not derived from the points. Tests use the difference to
    // tell a state that was kept from one computed anew.
    core::State state;
    std::vector<Eigen::Vector3f> points;
    Classification classification = Classification::none;
};

/// Adds the clusters to map as clusters of one cloud, so that they can be merged.
void addClustersOfOneCloud(ClusterMap& map, const std::vector<ClusterSpec>& specs) {
    // The points of all specs go into one layout, and with it into one cloud; this is what makes
    // the clusters mergeable later.
    ytl::SoA<ytl::ClusterID, Cart, SensorCart, ytl::Intensity<float>> layout;
    for (const ClusterSpec& spec : specs) {
        for (const auto& p : spec.points) {
            layout.push_back(ytl::ClusterID(spec.id), Cart(p.x(), p.y(), p.z()), SensorCart(p.x(), p.y(), p.z()),
                             ytl::Intensity<float>(1.0f));
        }
    }
    using IDCloud = varnello::modules::ClusterTypes<F>::IDCloud;
    using Clustered = varnello::modules::ClusterTypes<F>::ClusteredCloud;
    const std::size_t size = layout.size();
    // The points form a single row of the given size. Time stamp 5 reappears on trackables started
    // from these clusters, whereas matched rows carry the trackable's 4.
    IDCloud cloud(varnello::modules::CloudHeader(ytl::Dim<2, 0>(size, 1), ytl::SensorID("lidar"), ytl::Sequence(1),
                                                 ytl::TimeStamp(5)),
                  layout);
    const Clustered clustered(cloud);
    // Grouping the cloud yields clusters by identifier, so each is paired with its spec by
    // searching for the same number. A spec without points has no label in the cloud and gets no
    // row here; the test of an empty cluster therefore inserts its row directly.
    for (const auto& [id, cluster] : clustered) {
        for (const ClusterSpec& spec : specs) {
            if (spec.id == id.value) {
                map.insert(id, ytl::Compound<MeasuredState, Cluster, Classification>(
                                   MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                                 TrackableState(spec.state)),
                                   cluster, spec.classification));
            }
        }
    }
}

// Points are generated from the state itself, so the two agree and a state computed from the
// points lies close to the given one.
ClusterSpec box(std::uint32_t id, const core::State& state) { return ClusterSpec{id, state, pointsIn(state)}; }

// The cast selects the points from the several parts of the row. Callers make sure first that the
// identifier is present.
std::size_t pointCount(const TrackableMap& map, std::uint64_t id) {
    return static_cast<const Points&>(map.at(TrackableID(id))).size();
}

// The four ways of finding candidates give the same association in a plain scene.
TEST(DataAssociationComplex, MatchesNearTrackablesAndStartsTheRest) {
    struct Case {
        const char* name;
        bool kdTree;
        bool cache;
    };
    // The lookup structure and the cache are switched independently, so the same expectations hold
    // for every combination and a difference between the search paths shows under the name of the
    // case.
    for (const Case& c : {Case{"kd-tree, cache", true, true}, Case{"kd-tree", true, false},
                          Case{"scan, cache", false, true}, Case{"scan", false, false}}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, boxState(0, 0));
        addTrackable(trackables, 2, boxState(10, 0));
        addTrackable(trackables, 3, boxState(30, 0));  // nothing near: no row
        ClusterMap clusters = clusterMap();
        // Clusters 1 and 2 lie 0.3 m and about 0.22 m from trackables 1 and 2. Cluster 3 is 10 m
        // away from both trackable 2 and trackable 3, so it matches neither.
        addClustersOfOneCloud(clusters,
                              {box(1, boxState(0.3f, 0)), box(2, boxState(10.2f, 0.1f)), box(3, boxState(20, 0))});
        Complex complex;
        complex.settings().enableKdTreeLookup = c.kdTree;
        complex.settings().useDistancesCache = c.cache;
        const Cycle cycle = runCycle(complex, trackables, clusters);
        ASSERT_EQ(cycle.emissions, 1) << c.name;
        // The trackables given are passed on in full, including the unmatched one; the three
        // associated rows are the two matches and the newly started trackable.
        EXPECT_EQ(cycle.given.size(), 3u) << c.name;
        ASSERT_EQ(cycle.associated.size(), 3u) << c.name;
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u) << c.name;
        EXPECT_EQ(keys(cycle.splitAndMerged.front()), (std::set<std::uint32_t>{1, 2, 3})) << c.name;

        // Matched rows carry the trackable's time stamp and a state made from the points.
        const auto matched = cycle.associated.at(TrackableID(1));
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(matched), ytl::TimeStamp(4)) << c.name;
        EXPECT_NEAR(static_cast<const MeasuredState&>(matched).position->mean.x(), 0.3f, 0.05f) << c.name;
        // The class comes from the trackable too: the cluster was entered with none.
        EXPECT_EQ(static_cast<const Classification&>(matched), Classification::unknown) << c.name;
        EXPECT_TRUE(cycle.associated.find(TrackableID(2)) != cycle.associated.end()) << c.name;

        // The cluster nobody claimed starts a trackable: its own stamp and state, default variances.
        std::uint64_t fresh = 0;
        // The new identifier comes from a running counter, so it is found as the key that is
        // neither 1 nor 2. If there is no such key, fresh stays 0 and the assertion below stops
        // the test.
        for (const std::uint64_t id : keys(cycle.associated)) {
            fresh = id == 1 || id == 2 ? fresh : id;
        }
        ASSERT_NE(fresh, 0u) << c.name;
        const auto created = cycle.associated.at(TrackableID(fresh));
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(created), ytl::TimeStamp(5)) << c.name;
        const core::State& state = static_cast<const MeasuredState&>(created);
        // Exact equality shows that the cluster's own state was taken over; the matched row above,
        // computed from points, is compared with a tolerance.
        EXPECT_EQ(state.position->mean.x(), 20.0f) << c.name;
        EXPECT_FLOAT_EQ(state.position->covariance(0, 0), 0.04f) << c.name;
        EXPECT_FLOAT_EQ(state.heading->covariance, 0.0685f) << c.name;
        EXPECT_EQ(static_cast<const MeasCount&>(created), MeasCount()) << c.name;
    }
}

// The map's key names the cluster, whatever identifier the cluster itself carries.
TEST(DataAssociationComplex, MatchedClustersAreKnownByTheirKeys) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1001, boxState(0, 0));
    addTrackable(trackables, 1002, boxState(10, 0));
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 1, boxState(0, 0));  // both clusters carry the identifier 1
    addCluster(clusters, 2, boxState(10, 0));
    Complex complex;
    // If matches were recorded under the identifier the clusters carry, both would fall on 1 and
    // one trackable would lose its measurement. The second call on the same object shows that
    // nothing kept from the first cycle changes the result.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(keys(runCycle(complex, trackables, clusters).associated), (std::set<std::uint64_t>{1001, 1002}))
            << call;
    }
}

TEST(DataAssociationComplex, EmptyClusterMapEmitsOnlyTheAssociation) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, boxState(0, 0));
    Complex complex;
    // Without clusters there is still one emission, so receivers get an empty association with its
    // time stamp and the trackable given. The split and merged signal stays silent altogether,
    // rather than delivering an empty map.
    const Cycle cycle = runCycle(complex, trackables, clusterMap());
    EXPECT_EQ(cycle.emissions, 1);
    EXPECT_EQ(cycle.associated.size(), 0u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cycle.associated), ytl::TimeStamp(77));
    EXPECT_EQ(cycle.given.size(), 1u);
    EXPECT_TRUE(cycle.splitAndMerged.empty());
}

TEST(DataAssociationComplex, FurtherClustersOfATrackableMergeIntoItsFirst) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, boxState(0, 0));
    ClusterMap clusters = clusterMap();
    // All boxes are 1 m square. The second overlaps the trackable's box by 0.1 m, and the third
    // leaves a gap of 1.6 - 0.5 - 0.5 = 0.6 m, within the fixed merge distance of 1.0 m for
    // trackables of unknown class.
    addClustersOfOneCloud(clusters, {box(1, boxState(0, 0)), box(2, boxState(0.9f, 0)), box(3, boxState(-1.6f, 0))});
    Complex complex;
    const Cycle cycle = runCycle(complex, trackables, clusters);
    ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
    const ClusterMap& output = cycle.splitAndMerged.front();
    ASSERT_EQ(keys(output), std::set<std::uint32_t>{1});
    const auto merged = output.at(ytl::ClusterID(1));
    EXPECT_EQ(static_cast<const Cluster&>(merged).size(), 3 * 64u);
    // The merged cluster keeps the state it had before the merge ...
    EXPECT_EQ(static_cast<const MeasuredState&>(merged).position->mean.x(), 0.0f);
    // ... while the measurement is made from all its points.
    ASSERT_EQ(keys(cycle.associated), std::set<std::uint64_t>{1});
    EXPECT_EQ(pointCount(cycle.associated, 1), 3 * 64u);
    // The three centres average (0 + 0.9 - 1.6) / 3 = -0.23. The first cluster alone would give 0,
    // and the first two together a positive value, so a mean below -0.1 needs the points of the
    // third.
    EXPECT_LT(static_cast<const MeasuredState&>(cycle.associated.at(TrackableID(1))).position->mean.x(), -0.1f);
    // The frame's own clusters do not change.
    EXPECT_EQ(static_cast<const Cluster&>(clusters.at(ytl::ClusterID(1))).size(), 64u);
}

// Points from edge to edge of the footprint of state (heading 0): 9 along, 5 across, 2 high.
std::vector<Eigen::Vector3f> edgeToEdge(const core::State& state) {
    // The fractions run from -0.5 to 0.5, so the outermost points lie on the border of the box and
    // their extent equals its dimensions: for a length of 4.5 they go from -2.25 to 2.25 in steps
    // of 0.5625. That makes 9 * 5 * 2 = 90 points. The state must have a position and dimensions,
    // as both are read unchecked.
    std::vector<Eigen::Vector3f> points;
    const auto& d = *state.dimensions;
    const Eigen::Vector3f centre = state.position->mean;
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 2; ++k) {
                points.emplace_back(centre.x() + (i / 8.0f - 0.5f) * d.length, centre.y() + (j / 4.0f - 0.5f) * d.width,
                                    centre.z() + (k - 0.5f) * d.height);
            }
        }
    }
    return points;
}

// A vehicle's size bounds what is merged into its measurement: its own pieces, not a neighbour
// that comes near (a person walking beside it, one falling behind). Other classes merge by
// distance alone.
TEST(DataAssociationComplex, VehicleMergesOnlyWhatFitsItsSize) {
    const Classification V = Classification::vehicle;
    const float across = static_cast<float>(M_PI / 2);
    struct Case {
        const char* name;
        Classification trackableClass;
        // Applies to the trackable; the vehicle's own cluster keeps heading 0 in every case, which
        // is how the turning vehicle gets two headings that disagree.
        float heading;
        float ownX;  // where the vehicle's own cluster stands along its heading
        // The cluster offered for merging. The refused persons are close: the one beside starts at
        // y = 1.3 - 0.25 = 1.05 against the vehicle's side at 0.9, and the one behind ends at x =
        // -2.55 against its rear at -2.25. With gaps of 0.15 m and 0.3 m, distance alone would not
        // keep them out, as the last case shows for the first of them.
        core::State further;
        bool merged;
    };
    // The vehicle's box is 4.5 m by 1.8 m at the origin; its own cluster (1) is as large, heading 0.
    const std::vector<Case> cases = {
        {"a person beside the vehicle's side", V, 0.0f, 0.0f, boxState(0.0f, 1.3f, 0.5f, 0.5f, 1.7f), false},
        {"a person behind the vehicle", V, 0.0f, 0.0f, boxState(-2.8f, 0.0f, 0.5f, 0.5f, 1.7f), false},
        {"a piece of the vehicle inside its box", V, 0.0f, 0.0f, boxState(1.5f, 0.0f, 1.0f, 1.5f, 1.0f), true},
        {"a piece standing out by less than the margin", V, 0.0f, 0.0f, boxState(2.4f, 0.0f, 0.5f, 0.5f, 1.0f), true},
        {"the vehicle ahead of its box: a piece beyond the box, within its size", V, 0.0f, 0.5f,
         boxState(3.1f, 0.0f, 0.4f, 0.4f, 1.0f), true},
        {"a strip of the vehicle's side reaching beyond its size", V, 0.0f, 0.0f,
         boxState(3.0f, 0.8f, 1.0f, 0.1f, 1.0f), true},
        {"a vehicle heading along y: a piece ahead", V, across, 0.0f, boxState(0.0f, 1.5f, 1.5f, 1.0f, 1.0f), true},
        {"a vehicle heading along y: a person beside", V, across, 0.0f, boxState(1.3f, 0.0f, 0.5f, 0.5f, 1.7f), false},
        {"a turning vehicle, box and cluster apart in heading, merges by distance", V, 0.3f, 0.0f,
         boxState(0.0f, 1.3f, 0.5f, 0.5f, 1.7f), true},
        {"an unclassified trackable merges a person beside", Classification::unknown, 0.0f, 0.0f,
         boxState(0.0f, 1.3f, 0.5f, 0.5f, 1.7f), true},
    };
    for (const Case& c : cases) {
        // Splits the headings at a quarter of pi: 0 and 0.3 count as along x, and pi / 2 as along
        // y.
        const bool along = c.heading < across / 2;
        core::State vehicle = boxState(0, 0, 4.5f, 1.8f, 1.5f);
        vehicle.heading->mean = c.heading;
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, vehicle, c.trackableClass);
        // For a vehicle heading along y, length and width are swapped instead of turning the box,
        // because edgeToEdge ignores the heading. The cluster then covers the same ground as the
        // turned trackable, and ownX shifts it along y.
        const core::State own = along ? boxState(c.ownX, 0, 4.5f, 1.8f, 1.5f) : boxState(0, c.ownX, 1.8f, 4.5f, 1.5f);
        const ClusterSpec first{1, own, edgeToEdge(own)};
        const ClusterSpec further = box(2, c.further);
        ClusterMap clusters = clusterMap();
        addClustersOfOneCloud(clusters, {first, further});
        Complex complex;
        const Cycle cycle = runCycle(complex, trackables, clusters);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u) << c.name;
        // A merged cluster disappears under its own key and lives on in cluster 1; a refused one
        // keeps its row.
        EXPECT_EQ(keys(cycle.splitAndMerged.front()),
                  (c.merged ? std::set<std::uint32_t>{1} : std::set<std::uint32_t>{1, 2}))
            << c.name;
        ASSERT_EQ(keys(cycle.associated).count(1), 1u) << c.name;
        // Counting points shows that the measurement itself, and not just the cluster map, took in
        // or left out the further cluster.
        EXPECT_EQ(pointCount(cycle.associated, 1), first.points.size() + (c.merged ? further.points.size() : 0))
            << c.name;
        // A cluster not merged starts a trackable of its own.
        EXPECT_EQ(cycle.associated.size(), c.merged ? 1u : 2u) << c.name;
    }
}

TEST(DataAssociationComplex, ClustersOfAnotherCloudAreDroppedNotMerged) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, boxState(0, 0));
    ClusterMap clusters = clusterMap();
    addCluster(clusters, 1, boxState(0, 0));
    // The same position as the second cluster in the merge test above, where it was merged. Here
    // its points belong to another cloud, so it cannot join the first cluster; since the trackable
    // has claimed it, it does not start a trackable either and is missing from both outputs.
    addCluster(clusters, 2, boxState(0.9f, 0));  // a cloud of its own
    Complex complex;
    const Cycle cycle = runCycle(complex, trackables, clusters);
    ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
    EXPECT_EQ(keys(cycle.splitAndMerged.front()), std::set<std::uint32_t>{1});
    EXPECT_EQ(keys(cycle.associated), std::set<std::uint64_t>{1});
    EXPECT_EQ(pointCount(cycle.associated, 1), 64u);
}

TEST(DataAssociationComplex, EmptyFirstClusterIsRemovedWithAWarning) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, boxState(0, 0));
    ClusterMap clusters = clusterMap();
    // The state matches the trackable exactly, so the cluster is claimed on its position, and its
    // lack of points is what leads to its removal.
    clusters.insert(ytl::ClusterID(1), ytl::Compound<MeasuredState, Cluster, Classification>(
                                           MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                                         TrackableState(boxState(0, 0))),
                                           Cluster(), Classification::none));
    Complex complex;
    ScopedLogCapture log;
    const Cycle cycle = runCycle(complex, trackables, clusters);
    EXPECT_TRUE(log.contains("Found empty cluster in unmatched_clusters; removing"));
    // One map is still emitted, but without rows. The trackable gets no measurement, and no new
    // trackable is started from the empty cluster.
    ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
    EXPECT_TRUE(cycle.splitAndMerged.front().empty());
    EXPECT_EQ(cycle.associated.size(), 0u);
}

TEST(DataAssociationComplex, MatchIsTracedWithBothIdentifiers) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 7, boxState(0, 0));
    ClusterMap clusters = clusterMap();
    addClustersOfOneCloud(clusters, {box(3, boxState(0, 0))});
    Complex complex;
    // Has to be in force before the cycle runs, since the match is reported at trace level. The
    // identifiers 7 and 3 differ so that swapped numbers in the message would be noticed.
    const TraceLevel trace;
    ScopedLogCapture log;
    runCycle(complex, trackables, clusters);
    EXPECT_TRUE(log.contains("Found a match for trackable to cluster7 - 3"));
}

// The cluster side costs a pair with the cluster's class; with the cache the trackable side takes
// that cost instead of its own. A person cluster 1.9 m from an unknown trackable: 1.15 by the
// person rule (centroids minus the person size), 0.9 by the footprints.
TEST(DataAssociationComplex, CacheHandsTheClusterSidesCostToTheTrackableSide) {
    // The person rule gives 1.9 - 0.75 = 1.15, the footprints give 1.9 - 0.5 - 0.5 = 0.9. With the
    // cache, the trackable side sees 1.15 and the pair is not matched; without it, 0.9 is
    // accepted. So the cache is more than a speed-up: it decides which class a pair is judged by.
    for (const bool cache : {true, false}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, boxState(0, 0));
        ClusterMap clusters = clusterMap();
        ClusterSpec spec = box(1, boxState(1.9f, 0));
        spec.classification = Classification::person;
        addClustersOfOneCloud(clusters, {spec});
        Complex complex;
        complex.settings().useDistancesCache = cache;
        const Cycle cycle = runCycle(complex, trackables, clusters);
        EXPECT_EQ(cycle.associated.find(TrackableID(1)) != cycle.associated.end(), !cache) << cache;
        // One row in both cases: either the matched trackable or the one started by the unmatched
        // cluster.
        EXPECT_EQ(cycle.associated.size(), 1u) << cache;
    }
}

TEST(DataAssociationComplex, ByOverlapTheLargestOverlapWins) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, boxState(0, 0, 2, 2));
    ClusterMap clusters = clusterMap();
    // The second cluster lies wholly inside the 2 m square: 1 shared out of 4 covered gives an
    // overlap of 0.25. The first begins at x = 1, where the trackable's box ends. The winner is
    // listed second, so the order of the clusters cannot explain the match.
    addClustersOfOneCloud(clusters, {box(1, boxState(1.5f, 0)), box(2, boxState(0.2f, 0))});
    Complex complex;
    complex.settings().useIOU = true;
    const Cycle cycle = runCycle(complex, trackables, clusters);
    ASSERT_EQ(cycle.associated.size(), 2u);  // the smaller overlap stays a cluster of its own
    EXPECT_NEAR(static_cast<const MeasuredState&>(cycle.associated.at(TrackableID(1))).position->mean.x(), 0.2f, 0.05f);
}

TEST(DataAssociationComplex, MahalanobisCostsPairClustersWithFilteredTrackables) {
    TrackableMap trackables = trackableMap();
    // Inserted by hand because the Mahalanobis cost needs a state with a filter, which filtered()
    // supplies; rows made by addTrackable have none, as the failure test below relies on.
    trackables.insert(TrackableID(1001),
                      ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>(
                          ytl::TimeStamp(4), pointsOf(pointsIn(boxState(0, 0))), MeasCount(7),
                          MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), filtered(boxState(0, 0))),
                          Classification::unknown));
    ClusterMap clusters = clusterMap();
    addClustersOfOneCloud(clusters, {box(1, boxState(0.1f, 0)), box(2, boxState(3.5f, 0))});
    Complex complex;
    complex.settings().useMahalanobisDistance = true;
    // Without the overlap term (1 - 12 o, large for boxes that overlap well) the estimate is on
    // the scale of the metre gates.
    complex.estimator().settings().overlapWeight = 0;
    const Cycle cycle = runCycle(complex, trackables, clusters);
    // The cluster at 0.1 m updates trackable 1001; the one at 3.5 m is left over and starts the
    // second row.
    ASSERT_EQ(cycle.associated.size(), 2u);
    EXPECT_NEAR(static_cast<const MeasuredState&>(cycle.associated.at(TrackableID(1001))).position->mean.x(), 0.1f,
                0.05f);
}

TEST(DataAssociationComplex, FailingTaskLeavesTheCallWithoutEmitting) {
    TrackableMap trackables = trackableMap();
    addTrackable(trackables, 1, boxState(0, 0));  // no filter: the Mahalanobis measurement term throws
    ClusterMap clusters = clusterMap();
    addClustersOfOneCloud(clusters, {box(1, boxState(0, 0))});
    Complex complex;
    complex.settings().useMahalanobisDistance = true;
    // Connected by hand instead of through runCycle, which could not return a Cycle when the call
    // throws. The cycle is declared before the connections, so it outlives the lambdas that refer
    // to it.
    Cycle cycle;
    auto a = complex.connectAssociatedTrackables([&cycle](TrackableMap, TrackableMap) { ++cycle.emissions; });
    auto s = complex.connectSplitAndMergedClusters([&cycle](ClusterMap map) { cycle.splitAndMerged.push_back(map); });
    EXPECT_ANY_THROW(complex.slotAssociationData(trackables, clusters));
    // Neither signal may fire before the work that can fail is done; otherwise receivers would get
    // part of a cycle that was then abandoned.
    EXPECT_EQ(cycle.emissions, 0);
    EXPECT_TRUE(cycle.splitAndMerged.empty());
}

// --- splitting ---------------------------------------------------------------------------------

struct SplitScene {
    std::vector<Classification> classes;
    // May be shorter than classes: runSplitScene gives the remaining trackables heading 0.
    std::vector<float> headings;
    float length;
    float width;
};

// Far above the process-wide counter that numbers the pieces of a split.
constexpr std::uint32_t splitId = 4000000000u;

// Trackables spread along x inside one cluster whose footprint is length by width.
Cycle runSplitScene(const SplitScene& scene, Complex& complex) {
    TrackableMap trackables = trackableMap();
    const std::size_t n = scene.classes.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Places each trackable in the middle of one of n equal slices of the cluster. For two
        // trackables and a length of 0.8, the fractions 0.25 and 0.75 give x = -0.2 and 0.2.
        const float x = scene.length * ((static_cast<float>(i) + 0.5f) / static_cast<float>(n) - 0.5f);
        const bool vehicle = scene.classes[i].is(Classification::vehicle);
        core::State state = vehicle ? boxState(x, 0, 1.0f, 0.8f, 1.5f) : person(x);
        state.heading->mean = i < scene.headings.size() ? scene.headings[i] : 0.0f;
        // Identifiers start at 1, which leaves 0 free for points that belong to nobody.
        addTrackable(trackables, i + 1, state, scene.classes[i]);
    }
    ClusterMap clusters = clusterMap();
    addClustersOfOneCloud(clusters, {box(splitId, boxState(0, 0, scene.length, scene.width, 1.7f))});
    return runCycle(complex, trackables, clusters);
}

TEST(DataAssociationComplex, SplitDecisionsTable) {
    const Classification P = Classification::person;
    const Classification V = Classification::vehicle;
    struct Case {
        const char* name;
        SplitScene scene;
        bool split;
    };
    const std::vector<Case> cases = {
        {"two persons, 0.7 m across", {{P, P}, {}, 0.7f, 0.4f}, false},
        {"two persons, 0.8 m across", {{P, P}, {}, 0.8f, 0.4f}, true},
        {"a person and a vehicle", {{P, V}, {}, 4.0f, 3.0f}, false},
        {"two vehicles heading apart, squat", {{V, V}, {0.1f, 2.5f}, 4.0f, 3.0f}, true},
        {"two vehicles at 3.1 and -3.1 (unwrapped)", {{V, V}, {3.1f, -3.1f}, 4.0f, 3.0f}, true},
        {"two vehicles heading alike", {{V, V}, {0.1f, 0.2f}, 4.0f, 3.0f}, false},
        {"two vehicles heading apart, long cluster", {{V, V}, {0.1f, 2.5f}, 4.0f, 2.0f}, false},
        {"three vehicles", {{V, V, V}, {0.1f, 2.5f, 0.1f}, 4.0f, 3.0f}, false},
    };
    // For persons the length decides, with the limit between 0.7 m and 0.8 m. Vehicles are split
    // only as a pair with headings apart (0.1 and 2.5, not 0.1 and 0.2) and in a squat cluster: 4
    // m by 3 m is split, 4 m by 2 m is not. Mixed classes and three vehicles leave the cluster
    // whole.
    for (const Case& c : cases) {
        Complex complex;
        const Cycle cycle = runSplitScene(c.scene, complex);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u) << c.name;
        const ClusterMap& output = cycle.splitAndMerged.front();
        // The pieces get new identifiers, so the absence of the old key is the sign of a split.
        EXPECT_EQ(output.find(ytl::ClusterID(splitId)) == output.end(), c.split) << c.name;
        if (c.split) {
            EXPECT_EQ(output.size(), 2u) << c.name;
        }
    }
}

// Headings and dimensions the split reads may be missing: then there is nothing to split by.
TEST(DataAssociationComplex, VehiclesWithoutAHeadingOrAClusterWithoutDimensionsStayWhole) {
    for (const bool withoutHeading : {true, false}) {
        TrackableMap trackables = trackableMap();
        for (std::uint64_t i = 0; i < 2; ++i) {
            // Apart from what is removed below, this is the squat scene that the table above
            // splits: vehicles at -1 and 1, headings 0.1 and 2.5, a cluster of 4 m by 3 m. The
            // missing value is therefore the sole reason for staying whole.
            core::State state = boxState(i == 0 ? -1.0f : 1.0f, 0, 1.0f, 0.8f, 1.5f);
            state.heading->mean = i == 0 ? 0.1f : 2.5f;
            if (withoutHeading && i == 1) {
                state.heading.reset();
            }
            addTrackable(trackables, i + 1, state, Classification::vehicle);
        }
        core::State footprint = boxState(0, 0, 4.0f, 3.0f, 1.7f);
        // The points are made while the footprint is still complete; the dimensions are removed
        // afterwards and just from the state in the spec.
        ClusterSpec spec{splitId, footprint, pointsIn(footprint)};
        if (!withoutHeading) {
            spec.state.dimensions.reset();
        }
        ClusterMap clusters = clusterMap();
        addClustersOfOneCloud(clusters, {spec});
        Complex complex;
        const Cycle cycle = runCycle(complex, trackables, clusters);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
        EXPECT_EQ(keys(cycle.splitAndMerged.front()), std::set<std::uint32_t>{splitId}) << withoutHeading;
    }
}

TEST(DataAssociationComplex, SplitClustersGetNewIdentifiersStatesAndClasses) {
    Complex complex;
    const Cycle cycle =
        runSplitScene(SplitScene{{Classification::person, Classification::person}, {}, 0.8f, 0.4f}, complex);
    ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
    const ClusterMap& output = cycle.splitAndMerged.front();
    ASSERT_EQ(output.size(), 2u);
    std::vector<float> xs;
    for (const auto& row : output) {
        EXPECT_NE(row.first.value, splitId);
        // The 64 points of the cluster are divided evenly, since the persons stand symmetrically
        // at -0.2 and 0.2.
        EXPECT_EQ(static_cast<const Cluster&>(row.second).size(), 32u);
        const core::State& state = static_cast<const MeasuredState&>(row.second);
        ASSERT_TRUE(state.position);
        xs.push_back(state.position->mean.x());
        EXPECT_NE(static_cast<const Classification&>(row.second), Classification::none);  // classified anew
    }
    // A negative product means that the halves lie on opposite sides of x = 0, whichever piece
    // comes first in the map.
    EXPECT_LT(xs[0] * xs[1], 0.0f);  // one half each
    // Each person is measured by its half.
    ASSERT_EQ(keys(cycle.associated), (std::set<std::uint64_t>{1, 2}));
    EXPECT_EQ(pointCount(cycle.associated, 1), 32u);
    EXPECT_EQ(pointCount(cycle.associated, 2), 32u);
}

// A point nearer to a trackable that did not claim the cluster goes to that trackable's piece with
// the kd-tree; without it the points are shared among the claimants only, and a point that is not
// a number belongs to nobody (owner 0), which makes one more piece.
TEST(DataAssociationComplex, SplitOwnersWithAndWithoutTheKdTree) {
    for (const bool kdTree : {true, false}) {
        TrackableMap trackables = trackableMap();
        addTrackable(trackables, 1, person(-0.3f), Classification::person);
        addTrackable(trackables, 2, person(0.3f), Classification::person);
        addTrackable(trackables, 3, person(0, 3.2f), Classification::person);  // too far to claim
        const core::State footprint = boxState(0, 0, 0.8f, 0.4f, 1.7f);
        std::vector<Eigen::Vector3f> points = pointsIn(footprint);
        // This point is 0.2 m from trackable 3 but about 3 m from the two claimants. The kd-tree
        // finds trackable 3 as its owner, while the scan knows only the claimants and gives the
        // point to one of them.
        points.emplace_back(0.0f, 3.0f, 0.8f);
        if (!kdTree) {
            points.emplace_back(std::nanf(""), 0.0f, 0.8f);
        }
        ClusterMap clusters = clusterMap();
        addClustersOfOneCloud(clusters, {ClusterSpec{1, footprint, points}});
        Complex complex;
        complex.settings().enableKdTreeLookup = kdTree;
        const Cycle cycle = runCycle(complex, trackables, clusters);
        ASSERT_EQ(cycle.splitAndMerged.size(), 1u);
        // The pieces' identifiers and their order are not known in advance, so just their sizes
        // are compared.
        std::multiset<std::size_t> sizes;
        for (const auto& row : cycle.splitAndMerged.front()) {
            sizes.insert(static_cast<const Cluster&>(row.second).size());
        }
        // With the kd-tree, 65 points fall into 32, 32 and the single far point. The scan has 66:
        // one half takes the far point and grows to 33, and the point that is not a number forms
        // the piece of 1.
        const std::multiset<std::size_t> expected =
            kdTree ? std::multiset<std::size_t>{1, 32, 32} : std::multiset<std::size_t>{1, 32, 33};
        EXPECT_EQ(sizes, expected) << (kdTree ? "kd-tree" : "scan");
    }
}

}  // namespace
}  // namespace varnello::pellin::modules::test
