/*
 * Runs the cluster pipeline twice over the same cloud, once with the splitter stage off and once
 * with it on, and compares how many clusters come out. The first run proves that the clusterer
 * really merges the two blobs, so the higher count of the second can be put down to the splitter.
 */
#include <gtest/gtest.h>

#include <pellin/clustering/ClusterPipeline.h>
#include <settings_manager/SettingsPathManager.h>

#include "SegmentationTestSupport.h"

namespace varnello {
namespace segmentation_test {
namespace {

using Pipeline = pellin::modules::ClusterPipeline<WorldPoint, modules::PolarPoint>;

// One row of points: two blobs 1.6 m apart that a wide Euclidean tolerance joins into one cluster.
Pipeline::InputCloud mergedBlobs() {
    ytl::SoA<WorldPoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity> layout;
    for (const WorldPoint& p : joined(blob(0, 0, 20, 0.03f), blob(1.6f, 0, 20, 0.03f))) {
        layout.push_back(p, Types::SensorPoint(p.x, p.y, p.z), modules::PolarPoint(1.0f, 0.0f, 0.0f),
                         Types::Intensity(0.0f));
    }
    std::size_t const size = layout.size();
    return Pipeline::InputCloud(
        modules::CloudHeader(ytl::Dim<2, 0>(size, 1), ytl::SensorID("front"), ytl::Sequence(1), ytl::TimeStamp(10)),
        layout);
}

std::size_t clustersAfter(bool splitterEnabled) {
    boost::property_tree::ptree tree;
    tree.put("Cluster.clusterer", "euclidean");
    // The tolerance of 3.0 exceeds the 1.6 m gap, which is what joins the blobs.
    tree.put("Cluster.EuclideanClusterer.clusterTolerance", 3.0);
    tree.put("Cluster.EuclideanClusterer.minClusterSize", 1);
    tree.put("Cluster.ClusterSplitter.enable", splitterEnabled);
    // The cloud comes from "front", so a splitter restricted to "multi" frames would leave it
    // whole.
    tree.put("Cluster.ClusterSplitter.onlySplitMultLidar", false);
    tree.put("Cluster.ClusterClassifier.useSubVehicleClassification", false);
    SettingsManager settings = settingsOf(tree);
    utils::SettingsPathManager section(settings, "Cluster", -1);
    Pipeline pipeline(settings, ytl::SensorID("front"), false);
    std::vector<Pipeline::ClusterMap> maps;
    pipeline.connectClusters([&maps](Pipeline::ClusterMap map) { maps.push_back(map); });
    pipeline.getSlot()(mergedBlobs());
    EXPECT_EQ(maps.size(), 1u);
    // EXPECT_EQ does not end the function, so an empty result needs this guard; the 0 then fails
    // both expectations of the test.
    return maps.empty() ? 0 : maps[0].size();
}

TEST(ClusterPipelineSplitTest, AnEnabledSplitterCutsAMergedCluster) {
    EXPECT_EQ(clustersAfter(false), 1u) << "the wide tolerance merges both blobs";
    EXPECT_GE(clustersAfter(true), 2u);
}

}  // namespace
}  // namespace segmentation_test
}  // namespace varnello
