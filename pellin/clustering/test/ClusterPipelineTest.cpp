/*
 * Feeds whole clouds through the cluster pipeline and checks what reaches its three outputs. A
 * test builds a pipeline, by default or from a settings tree, connects an Outputs recorder and
 * then calls the function from getSlot() with a cloud. The recorder is read straight after that
 * call, so the tests rely on delivery being finished when the slot returns. Settings, log messages
 * and the effect of stop() are checked through the same public interface.
 */
#include <gtest/gtest.h>

#include <set>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/ClusterPipeline.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using Pipeline = pellin::modules::ClusterPipeline<FramePoint, modules::PolarPoint>;

// Two separate groups (4 and 2 points) and an invalid point.
InputCloud twoGroups() {
    // Indices 0, 1, 3, 6 and 7 lie near the origin, 2 and 5 near (5, 5), and index 4 holds the
    // NaN. The groups are interleaved, so neighbours in the cloud are not always neighbours in
    // space.
    return makeCloud({{0, 0, 0},
                      {0.05f, 0, 1},
                      {5, 5, 0},
                      {0.1f, 0.05f, 2},
                      {NaN, 0, 0},
                      {5.05f, 5, 0},
                      {0.15f, 0, 0},
                      {0.1f, 0.1f, 1}},
                     2, 4, "front", 11, 5000);
}

struct Outputs {
    std::vector<std::string> order;
    std::vector<Pipeline::ClusterMap> maps;
    std::vector<Pipeline::ClusteredCloud> clustered;
    std::vector<Pipeline::IDCloud> idClouds;

    // The callbacks capture this, so the object must stay in place for as long as the pipeline can
    // deliver. All three append to the one order list, which is how the sequence across different
    // outputs becomes visible.
    void connect(Pipeline& pipeline) {
        pipeline.connectClusters([this](Pipeline::ClusterMap m) {
            order.push_back("clusters");
            maps.push_back(m);
        });
        pipeline.connectClustered([this](Pipeline::ClusteredCloud c) {
            order.push_back("clustered");
            clustered.push_back(c);
        });
        pipeline.connectIDCloud([this](Pipeline::IDCloud c) {
            order.push_back("ids");
            idClouds.push_back(c);
        });
    }
};

boost::property_tree::ptree pipelineSettings(const char* clusterer) {
    boost::property_tree::ptree tree;
    // A null name leaves the key out of the tree, so the pipeline falls back to its default
    // clusterer.
    if (clusterer != nullptr) {
        tree.put("clusterer", clusterer);
    }
    // The dot makes property_tree create a ClusterClassifier child, so the section exists even
    // though a single key is set in it.
    tree.put("ClusterClassifier.useSubVehicleClassification", false);
    return tree;
}

TEST(ClusterPipelineTest, DeliversMapThenClusteredThenIdCloud) {
    Pipeline pipeline;
    Outputs out;
    out.connect(pipeline);
    pipeline.getSlot()(twoGroups());
    // An assertion rather than an expectation: the [0] accesses below need one entry in each
    // vector.
    ASSERT_EQ(out.order, (std::vector<std::string>{"clusters", "clustered", "ids"}));
    const Pipeline::ClusterMap& map = out.maps[0];
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(map).value, 5000u);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(map), "front");
    ASSERT_EQ(map.size(), 2u);

    const std::vector<std::uint32_t> labels = labelsOf(out.idClouds[0]);
    ASSERT_EQ(labels.size(), 8u);
    // The NaN point keeps its place in the ID cloud and carries 0, the label of points outside any
    // cluster. No map key may be 0 for the same reason.
    EXPECT_EQ(labels[4], 0u);
    std::vector<std::size_t> sizes;
    for (const auto& row : map) {
        EXPECT_NE(row.first.value, 0u);
        EXPECT_NE(std::find(labels.begin(), labels.end(), row.first.value), labels.end());
        const auto& cluster = static_cast<const Pipeline::Cluster&>(row.second);
        sizes.push_back(cluster.size());
        const core::State& state = static_cast<const modules::MeasuredState&>(row.second);
        EXPECT_TRUE(state.position && state.dimensions);
        EXPECT_EQ(static_cast<const ytl::SensorID&>(static_cast<const modules::MeasuredState&>(row.second)), "front");
    }
    // Five points near the origin and two near (5, 5), in the order in which the map is iterated.
    // Together with the NaN point they account for the eight labels.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 2}));
    EXPECT_EQ(out.clustered[0].size(), 2u);
}

TEST(ClusterPipelineTest, SettingsChooseTheClusterer) {
    struct Case {
        const char* clusterer;
        const char* chosen;
    };
    // Five points 0.06 m apart, each in a voxel of its own: one cluster for every clusterer. The
    // name in any letter case, as the shipped templates write it.
    const InputCloud cloud =
        makeRow({{0, 0, 0, 10}, {0.06f, 0, 0, 10}, {0.12f, 0, 0, 10}, {0.18f, 0, 0, 10}, {0.24f, 0, 0, 10}});
    const Case cases[] = {{nullptr, "cc"},           {"cc", "cc"}, {"hv", "hv"}, {"euclidean", "euclidean"},
                          {"dbscan", "dbscan"},      {"HV", "hv"}, {"CC", "cc"}, {"DBSCAN", "dbscan"},
                          {"Euclidean", "euclidean"}};
    for (const Case& c : cases) {
        SettingsManager settings = settingsOf(pipelineSettings(c.clusterer));
        Pipeline pipeline(settings, ytl::SensorID("front"), true);
        // The reported name is the lower-case form, whatever case the setting used: "HV" gives
        // "hv".
        EXPECT_EQ(pipeline.clustererName(), c.chosen);
        Outputs out;
        out.connect(pipeline);
        pipeline.getSlot()(cloud);
        ASSERT_EQ(out.maps.size(), 1u);
        EXPECT_EQ(out.maps[0].size(), 1u) << (c.clusterer ? c.clusterer : "default");
    }
    // DBSCAN alone sees four points as noise, while CC joins them.
    const InputCloud four = makeRow({{0, 0, 0}, {0.06f, 0, 0}, {0.12f, 0, 0}, {0.18f, 0, 0}});
    for (const char* name : {"dbscan", "cc"}) {
        SettingsManager settings = settingsOf(pipelineSettings(name));
        Pipeline pipeline(settings, ytl::SensorID("front"), true);
        Outputs out;
        out.connect(pipeline);
        pipeline.getSlot()(four);
        // A map is delivered even when it holds no cluster. With dbscan, at(0) finds an empty map;
        // it would throw if nothing had been delivered.
        EXPECT_EQ(out.maps.at(0).size(), std::string(name) == "cc" ? 1u : 0u) << name;
    }
}

TEST(ClusterPipelineTest, UnknownClustererNameIsAnError) {
    // Letter case is ignored but spaces are not, so "hv " is refused although "HV" is accepted.
    // The error comes from the constructor and quotes the name as written, as "KMeans" shows.
    for (const char* name : {"kmeans", "C C", "hv ", "KMeans"}) {
        SettingsManager settings = settingsOf(pipelineSettings(name));
        try {
            Pipeline pipeline(settings, ytl::SensorID("front"), true);
            FAIL() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(name) + "' is not a valid clusterer");
        }
    }
}

TEST(ClusterPipelineTest, MissingClassifierSectionIsReportedWhenAsked) {
    const std::string warning = "'ClusterClassifier' section missing; defaults will be used";
    for (bool warn : {false, true}) {
        // A capture per pass starts the count at zero, so the expected 1 belongs to the pipeline
        // built in that pass.
        LogCapture log;
        SettingsManager settings = settingsOf(boost::property_tree::ptree());
        Pipeline pipeline(settings, ytl::SensorID("front"), warn);
        EXPECT_EQ(log.count(warning), warn ? 1u : 0u);
    }
    LogCapture log;
    Pipeline pipeline;
    EXPECT_EQ(log.count(warning), 0u);
}

TEST(ClusterPipelineTest, CloudWithoutClustersStillYieldsEveryOutput) {
    Pipeline pipeline;
    Outputs out;
    out.connect(pipeline);
    // Neither point is finite, so nothing can be clustered. The map must still carry the time
    // stamp 77 and sensor "rear" of the input, and the ID cloud both points.
    pipeline.getSlot()(makeCloud({{NaN, 0, 0}, {0, NaN, 0}}, 1, 2, "rear", 3, 77));
    ASSERT_EQ(out.order, (std::vector<std::string>{"clusters", "clustered", "ids"}));
    EXPECT_EQ(out.maps[0].size(), 0u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out.maps[0]).value, 77u);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(out.maps[0]), "rear");
    EXPECT_EQ(out.clustered[0].size(), 0u);
    EXPECT_EQ(out.idClouds[0].size(), 2u);
}

TEST(ClusterPipelineTest, FilterAndSplitterSettingsApply) {
    boost::property_tree::ptree tree = pipelineSettings("cc");
    // With a minimum of 3, the group of five stays and the pair is dropped, leaving one entry in
    // the map.
    tree.put("ClusterFilter.minNumClusterPoints", 3);
    tree.put("ClusterSplitter.enable", false);
    SettingsManager settings = settingsOf(tree);
    Pipeline pipeline(settings, ytl::SensorID("front"), true);
    Outputs out;
    out.connect(pipeline);
    pipeline.getSlot()(twoGroups());
    ASSERT_EQ(out.maps.size(), 1u);
    EXPECT_EQ(out.maps[0].size(), 1u);  // the pair is filtered out
}

TEST(ClusterPipelineTest, StopCutsEveryOutput) {
    Pipeline pipeline;
    Outputs out;
    out.connect(pipeline);
    pipeline.stop();
    pipeline.getSlot()(twoGroups());
    // Calling start() does not restore delivery: the second cloud reaches the callbacks no more
    // than the first did.
    pipeline.start();
    pipeline.getSlot()(twoGroups());
    EXPECT_TRUE(out.order.empty());
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
