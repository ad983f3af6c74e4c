/*
 * Exercises the k-means engine from its settings up to a full split search, along with the
 * segmentation that holds one. Settings tests feed property trees to the loader and compare what
 * is kept, what is refused and which pool is in use afterwards. Step tests call seeding, chunk
 * assignment, sampling, partitioning and the change ratio on inputs small enough to work out by
 * hand. The search tests cluster blobs of points and judge the labels by group size, with label 0
 * meaning no group. Many expectations lean on the defaults (4 workers, 10 points minimum, pool
 * above 1000), so changing a default moves them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <pellin_types/TrackableID.h>
#include <pellin/segmentation/CloudSegmentation.h>
#include <pellin/segmentation/ParallelKMeans.h>
#include <sync/ThreadPool.h>
#include <ytl/Identifiers.h>

#include "SegmentationTestSupport.h"

namespace varnello {
namespace segmentation_test {
namespace {

using pellin::TrackableID;
using pellin::modules::CloudSegmentation;
using pellin::modules::ParallelKMeans;
using KMeans = ParallelKMeans<ytl::ClusterID>;
using TrackKMeans = ParallelKMeans<TrackableID>;

// Label 0 is counted like any other label, so unlabelled points appear as an entry of their own
// and add one to the number of groups.
template <class ID>
std::map<std::uint64_t, std::size_t> groupSizes(const ytl::Slice<ID>& labels) {
    std::map<std::uint64_t, std::size_t> sizes;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        ++sizes[static_cast<std::uint64_t>(labels[i])];
    }
    return sizes;
}

TEST(ParallelKMeansSettingsTest, EmptySectionKeepsDefaultsAndStillReplacesThePool) {
    KMeans kmeans(nullptr);
    // Holding the first pool keeps it alive, so the pool made by loadSettings cannot land at the
    // same address and the final comparison is meaningful.
    const std::shared_ptr<ThreadPool> first = kmeans.pool();
    ASSERT_TRUE(first);
    SettingsManager settings = settingsOf({});
    kmeans.loadSettings(settings);
    const KMeans::Settings& s = kmeans.settings();
    EXPECT_EQ(s.maxSamplingIterations, 10u);
    EXPECT_EQ(s.maxNumIterations, 10u);
    EXPECT_EQ(s.minNumIterations, 3u);
    EXPECT_EQ(s.numWorkerThreads, 4u);
    EXPECT_EQ(s.threshNumberPoints, 1000u);
    EXPECT_EQ(s.minNumPoints, 10u);
    EXPECT_FLOAT_EQ(s.minMembershipChangeRatio, 0.1f);
    EXPECT_TRUE(kmeans.use2D());
    EXPECT_NE(kmeans.pool(), first);
}

TEST(ParallelKMeansSettingsTest, TheReaderKeepsTheCurrentValuesItRefusesOrDoesNotFind) {
    pellin::modules::KMeansSettings current;
    // Both values differ from the defaults of 4 and 10, so a reader that fell back to the defaults
    // instead of the current settings would fail here.
    current.numWorkerThreads = 7;
    current.minNumPoints = 42;
    boost::property_tree::ptree tree;
    // Zero is refused and must leave 7 in place, 12 is accepted, and minNumPoints is absent from
    // the tree and must stay 42.
    tree.put("numWorkerThreads", 0);
    tree.put("maxNumIterations", 12);
    // This engine only supplies the logger that the reader needs for its messages.
    KMeans logs(nullptr);
    const pellin::modules::KMeansSettings read =
        pellin::modules::readKMeansSettings(settingsOf(tree), current, logs.getLogger());
    EXPECT_EQ(read.numWorkerThreads, 7u);
    EXPECT_EQ(read.minNumPoints, 42u);
    EXPECT_EQ(read.maxNumIterations, 12u);
}

TEST(ParallelKMeansSettingsTest, NegativeCountsWidenAndTheSegmentationKeepsItsFirstPool) {
    CloudSegmentation<TrackableID> segmentation(nullptr);
    EXPECT_EQ(segmentation.pool(), segmentation.kmeans().pool());
    boost::property_tree::ptree tree;
    // Inside the segmentation the keys sit under a "KMeans." prefix, whereas an engine loaded
    // directly reads them at the root of its section. The -1 wraps to the largest std::size_t when
    // it becomes unsigned, and no range check stops it, unlike the worker count.
    tree.put("KMeans.minNumPoints", -1);
    tree.put("KMeans.numWorkerThreads", 8);
    tree.put("KMeans.minMembershipChangeRatio", 0.25f);
    SettingsManager settings = settingsOf(tree);
    segmentation.loadSettings(settings);
    EXPECT_EQ(segmentation.kmeans().settings().minNumPoints, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(segmentation.kmeans().settings().numWorkerThreads, 8u);
    EXPECT_FLOAT_EQ(segmentation.kmeans().settings().minMembershipChangeRatio, 0.25f);
    EXPECT_TRUE(segmentation.pool());
    // Both start on one shared pool. Loading replaces the engine's pool but does not hand the new
    // one to the segmentation, so the two differ from here on.
    EXPECT_NE(segmentation.pool(), segmentation.kmeans().pool());
}

// One worker count to load and what must come of it. The value is signed so that a negative
// setting can be written as well.
struct ThreadCountCase {
    const char* name;
    int value;
    // Worker count after loading: the value itself when accepted, otherwise the default of 4.
    std::size_t kept;
    bool warned;
};

class WorkerThreadsTest : public ::testing::TestWithParam<ThreadCountCase> {};

TEST_P(WorkerThreadsTest, CountsOutsideOneTo256AreRefused) {
    const ThreadCountCase& c = GetParam();
    ScopedLogCapture log;
    KMeans kmeans(nullptr);
    boost::property_tree::ptree tree;
    tree.put("numWorkerThreads", c.value);
    SettingsManager settings = settingsOf(tree);
    kmeans.loadSettings(settings);
    EXPECT_EQ(kmeans.settings().numWorkerThreads, c.kept);
    // Comparing with the flag checks both directions: a refused count must be logged with its
    // value, and an accepted one must not be.
    EXPECT_EQ(log.contains("numWorkerThreads " + std::to_string(c.value) + " is outside 1..256"), c.warned);
    EXPECT_TRUE(kmeans.pool());
}

// 0 and 257 lie just outside the accepted range and 1 and 256 are its ends, so a bound that is off
// by one fails a case.
INSTANTIATE_TEST_SUITE_P(Values, WorkerThreadsTest,
                         ::testing::Values(ThreadCountCase{"zero", 0, 4, true},
                                           ThreadCountCase{"negative", -1, 4, true},
                                           ThreadCountCase{"too_many", 257, 4, true},
                                           ThreadCountCase{"one", 1, 1, false},
                                           ThreadCountCase{"most", 256, 256, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With seeds, computeMeans places one mean on each seed point. The object's identifier goes to the
// first seed so that one part of a split object keeps its identity, and the other seeds get new
// identifiers.
TEST(ParallelKMeansTest, SeedsCarryTheIdentifierFirstThenFreshOnes) {
    KMeans kmeans(nullptr);
    const ytl::Slice<WorldPoint> points = sliceOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    const IndexSet seeds{0, 2};
    KMeans::Means const withId = kmeans.computeMeans(points, seeds, ytl::ClusterID(7), nullptr);
    ASSERT_EQ(withId.size(), 2u);
    ASSERT_EQ(withId.count(ytl::ClusterID(7)), 1u);
    // The first seed is whichever index the set yields first, so it is read from the set instead
    // of being assumed to be 0.
    std::uint64_t const firstSeed = *seeds.begin();
    EXPECT_EQ(withId.at(ytl::ClusterID(7)), Eigen::Vector3f(points[firstSeed].x, points[firstSeed].y, 0.0f));
    for (const auto& mean : withId) {
        // The engine works in 2D by default, which flattens z to 0 even though the points have
        // heights of 3, 6 and 9.
        EXPECT_EQ(mean.second.z(), 0.0f);
    }
    // Identifier 0 marks unlabelled points, so it must not be given to a cluster; both seeds then
    // receive fresh identifiers.
    KMeans::Means const fresh = kmeans.computeMeans(points, seeds, ytl::ClusterID(0), nullptr);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh.count(ytl::ClusterID(0)), 0u);
}

TEST(ParallelKMeansTest, WithoutSeedsTheCentroidIsTheMean) {
    TraceCapture trace;
    KMeans kmeans(nullptr);
    // The index set leaves out the third point. The mean of the first two is ((0 + 2) / 2, (0 + 4)
    // / 2) = (1, 2), and their height of 5 is flattened to 0.
    const ytl::Slice<WorldPoint> points = sliceOf({{0, 0, 5}, {2, 4, 5}, {100, 100, 100}});
    const auto indices = std::make_shared<IndexSet>(IndexSet{0, 1});
    KMeans::Means const centroid = kmeans.computeMeans(points, {}, ytl::ClusterID(3), indices);
    ASSERT_EQ(centroid.size(), 1u);
    EXPECT_EQ(centroid.at(ytl::ClusterID(3)), Eigen::Vector3f(1.0f, 2.0f, 0.0f));
    EXPECT_TRUE(trace.contains("\n Cluster means size:0"));
    EXPECT_FALSE(trace.contains("\n Mean: "));

    // Each point has a NaN in one coordinate, so none can be used. The identifier must still have
    // an entry, and its mean must be zero, since a NaN centroid would spoil every distance
    // measured to it.
    const ytl::Slice<WorldPoint> invalid = sliceOf({{nan(), 0, 0}, {0, nan(), 0}});
    KMeans::Means const none = kmeans.computeMeans(invalid, {}, ytl::ClusterID(3), nullptr);
    EXPECT_EQ(none.at(ytl::ClusterID(3)), Eigen::Vector3f::Zero());
}

struct ChunkCase {
    const char* name;
    std::vector<WorldPoint> points;
    // Serves twice: as the single mean handed to assignChunk and as the mean expected back from
    // the chunk, so each case must give the true centre of its points.
    Eigen::Vector3f mean;
    std::uint64_t count;
    Eigen::Vector3f variance;
};

class AssignChunkTest : public ::testing::TestWithParam<ChunkCase> {};

// With a single mean on offer every point must go to cluster 5, so the returned statistics
// describe the whole chunk and can be compared with the hand-worked values of the case.
TEST_P(AssignChunkTest, StatisticsAreMeanCountAndPopulationVariance) {
    const ChunkCase& c = GetParam();
    KMeans kmeans(nullptr);
    const ytl::Slice<WorldPoint> points = sliceOf(c.points);
    ytl::Slice<ytl::ClusterID> labels;
    // The labels need their full size first, because assignChunk writes them by point index
    // through the writer.
    labels.resize(points.size(), ytl::ClusterID(0));
    ytl::MutableSlice<ytl::ClusterID> writer(labels);
    KMeans::Means const means{{ytl::ClusterID(5), c.mean}};
    std::vector<std::uint64_t> chunk;
    for (std::uint64_t i = 0; i < points.size(); ++i) {
        chunk.push_back(i);
    }
    KMeans::ChunkResult const result = kmeans.assignChunk(points, writer, means, chunk);
    ASSERT_EQ(result.first.size(), 1u);
    const KMeans::MeanCountVariance& s = result.first.at(ytl::ClusterID(5));
    EXPECT_EQ(s.count, c.count);
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(s.mean[axis], c.mean[axis], 1e-3f) << "axis " << axis;
        EXPECT_NEAR(s.variance[axis], c.variance[axis], 1e-3f) << "axis " << axis;
    }
    EXPECT_EQ(result.second.at(ytl::ClusterID(5)).size(), c.count);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], ytl::ClusterID(5));
    }
}

// The variance divides by n, not n - 1. For three_on_x the mean is 2, the deviations are -2, 0 and
// 2, and the variance is (4 + 0 + 4) / 3 = 8/3. In single_point the height of 9 is dropped, so the
// mean has z = 0.
INSTANTIATE_TEST_SUITE_P(
    Points, AssignChunkTest,
    ::testing::Values(ChunkCase{"single_point", {{3, 4, 9}}, {3, 4, 0}, 1, {0, 0, 0}},
                      ChunkCase{"three_on_x", {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {2, 0, 0}, 3, {8.0f / 3.0f, 0, 0}},
                      ChunkCase{"far_from_origin",
                                {{1000.00f, 1000.00f, 0}, {1000.02f, 1000.04f, 0}, {1000.04f, 1000.02f, 0}},
                                {1000.02f, 1000.02f, 0},
                                3,
                                {0.02f * 0.02f * 2.0f / 3.0f, 0.02f * 0.02f * 2.0f / 3.0f * 1.75f, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The variance must not depend on where the shape lies. At 1000 a squared coordinate is about 1e6,
// where neighbouring floats are 0.0625 apart, while the variances here are about 4e-4. Summing raw
// squares in single precision would therefore lose the result, so offsets from a nearby point have
// to be used.
TEST(ParallelKMeansTest, FarPointsHaveTheVarianceOfTheSameShapeNearTheOrigin) {
    KMeans kmeans(nullptr);
    const auto varianceOf = [&kmeans](float offset) {
        ytl::Slice<WorldPoint> const points =
            sliceOf({{offset, offset, 0}, {offset + 0.03f, offset + 0.01f, 0}, {offset - 0.02f, offset + 0.05f, 0}});
        ytl::Slice<ytl::ClusterID> labels;
        labels.resize(3, ytl::ClusterID(0));
        ytl::MutableSlice<ytl::ClusterID> writer(labels);
        // The given mean sits on the first point, not at the centre, so the variance has to be
        // taken about the chunk's own mean.
        return kmeans.assignChunk(points, writer, {{ytl::ClusterID(1), {offset, offset, 0}}}, {0, 1, 2})
            .first.at(ytl::ClusterID(1))
            .variance;
    };
    Eigen::Vector3f const near = varianceOf(0.0f);
    Eigen::Vector3f const far = varianceOf(1000.0f);
    EXPECT_NEAR(far.x(), near.x(), 2e-5f);
    EXPECT_NEAR(far.y(), near.y(), 2e-5f);
}

// The point is at distance 1 from both means, so only the order in which the table is walked can
// decide.
TEST(ParallelKMeansTest, AnEqualDistanceGoesToTheFirstMeanInTableOrder) {
    KMeans kmeans(nullptr);
    const ytl::Slice<WorldPoint> points = sliceOf({{0, 0, 0}});
    KMeans::Means const means{{ytl::ClusterID(1), {-1, 0, 0}}, {ytl::ClusterID(2), {1, 0, 0}}};
    ytl::Slice<ytl::ClusterID> labels;
    labels.resize(1, ytl::ClusterID(0));
    ytl::MutableSlice<ytl::ClusterID> writer(labels);
    kmeans.assignChunk(points, writer, means, {0});
    // The winner is read from the table itself, since the lower identifier need not come first
    // there.
    EXPECT_EQ(labels[0], means.begin()->first);
}

TEST(ParallelKMeansTest, DrawsAreUniformDistinctAndRepeatable) {
    std::mt19937 generator(314159);
    std::mt19937 again(314159);
    // Two generators with the same seed stay in step only if each draw also consumes the same
    // amount of random numbers, which the repeated comparison checks across sizes.
    for (std::uint64_t n : {2u, 3u, 7u, 1000u}) {
        std::uint64_t const r = KMeans::uniformDraw(n, generator);
        EXPECT_LT(r, n);
        EXPECT_EQ(KMeans::uniformDraw(n, again), r);
    }
    std::mt19937 untouched(1);
    std::mt19937 reference(1);
    EXPECT_EQ(KMeans::uniformDraw(1, untouched), 0u);
    EXPECT_EQ(untouched(), reference());  // n = 1 draws nothing

    KMeans kmeans(nullptr);
    const IndexSet set{4, 8, 15, 16, 23, 42};
    const IndexSet seeds = kmeans.sampleSeeds(set, 4, generator);
    // A set of four members implies four distinct draws, and the loop below checks that they come
    // from the given indices.
    EXPECT_EQ(seeds.size(), 4u);
    for (std::uint64_t s : seeds) {
        EXPECT_EQ(set.count(s), 1u);
    }
    // Asking for 10 seeds out of 6 indices returns all 6 instead of failing or repeating one.
    EXPECT_EQ(kmeans.sampleSeeds(set, 10, generator), set);
}

// The default of 4 workers gives 4 chunks, so 11 indices must be dealt as 3, 3, 3 and 2.
TEST(ParallelKMeansTest, PartitionDealsEveryIndexIntoBalancedChunks) {
    KMeans kmeans(nullptr);
    const ytl::Slice<WorldPoint> points = sliceOf(blob(0, 0, 11));
    std::mt19937 generator(314159);
    KMeans::Chunks const chunks = kmeans.partitionIndices(points, *allIndices(11), generator);
    ASSERT_EQ(chunks.size(), 4u);
    std::set<std::uint64_t> seen;
    std::size_t smallest = 11;
    std::size_t largest = 0;
    for (const auto& chunk : chunks) {
        smallest = std::min(smallest, chunk.second.size());
        largest = std::max(largest, chunk.second.size());
        seen.insert(chunk.second.begin(), chunk.second.end());
    }
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_LE(largest - smallest, 1u);
    // A new generator with the same seed is needed because the first one has advanced; the
    // partition must then come out identical, which keeps the labels repeatable.
    std::mt19937 fresh(314159);
    EXPECT_EQ(kmeans.partitionIndices(points, *allIndices(11), fresh), chunks);
    EXPECT_TRUE(kmeans.partitionIndices(points, IndexSet{}, fresh).empty());
    // Fewer indices than workers give one chunk per index, so no worker is handed an empty chunk.
    EXPECT_EQ(kmeans.partitionIndices(points, IndexSet{3, 5}, fresh).size(), 2u);
}

TEST(ParallelKMeansTest, ChangeRatioCountsChangedIndexedLabels) {
    KMeans kmeans(nullptr);
    ytl::Slice<ytl::ClusterID> now;
    ytl::Slice<ytl::ClusterID> before;
    for (std::uint32_t i = 0; i < 4; ++i) {
        now.push_back(ytl::ClusterID(i));
        // The labels are 0, 1, 2, 3 against 0, 1, 9, 9, so 2 of 4 changed and the ratio is 0.5.
        before.push_back(ytl::ClusterID(i < 2 ? i : 9));
    }
    // Without an index set there is nothing to compare and the result is -1, which no real ratio
    // can be. An empty set gives 0 instead of dividing by zero.
    EXPECT_FLOAT_EQ(kmeans.membershipChangeRatio(now, before, nullptr), -1.0f);
    EXPECT_FLOAT_EQ(kmeans.membershipChangeRatio(now, before, allIndices(4)), 0.5f);
    EXPECT_FLOAT_EQ(kmeans.membershipChangeRatio(now, before, std::make_shared<IndexSet>()), 0.0f);
}

struct DispatchCase {
    const char* name;
    // Usable points only; the test appends one NaN point on top of these.
    std::size_t finitePoints;
    bool parallel;
};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

// Only the pool-based search runs the split test, whose trace shows which path ran.
TEST_P(DispatchTest, MoreThanThresholdPointsGoToThePool) {
    const DispatchCase& c = GetParam();
    KMeans kmeans(nullptr);
    std::vector<WorldPoint> points =
        joined(blob(0, 0, c.finitePoints / 2), blob(5, 0, c.finitePoints - c.finitePoints / 2));
    // The extra point makes 1001 points in the serial case. That case must still stay off the
    // pool, because the threshold is compared with the number of usable points.
    points.emplace_back(nan(), 0.0f, 0.0f);
    const ytl::Slice<WorldPoint> slice = sliceOf(points);
    TraceCapture trace;
    // Asking for one cluster turns the split search on. The split parameter is a variance, so 0.45
    // squared allows a spread of 0.45 m; blobs 5 m apart have a variance near 2.5 squared = 6.25
    // along x and must be split.
    const ytl::Slice<ytl::ClusterID> labels = kmeans.clustering(slice, 1, ytl::ClusterID(77), 0.45f * 0.45f, nullptr);
    EXPECT_EQ(trace.contains("Is cluster split found: "), c.parallel);
    const std::map<std::uint64_t, std::size_t> sizes = groupSizes(labels);
    EXPECT_EQ(labels[points.size() - 1], ytl::ClusterID(0)) << "the NaN point has no label";
    ASSERT_EQ(sizes.size(), 3u) << "two groups and the unlabelled NaN point";
    EXPECT_EQ(sizes.at(0), 1u);
    // One of the two groups keeps the object's identifier; which one is left open.
    EXPECT_EQ(sizes.count(77), 1u);
}

INSTANTIATE_TEST_SUITE_P(Boundary, DispatchTest,
                         ::testing::Values(DispatchCase{"serial_at_1000", 1000, false},
                                           DispatchCase{"pool_at_1001", 1001, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// There are 11 points but only 9 usable ones, below the minimum of 10. The object therefore stays
// whole, although the blobs are far apart and the split limit of 0.01 is tiny.
TEST(ParallelKMeansTest, FewUsablePointsKeepTheObjectWhole) {
    KMeans kmeans(nullptr);
    std::vector<WorldPoint> points = joined(blob(0, 0, 4), blob(9, 9, 5));
    points.emplace_back(0.0f, nan(), 0.0f);
    points.emplace_back(0.0f, 0.0f, nan());
    const ytl::Slice<ytl::ClusterID> labels = kmeans.clustering(sliceOf(points), 1, ytl::ClusterID(12), 0.01f, nullptr);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(labels[i], ytl::ClusterID(12));
    }
    EXPECT_EQ(labels[9], ytl::ClusterID(0));
    // A NaN height excludes a point even in 2D, where the height plays no part in the distance.
    EXPECT_EQ(labels[10], ytl::ClusterID(0));
}

// A blob or a pair of blobs and the number of groups the search must end with. A pair holds twice
// perBlob points, which decides between the serial and the pool search.
struct SearchCase {
    const char* name;
    std::size_t perBlob;  // 60 searches serially, 600 on the pool
    float pitch;          // grid pitch of a blob (m)
    bool twoBlobs;
    std::size_t groups;
};

class SplitSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SplitSearchTest, SeparatedBlobsEndInOneGroupEach) {
    const SearchCase& c = GetParam();
    TrackKMeans kmeans(nullptr);
    std::vector<WorldPoint> points = blob(0, 0, c.perBlob, c.pitch);
    if (c.twoBlobs) {
        points = joined(points, blob(6, 0, c.perBlob, c.pitch));
    }
    const ytl::Slice<WorldPoint> slice = sliceOf(points);
    const ytl::Slice<TrackableID> labels =
        kmeans.clustering(slice, 1, TrackableID(900), 0.45f * 0.45f, allIndices(points.size()));
    const std::map<std::uint64_t, std::size_t> sizes = groupSizes(labels);
    ASSERT_EQ(sizes.size(), c.groups);
    EXPECT_EQ(sizes.count(0), 0u);
    if (c.twoBlobs) {
        // Each blob is one group; the two differ.
        EXPECT_NE(labels[0], labels[points.size() - 1]);
        for (std::size_t i = 0; i < c.perBlob; ++i) {
            EXPECT_EQ(labels[i], labels[0]);
            // The second blob follows the first in the slice, so its labels start at index
            // perBlob.
            EXPECT_EQ(labels[c.perBlob + i], labels[points.size() - 1]);
        }
        EXPECT_TRUE(sizes.count(900) == 1u) << "one group keeps the object's identifier";
    } else {
        EXPECT_EQ(sizes.at(900), points.size());
    }
}

// Larger blobs use a finer pitch to keep their extent small, so that a blob does not exceed the
// split limit by itself. The pair of 600 gives 1200 points and the pair of 60 gives 120, on either
// side of the threshold of 1000.
INSTANTIATE_TEST_SUITE_P(Objects, SplitSearchTest,
                         ::testing::Values(SearchCase{"compact_serial", 60, 0.05f, false, 1},
                                           SearchCase{"compact_pool", 1200, 0.01f, false, 1},
                                           SearchCase{"two_blobs_serial", 60, 0.05f, true, 2},
                                           SearchCase{"two_blobs_pool", 600, 0.02f, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParallelKMeansTest, PoolSearchMergesChunkVariancesExactly) {
    // A single group spread along x only: its merged variance over four chunks decides the split.
    TrackKMeans kmeans(nullptr);
    std::vector<WorldPoint> line;
    for (int i = 0; i < 1100; ++i) {
        // Evenly spaced points have variance step² · (n² - 1) / 12, here 1e-6 · 1209999 / 12 =
        // 0.10083.
        line.emplace_back(static_cast<float>(i) * 0.001f, 0.0f, 0.0f);  // variance about 0.1008
    }
    const ytl::Slice<WorldPoint> slice = sliceOf(line);
    const auto whole = [&](float splitParam) {
        // Calling the pool search directly makes the path independent of the point threshold.
        return groupSizes(
            kmeans.parallelClustering(slice, 1, TrackableID(5), splitParam, allIndices(line.size()), true));
    };
    // The two limits enclose 0.10083 closely: 0.101 must leave the line whole and 0.100 must split
    // it, so an error of about one percent in the merged variance shows up.
    EXPECT_EQ(whole(0.101f).size(), 1u);
    EXPECT_GT(whole(0.100f).size(), 1u);
}

}  // namespace
}  // namespace segmentation_test
}  // namespace varnello
