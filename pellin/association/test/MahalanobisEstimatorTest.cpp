/*
 * Checks the cost that MahalanobisEstimator gives a cluster and a trackable. The cost is the
 * square root of the squared terms' weighted sum divided by the sum of the weights. Pair supplies
 * two identical objects, and the tests change the weights or one side of it to single out a term.
 * Further tests cover the descriptors behind the histogram term, their cache, and the settings
 * that loading refuses.
 */
#include <pellin/association/MahalanobisEstimator.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace varnello::pellin::modules::test {
namespace {

using Estimator = MahalanobisEstimator<F>;

// The cases fill this by position, so reordering the fields would silently move weights to other
// terms.
struct Weights {
    double proximity, overlap, measurement, size, histogram, point;
};

// Overwrites all six weights and leaves the other settings at their defaults, on which the
// expected numbers below depend.
void setWeights(Estimator& estimator, const Weights& w) {
    auto& s = estimator.settings();
    s.proximityWeight = w.proximity;
    s.overlapWeight = w.overlap;
    s.measurementWeight = w.measurement;
    s.sizeWeight = w.size;
    s.histogramWeight = w.histogram;
    s.pointWeight = w.point;
}

// One trackable and one cluster with the same box and the same points.
struct Pair {
    // Must stay the first member: the others are initialised from it in order of declaration.
    // Changing box later does not reach them, so tests alter the members themselves.
    core::State box = boxState(2, 3, 1.0f, 0.5f, 1.7f);
    TrackableState trackable = filtered(box);
    TrackableState cluster = TrackableState(box);
    Cluster clusterPoints = makeCluster(pointsIn(box));
    Points trackablePoints = pointsOf(pointsIn(box));

    // Both identifiers are fixed at 1, which is where the cache test looks up the descriptors.
    double distance(const Estimator& estimator, bool full = false,
                    Classification classification = Classification::unknown) const {
        return estimator.distance(cluster, trackable, clusterPoints, trackablePoints, ytl::ClusterID(1), TrackableID(1),
                                  full, classification);
    }
};

struct WeightCase {
    std::string name;
    Weights weights;
    double expected;  // for identical objects, whose overlap term is 1 - 12 = -11
    bool logsError;
};

class MahalanobisWeightCases : public ::testing::TestWithParam<WeightCase> {};

TEST_P(MahalanobisWeightCases, CombineTheTerms) {
    Estimator estimator;
    setWeights(estimator, GetParam().weights);
    // The capture has to exist before distance() runs, or the error would not be recorded.
    ScopedLogCapture log;
    EXPECT_NEAR(Pair().distance(estimator), GetParam().expected, 1e-9);
    // Compared with the flag in both directions, so an error logged for usable weights fails too.
    EXPECT_EQ(log.contains("Mahalanobis Estimator: all weights can't be nearly zero"), GetParam().logsError);
}

// For identical objects only the overlap term differs from zero. Its square is 121, so six weights
// of 1 give the root of 121 / 6, and the minus sign of -11 is lost. In the small-weight case the
// five weights of 0.0005 still add to the divisor, which becomes 1.0025. All weights at zero give
// 0 and an error instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Estimator, MahalanobisWeightCases,
    ::testing::Values(WeightCase{"DefaultsIdentical", {1, 1, 1, 1, 1, 1}, 11.0 / std::sqrt(6.0), false},
                      WeightCase{"AllZero", {0, 0, 0, 0, 0, 0}, 0.0, true},
                      WeightCase{"PointOnly", {0, 0, 0, 0, 0, 1}, 0.0, false},
                      WeightCase{"SmallWeightsInactiveButCounted",
                                 {0.0005, 1, 0.0005, 0.0005, 0.0005, 0.0005},
                                 11.0 / std::sqrt(1.0025),
                                 false}),
    [](const auto& info) { return info.param.name; });

// With p = 0.75 and s = 0.25 / (0.5 * 0.5 / 12) = 12, the first distance is the root of (0.5625 +
// 12) / 2, about 2.506. The person span applies there although the class is vehicle, because the
// full distance is off. The 16 is the square of the default association radius of 4, and the spans
// use default sizes, so changing those defaults changes the expected values.
TEST(MahalanobisEstimator, ProximityAndSizeFollowTheOptions) {
    Estimator estimator;
    setWeights(estimator, {1, 0, 0, 1, 0, 0});
    Pair pair;
    pair.cluster = TrackableState(boxState(3, 3, 2.0f, 0.5f, 1.7f));  // centroid 1 m along x, twice as long
    // Centroids 1 m apart: P = 1 / (16 / 12); areas 0.5 and 1: S = 0.25 / (0.5^2 / 12), person span.
    const double p = 12.0 / 16.0;
    const double personSpan = 0.75f * 0.75f - 0.25f * 0.25f;
    const double s = 0.25 / (personSpan * personSpan / 12.0);
    EXPECT_NEAR(pair.distance(estimator, false, Classification::vehicle), std::sqrt((p * p + s) / 2), 1e-5);
    // Full distance for a vehicle: footprint gap (0.25 m) and the vehicle span.
    const double gap = pair.cluster.distance(pair.trackable);
    const double vehicleSpan = 16.0 - 4.0;
    const double pFull = gap * gap * 12.0 / 16.0;
    // The wider vehicle span makes the same area difference cheaper: 0.25 / 12, about 0.02,
    // against 12 with the person span.
    const double sFull = 0.25 / (vehicleSpan * vehicleSpan / 12.0);
    EXPECT_NEAR(pair.distance(estimator, true, Classification::vehicle), std::sqrt((pFull * pFull + sFull) / 2), 1e-5);
    // Without dimensions the size term is dropped but its weight still counts, hence the division
    // by 2 and not by 1.
    pair.cluster.dimensions.reset();
    EXPECT_NEAR(pair.distance(estimator, false, Classification::vehicle), std::sqrt(p * p / 2), 1e-5);
}

TEST(MahalanobisEstimator, HistogramNeedsFinitePointsOnBothSides) {
    Estimator estimator;
    setWeights(estimator, {0, 0, 0, 0, 1, 0});
    Pair pair;
    // Points from a box of another shape at the same place are enough to make the histogram term
    // positive.
    pair.trackablePoints = pointsOf(pointsIn(boxState(2, 3, 3.0f, 0.2f, 0.3f)));
    EXPECT_GT(pair.distance(estimator), 0.0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each point has one coordinate that is not finite, which discards the whole point and leaves
    // the trackable with none. The term then contributes 0 instead of spreading NaN into the cost.
    pair.trackablePoints =
        pointsOf({Eigen::Vector3f(nan, 1, 1), Eigen::Vector3f(1, std::numeric_limits<float>::infinity(), 1)});
    EXPECT_EQ(Estimator::trackableDescriptor(pair.trackablePoints, true).pointCount, 0u);
    EXPECT_EQ(pair.distance(estimator), 0.0);
    const auto described = Estimator::clusterDescriptor(pair.clusterPoints, true);
    EXPECT_EQ(described.pointCount, 64u);
    // Stops the test here if there is no descriptor, since the next line dereferences it.
    ASSERT_TRUE(described.descriptor);
    EXPECT_EQ(described.descriptor->size(), 512u);
    // The flag decides whether a descriptor is built at all.
    EXPECT_FALSE(Estimator::clusterDescriptor(pair.clusterPoints, false).descriptor);
}

// The first call runs with the cache off and must leave nothing behind for either identifier.
// Switching it on through settings() takes effect from the next call.
TEST(MahalanobisEstimator, CachesDescriptorsOnlyWhenAsked) {
    Estimator estimator;
    setWeights(estimator, {0, 0, 0, 0, 1, 0});
    const Pair pair;
    pair.distance(estimator);
    EXPECT_FALSE(estimator.findCachedDescriptor(ytl::ClusterID(1)));
    EXPECT_FALSE(estimator.findCachedDescriptor(TrackableID(1)));
    estimator.settings().useDistancesCache = true;
    const double first = pair.distance(estimator);
    const auto cached = estimator.findCachedDescriptor(ytl::ClusterID(1));
    ASSERT_TRUE(cached);
    EXPECT_TRUE(estimator.findCachedDescriptor(TrackableID(1)));
    // Exact equality is intended: the call that finds cached descriptors must give the very same
    // cost as the one that filled the cache.
    EXPECT_EQ(pair.distance(estimator), first);
    estimator.clearCaches();
    EXPECT_FALSE(estimator.findCachedDescriptor(ytl::ClusterID(1)));
    EXPECT_EQ(cached->second->pointCount, 64u);  // a handed-out element outlives the cache
}

// A radius of 0 would divide the proximity term by zero, and equal person sizes would make the
// size span zero. Refused values leave the defaults in place, while valid ones from the same tree,
// 6.0 and 2.0, are still taken over.
TEST(MahalanobisEstimator, RefusesSettingsThatGiveInfiniteCosts) {
    boost::property_tree::ptree tree;
    tree.put("TrackerPipeline.DataAssociation.maxAssociationRadius", 0.0);
    tree.put("TrackerPipeline.DataAssociation.minPersonSize", 0.5);
    tree.put("TrackerPipeline.DataAssociation.maxPersonSize", 0.5);
    tree.put("TrackerPipeline.DataAssociation.maxVehicleSize", 6.0);
    tree.put("TrackerPipeline.DataAssociation.MahalanobisDistance.sizeWeight", 2.0);
    SettingsManager settings = associationSettings(tree);
    Estimator estimator;
    ScopedLogCapture log;
    estimator.loadSettings(settings);
    EXPECT_EQ(estimator.settings().maxAssociationRadius, 4.0f);
    // The two person sizes are refused as a pair: 0.5 as the maximum would fit the default minimum
    // of 0.25, yet both go back to their defaults.
    EXPECT_EQ(estimator.settings().minPersonSize, 0.25f);
    EXPECT_EQ(estimator.settings().maxPersonSize, 0.75f);
    EXPECT_EQ(estimator.settings().maxVehicleSize, 6.0f);
    EXPECT_EQ(estimator.settings().sizeWeight, 2.0);
    EXPECT_TRUE(log.contains("maxAssociationRadius 0 must be above 0"));
    EXPECT_TRUE(log.contains("minPersonSize 0.5 must be below maxPersonSize 0.5"));
}

}  // namespace
}  // namespace varnello::pellin::modules::test
