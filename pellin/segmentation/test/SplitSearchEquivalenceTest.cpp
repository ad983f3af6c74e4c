// The flat split search against the search on hashed sets it replaced (ReferenceSplitSearch.h), on
// random objects of many shapes: the labels must agree point for point, the object's identifier on
// the same group and every fresh identifier drawn at the same step.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <pellin_types/TrackableID.h>
#include <pellin/segmentation/ParallelKMeans.h>
#include <ytl/Identifiers.h>
#include <ytl/Slice.h>

#include "ReferenceSplitSearch.h"
#include "SegmentationTestSupport.h"

namespace varnello {
namespace segmentation_test {
namespace {

using pellin::TrackableID;

// One object: its points (NaN ones included) and, when not every point belongs to it, its indices.
struct Object {
    std::vector<WorldPoint> points;
    std::shared_ptr<IndexSet> indices;
};

using Shape = std::function<Object(std::size_t count, std::mt19937& random)>;

std::vector<WorldPoint> blobs(std::size_t count, std::size_t groups, float spread, float apart, std::mt19937& random) {
    std::normal_distribution<float> around(0.0f, spread);
    std::vector<WorldPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        const float cx = apart * static_cast<float>(i % groups);
        points.emplace_back(cx + around(random), around(random), around(random));
    }
    return points;
}

const struct ShapeCase {
    const char* name;
    Shape shape;
    // Points at equal distance from two means: which mean takes them follows the order of the means
    // table, and so the values of the fresh identifiers in it.
    bool ties = false;
} shapes[] = {
    {"uniform_box",
     [](std::size_t n, std::mt19937& r) {
         std::uniform_real_distribution<float> u(-2.0f, 2.0f);
         Object o;
         for (std::size_t i = 0; i < n; ++i) {
             o.points.emplace_back(u(r), 0.5f * u(r), u(r));
         }
         return o;
     }},
    {"two_blobs",
     [](std::size_t n, std::mt19937& r) {
         return Object{blobs(n, 2, 0.1f, 1.6f, r), nullptr};
     }},
    {"four_wide_blobs",
     [](std::size_t n, std::mt19937& r) {
         return Object{blobs(n, 4, 0.3f, 1.2f, r), nullptr};
     }},
    // Integer grids: many points at equal distance from two means, and repeated points.
    {"grid_with_ties",
     [](std::size_t n, std::mt19937& r) {
         std::uniform_int_distribution<int> cell(0, 6);
         Object o;
         for (std::size_t i = 0; i < n; ++i) {
             o.points.emplace_back(0.5f * static_cast<float>(cell(r)), 0.5f * static_cast<float>(cell(r) % 3), 0.0f);
         }
         return o;
     },
     true},
    {"far_from_origin",
     [](std::size_t n, std::mt19937& r) {
         Object o{blobs(n, 3, 0.2f, 1.0f, r), nullptr};
         for (WorldPoint& p : o.points) {
             p.x += 3000.0f;
             p.y -= 1500.0f;
         }
         return o;
     }},
    // Part of a larger column, with NaN points outside and inside the object's indices.
    {"indexed_subset_with_nan",
     [](std::size_t n, std::mt19937& r) {
         Object o{blobs(2 * n, 2, 0.15f, 1.4f, r), std::make_shared<IndexSet>()};
         std::bernoulli_distribution member(0.5);
         for (std::size_t i = 0; i < o.points.size(); ++i) {
             if (i % 17 == 3) {
                 o.points[i].y = nan();
             }
             if (member(r)) {
                 o.indices->insert(i);
             }
         }
         return o;
     }},
};

template <class ID>
std::uint64_t raw(const ID& id) {
    return static_cast<std::uint64_t>(id);
}

// Labels as the search's outcome: 0, the object's identifier, or a fresh one by its distance from
// the counter's value before the search.
template <class ID>
std::vector<std::int64_t> outcome(const ytl::Slice<ID>& labels, const ID& id, std::uint64_t before) {
    std::vector<std::int64_t> result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::uint64_t v = raw(labels[i]);
        result.push_back(v == 0 ? 0 : v == raw(id) ? -1 : static_cast<std::int64_t>(v - before));
    }
    return result;
}

// Both searches from the same cluster identifier counter value, so that every fresh identifier, and
// with it the order of the hashed tables, is the same: the labels must be equal as they are.
void expectSameSearch(const pellin::modules::ParallelKMeans<ytl::ClusterID>& kmeans, const Object& object,
                      const ytl::ClusterID& id, float splitParam) {
    const ReferenceSplitSearch<ytl::ClusterID> reference(kmeans);
    const ytl::Slice<WorldPoint> points = sliceOf(object.points);
    const std::uint32_t start = ytl::detail::clusterIdCounter.load();
    const ytl::Slice<ytl::ClusterID> old = reference.clustering(points, 1, id, splitParam, object.indices);
    const std::uint32_t end = ytl::detail::clusterIdCounter.load();
    ytl::detail::clusterIdCounter.store(start);
    const ytl::Slice<ytl::ClusterID> flat = kmeans.clustering(points, 1, id, splitParam, object.indices);
    EXPECT_EQ(ytl::detail::clusterIdCounter.load(), end) << "as many fresh identifiers drawn";
    ASSERT_EQ(flat.size(), old.size());
    EXPECT_EQ(outcome(flat, id, 0), outcome(old, id, 0));
}

// Trackable identifiers come from a counter that cannot be set back: the fresh ones are compared by
// their distance from the counter before each search (without ties, table order decides nothing).
void expectSameSearch(const pellin::modules::ParallelKMeans<TrackableID>& kmeans, const Object& object,
                      const TrackableID& id, float splitParam) {
    const ReferenceSplitSearch<TrackableID> reference(kmeans);
    const ytl::Slice<WorldPoint> points = sliceOf(object.points);
    const std::uint64_t before = raw(TrackableID::next());
    const ytl::Slice<TrackableID> old = reference.clustering(points, 1, id, splitParam, object.indices);
    const std::uint64_t between = raw(TrackableID::next());
    const ytl::Slice<TrackableID> flat = kmeans.clustering(points, 1, id, splitParam, object.indices);
    ASSERT_EQ(flat.size(), old.size());
    EXPECT_EQ(outcome(flat, id, between), outcome(old, id, before));
}

struct SizeCase {
    const char* name;
    std::size_t count;
};

class SplitSearchEquivalenceTest : public ::testing::TestWithParam<std::tuple<ShapeCase, SizeCase>> {};

TEST_P(SplitSearchEquivalenceTest, FlatSearchLabelsAsTheHashedOne) {
    const ShapeCase& shape = std::get<0>(GetParam());
    const SizeCase& size = std::get<1>(GetParam());
    pellin::modules::ParallelKMeans<TrackableID> tracks(nullptr);
    pellin::modules::ParallelKMeans<ytl::ClusterID> clusters(nullptr);
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const Object object = shape.shape(size.count, random);
        const float splitParam = seed % 2 == 0 ? 0.45f * 0.45f : 0.02f;
        if (!shape.ties) {
            expectSameSearch(tracks, object, TrackableID(40 + seed), splitParam);
        }
        expectSameSearch(clusters, object, ytl::ClusterID(0), splitParam);
        expectSameSearch(clusters, object, ytl::ClusterID(90 + seed), splitParam);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Objects, SplitSearchEquivalenceTest,
    ::testing::Combine(::testing::ValuesIn(shapes),
                       ::testing::Values(SizeCase{"serial_small", 40}, SizeCase{"serial_large", 900},
                                         SizeCase{"pool_small", 1300}, SizeCase{"pool_large", 6000})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

TEST(SplitSearchEquivalenceTest, SettingsThatChangeTheWalkStillAgree) {
    // Three dimensions, five chunks, short phases and a low switch to the pool.
    boost::property_tree::ptree section;
    section.put("numWorkerThreads", 5);
    section.put("maxNumIterations", 4);
    section.put("minNumIterations", 1);
    section.put("threshNumberPoints", 200);
    section.put("minMembershipChangeRatio", 0.02f);
    SettingsManager settings = settingsOf(section);
    pellin::modules::ParallelKMeans<ytl::ClusterID> kmeans(nullptr);
    kmeans.loadSettings(settings);
    for (const ShapeCase& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::mt19937 random(99);
        for (const std::size_t count : {150, 700}) {
            expectSameSearch(kmeans, shape.shape(count, random), ytl::ClusterID(7), 0.05f);
        }
    }
}

TEST(SplitSearchEquivalenceTest, DirectCallsWalkTheGivenSet) {
    pellin::modules::ParallelKMeans<TrackableID> kmeans(nullptr);
    const ReferenceSplitSearch<TrackableID> reference(kmeans);
    std::mt19937 random(5);
    const std::vector<WorldPoint> points = blobs(800, 3, 0.2f, 1.0f, random);
    const ytl::Slice<WorldPoint> slice = sliceOf(points);
    const std::shared_ptr<IndexSet> indices = allIndices(points.size());
    const TrackableID id(3);
    for (const bool serial : {true, false}) {
        SCOPED_TRACE(serial ? "serial" : "pool");
        const std::uint64_t before = raw(TrackableID::next());
        const auto old = serial ? reference.serialClustering(slice, 1, id, 0.02f, indices, true)
                                : reference.parallelClustering(slice, 1, id, 0.02f, indices, true);
        const std::uint64_t between = raw(TrackableID::next());
        const auto flat = serial ? kmeans.serialClustering(slice, 1, id, 0.02f, indices, true)
                                 : kmeans.parallelClustering(slice, 1, id, 0.02f, indices, true);
        EXPECT_EQ(outcome(flat, id, between), outcome(old, id, before));
    }
    // Plain k-means from three seeds, no split test.
    const std::uint64_t before = raw(TrackableID::next());
    const auto old = reference.serialClustering(slice, 3, id, 0.02f, indices, false);
    const std::uint64_t between = raw(TrackableID::next());
    EXPECT_EQ(outcome(kmeans.serialClustering(slice, 3, id, 0.02f, indices, false), id, between),
              outcome(old, id, before));
}

}  // namespace
}  // namespace segmentation_test
}  // namespace varnello
