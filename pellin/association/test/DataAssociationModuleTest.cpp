/*
 * Drives DataAssociationModule from outside, through its slots and connected callbacks. A cluster
 * map passed to slotClusters makes the module request a prediction time, and the trackables then
 * passed to slotTrackables complete the pair and release the association. Some tests record the
 * requests and feed trackables by hand, which leaves maps pending for inspection. Others answer
 * inside the request callback, so a single slotClusters call runs a whole frame. The settings
 * tests build a property tree per case and check which method, exception or log message loading it
 * leads to.
 */
#include <pellin/association/DataAssociationModule.h>
#include <logging_manager/testing/LogCapture.h>

#include "AssociationTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace varnello::pellin::modules::test {
namespace {

using Module = DataAssociationModule<F>;

// Ids run from 1 and the boxes stand 10 apart in x, so count 3 gives x = 0, 10 and 20. With count
// 0 the loop adds nothing and the map carries only its header.
ClusterMap clustersAt(std::uint64_t t, int count = 1) {
    ClusterMap map(Header(ytl::TimeStamp(t), ytl::SensorID("lidar")));
    for (int i = 0; i < count; ++i) {
        addCluster(map, static_cast<std::uint32_t>(i + 1), boxState(10.0f * i, 0));
    }
    return map;
}
// Holds no rows, so with this as the prediction each cluster starts its own row and the associated
// size equals the cluster count.
TrackableMap trackablesAt(std::uint64_t t) { return TrackableMap(Header(ytl::TimeStamp(t), ytl::SensorID("lidar"))); }

// A module whose prediction requests are recorded and whose associations count their clusters.
struct Wired {
    Module module;
    std::vector<std::uint64_t> requested;
    std::vector<std::size_t> associatedRows;
    // Members are initialised in declaration order, so the module and both vectors exist before
    // these connections use them, and the connections are destroyed first. The callbacks capture
    // this, so a Wired object has to stay where it was built.
    ytl::Connection prediction = module.connectPredictionTime([this](ytl::TimeStamp t) { requested.push_back(t); });
    ytl::Connection association = module.connectAssociatedTrackables(
        [this](TrackableMap associated, TrackableMap) { associatedRows.push_back(associated.size()); });
};

SettingsManager moduleSettings(const boost::property_tree::ptree& tree) { return associationSettings(tree); }

// The stages may be spelled with the Cartesian point of their frame or with the frame tag; both
// spellings name one class, so objects of either pass where the other is asked for.
template <template <class> class Stage>
constexpr bool sameInBothSpellings() {
    return std::is_same_v<Stage<ytl::Cart<float, frames::World>>, Stage<frames::World>> &&
           std::is_same_v<Stage<ytl::Cart<float, frames::Vehicle>>, Stage<frames::Vehicle>>;
}
static_assert(sameInBothSpellings<DataAssociationModule>());
static_assert(sameInBothSpellings<DataAssociationBase>());
static_assert(sameInBothSpellings<DataAssociationSimple>());
static_assert(sameInBothSpellings<DataAssociationComplex>());
static_assert(sameInBothSpellings<DataAssociationOptimal>());
static_assert(sameInBothSpellings<MahalanobisEstimator>());

TEST(DataAssociationModule, PointSpellingRunsAFrame) {
    using Point = ytl::Cart<float, frames::World>;
    DataAssociationModule<Point> module;
    DataAssociationBase<Point>& method = module.simple();
    std::vector<std::size_t> rows;
    auto connection = method.connectAssociatedTrackables(
        [&rows](TrackableMap associated, TrackableMap) { rows.push_back(associated.size()); });
    // Answers while slotClusters is still running. The two rows expected below therefore need the
    // cluster map to be stored before the request goes out.
    auto prediction = module.connectPredictionTime([&module](ytl::TimeStamp t) {
        module.slotTrackables(AssociationTypes<Point>::TrackableMap(Header(t, ytl::SensorID("lidar"))));
    });
    module.slotClusters(clustersAt(10, 2));
    EXPECT_EQ(rows, std::vector<std::size_t>{2});
}

TEST(DataAssociationModule, ResetMarkDropsLaterMapsUntilAnEarlierOne) {
    Wired w;
    w.module.slotClusters(clustersAt(200));
    EXPECT_EQ(w.module.pendingCount(), 1u);
    w.module.setResetTimestamp(ytl::TimeStamp(100));
    struct Step {
        std::uint64_t t;
        bool emitted;
        std::size_t pending;
    };
    // The mark is 100 and one map, at 200, is pending. Times 100 and 150 are not before the mark,
    // so they are dropped and the count stays 1. Time 90 lifts the mark, discards the map at 200
    // and is stored itself, so the count is again 1. After that 150 is accepted and makes it 2.
    for (const Step& s : {Step{100, false, 1}, Step{150, false, 1}, Step{90, true, 1}, Step{150, true, 2}}) {
        // The request list grows over the steps, so each step is judged by its difference.
        const std::size_t before = w.requested.size();
        w.module.slotClusters(clustersAt(s.t));
        EXPECT_EQ(w.requested.size() - before, s.emitted ? 1u : 0u) << s.t;
        EXPECT_EQ(w.module.pendingCount(), s.pending) << s.t;  // the map at 200 went with the mark
    }
    // Zero is the value once the mark has been lifted.
    EXPECT_EQ(w.module.resetTimestamp().value, 0u);
}

TEST(DataAssociationModule, PairsClustersWithTheirPrediction) {
    Wired w;
    w.module.slotClusters(clustersAt(10, 2));
    w.module.slotClusters(clustersAt(10, 3));  // same time: the first stays
    w.module.slotClusters(clustersAt(20, 0));  // empty: not stored, still requested
    EXPECT_EQ(w.requested, (std::vector<std::uint64_t>{10, 10, 20}));
    EXPECT_EQ(w.module.pendingCount(), 1u);
    w.module.slotTrackables(trackablesAt(10));
    w.module.slotTrackables(trackablesAt(20));
    // A 2 rather than a 3 shows that the first map at time 10 was kept. The 0 belongs to time 20,
    // where nothing was stored but an association is still emitted.
    EXPECT_EQ(w.associatedRows, (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(w.module.pendingCount(), 0u);
}

TEST(DataAssociationModule, PredictionDropsEveryPendingMapUpToItsTime) {
    Wired w;
    for (std::uint64_t t : {10, 20, 30, 40}) {
        w.module.slotClusters(clustersAt(t));
    }
    // The predictions for 10 and 20 were refused: they never come back.
    w.module.slotTrackables(trackablesAt(30));
    // Only the map at 40 is left. Those at 10 and 20 are discarded without an association, which
    // is why a single emission follows.
    EXPECT_EQ(w.module.pendingCount(), 1u);
    EXPECT_EQ(w.associatedRows, std::vector<std::size_t>{1});
}

TEST(DataAssociationModule, TypeSelectsTheMethod) {
    struct Case {
        const char* type;
        const char* error;
        Module::Type expected;
    };
    // A null type leaves the key unset and yields simple. "Optimal" is refused because the match
    // is case-sensitive; its expected value is never read, since error cases end with the
    // continue.
    for (const Case& c : {Case{nullptr, nullptr, Module::Type::simple}, Case{"optimal", nullptr, Module::Type::optimal},
                          Case{"Optimal", "Optimal is not a valid type of data association", Module::Type::simple},
                          Case{"complex", nullptr, Module::Type::complex}}) {
        boost::property_tree::ptree tree;
        tree.put("TrackerPipeline.DataAssociation.maxAssociationDistanceVehicle", 3.0);
        if (c.type != nullptr) {
            tree.put("TrackerPipeline.DataAssociation.dataAssociationType", c.type);
        }
        SettingsManager settings = moduleSettings(tree);
        Module module;
        if (c.error != nullptr) {
            try {
                module.loadSettings(settings, "lidar");
                ADD_FAILURE() << c.type << " was accepted";
            } catch (const std::runtime_error& e) {
                // rfind with position 0 tests for a prefix, so the message may go on after the
                // expected text.
                EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
            }
            continue;
        }
        module.loadSettings(settings, "lidar");
        EXPECT_EQ(module.type(), c.expected);
        // The stated return type gives the branches one common base reference; a deduced type
        // would drop the reference.
        const auto chosen = [&module](Module::Type type) -> const DataAssociationBase<F>& {
            switch (type) {
            case Module::Type::optimal:
                return module.optimal();
            case Module::Type::complex:
                return module.complex();
            default:
                return module.simple();
            }
        };
        // Reading the distance back from the chosen method shows that loading passed the settings
        // on to it. The value 3 is exact in float, so plain equality holds.
        EXPECT_EQ(chosen(c.expected).settings().maxAssociationDistanceVehicle, 3.0f);
    }
}

TEST(DataAssociationModule, SplitAndMergedClustersComeFromTheChosenMethod) {
    struct Case {
        const char* type;
        const char* sensor;
        int emissions;
        bool error;
    };
    // Loading under the name set in MultiLidarPipeline.name is what makes "fused" the multi-lidar
    // case. There optimal and complex emit split clusters once, while simple emits none and logs
    // the error. Simple under "lidar" emits none either, but without the error.
    for (const Case& c : {Case{"optimal", "fused", 1, false}, Case{"complex", "fused", 1, false},
                          Case{"simple", "fused", 0, true}, Case{"simple", "lidar", 0, false}}) {
        boost::property_tree::ptree tree;
        tree.put("MultiLidarPipeline.name", "fused");
        tree.put("TrackerPipeline.DataAssociation.dataAssociationType", c.type);
        SettingsManager settings = moduleSettings(tree);
        Module module;
        module.loadSettings(settings, c.sensor);
        // Capture starts after loading, so only messages from connecting and running the frame
        // count.
        ScopedLogCapture log;
        int split = 0;
        auto s = module.connectSplitAndMergedClusters([&split](ClusterMap) { ++split; });
        std::size_t rows = 0;
        auto a = module.connectAssociatedTrackables(
            [&rows](TrackableMap associated, TrackableMap) { rows = associated.size(); });
        // The request is answered within slotClusters, so the output callbacks have to be
        // connected before the clusters go in.
        auto p = module.connectPredictionTime([&module](ytl::TimeStamp t) { module.slotTrackables(trackablesAt(t)); });
        module.slotClusters(clustersAt(5, 3));
        EXPECT_EQ(split, c.emissions) << c.type << " " << c.sensor;
        EXPECT_EQ(rows, 3u) << c.type;
        EXPECT_EQ(log.contains("Using unsupported data association type, using data association complex"), c.error)
            << c.type << " " << c.sensor;
    }
}

TEST(DataAssociationModule, IouWarningOnlyForTheMultiLidarSimpleModule) {
    struct Case {
        const char* name;
        const char* sensor;
        bool iouFalse;
        bool warns;
    };
    // An unset useIOU still warns under "fused"; setting it to false silences the warning, and
    // under "lidar" it does not appear even when unset.
    for (const Case& c : {Case{"multi", "fused", false, true}, Case{"iou off", "fused", true, false},
                          Case{"single", "lidar", false, false}}) {
        boost::property_tree::ptree tree;
        tree.put("MultiLidarPipeline.name", "fused");
        if (c.iouFalse) {
            tree.put("TrackerPipeline.DataAssociation.useIOU", false);
        }
        SettingsManager settings = moduleSettings(tree);
        // The warning comes while settings load, so capture has to begin before that call.
        ScopedLogCapture log;
        Module module;
        module.loadSettings(settings, c.sensor);
        EXPECT_EQ(log.contains("IOU is not implemented for Data Association Simple"), c.warns) << c.name;
    }
}

}  // namespace
}  // namespace varnello::pellin::modules::test
