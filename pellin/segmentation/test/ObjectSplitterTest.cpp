/*
 * Feeds synthetic frames to the object splitter and checks its two outputs: the pieces of the
 * objects it cut, and the whole frame with those pieces in place of their objects. A test builds a
 * map from blobs of points, loads settings where the defaults do not suit, connects an Outputs
 * recorder and calls the slot, whose results are read as soon as it returns. The recorder has to
 * be connected before the slot runs, or it misses the frame. Slicing a single object, choosing the
 * piece that keeps the identifier and reading settings are also tested directly, without a frame.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <tbb/global_control.h>

#include <pellin_types/TrackableID.h>
#include <pellin/segmentation/ObjectSplitter.h>
#include <pellin/segmentation/PieceIdentifiers.h>

#include "SegmentationTestSupport.h"

namespace varnello {
namespace segmentation_test {
namespace {

using pellin::Classification;
using pellin::TrackableID;
using TrackSplitter = pellin::modules::ObjectSplitter<TrackMap, TrackPoints, WorldPoint>;

// Trackable identifiers of the tests lie far beyond what the process counter issues to pieces, as
// the tracker's identifiers come from the same counter and never meet a fresh one.
constexpr std::uint64_t far = std::uint64_t{1} << 40;
using ClusterSplitter = pellin::modules::ObjectSplitter<ClusterMap, Types::Cluster, WorldPoint>;

// Two compact blobs 1.6 m apart: a spread between the default minimum and maximum deviations.
std::vector<WorldPoint> twoBlobs(std::size_t perBlob = 20) {
    // Each half has its mean 0.8 m from the common mean, so the deviation along x is at least
    // about 0.8 m.
    return joined(blob(0, 0, perBlob, 0.03f), blob(1.6f, 0, perBlob, 0.03f));
}

// Keeps a copy of everything the splitter emits, in order of emission. The callbacks hold `this`,
// so a recorder must stay at its address and outlive the last slot call; a copy of it would
// receive nothing.
template <class Splitter>
struct Outputs {
    std::vector<typename Splitter::Pieces> pieces;
    std::vector<typename Splitter::FrameMap> maps;

    explicit Outputs(Splitter& splitter) {
        splitter.connectSplitAndMergedClusters([this](typename Splitter::Pieces p) { pieces.push_back(p); });
        splitter.connectObjects([this](typename Splitter::FrameMap m) { maps.push_back(m); });
    }
};

// Reads a splitter section (keys given as path=value) inside a pipeline section.
template <class Splitter>
void configure(Splitter& splitter, const boost::property_tree::ptree& section, const char* sensor = "multi") {
    boost::property_tree::ptree tree;
    tree.put_child("Pipeline.Splitter", section);
    SettingsManager settings = settingsOf(tree);
    // Each path manager moves the cursor of the settings one level down while it lives. "Splitter"
    // is found only below "Pipeline", so this order matters, and both must still be alive when
    // loadSettings reads its keys relative to the cursor.
    utils::SettingsPathManager pipeline(settings, "Pipeline", -1);
    utils::SettingsPathManager own(settings, "Splitter", -1);
    splitter.loadSettings(settings, ytl::SensorID(sensor));
}

// A sorted set makes the comparison independent of the order in which the map is iterated.
std::set<std::uint64_t> keysOf(const TrackMap& map) {
    std::set<std::uint64_t> keys;
    for (const auto& row : map) {
        keys.insert(row.first);
    }
    return keys;
}

// One splitter receives a frame from each of the sensors in turn. `split` is indexed like
// `sensors`, so both need the same length; `engineKept` is what canSplit reports after the last
// frame.
struct GateCase {
    const char* name;
    bool onlyMulti;
    std::vector<const char*> sensors;
    std::vector<bool> split;  // per frame
    bool engineKept;
};

class SplitterGateTest : public ::testing::TestWithParam<GateCase> {};

// The splitter is shared by all frames of a case, which is what makes a lasting refusal visible:
// after "mult" has been refused, the following "multi" frame stays unsplit too, although it would
// be split by a new splitter.
TEST_P(SplitterGateTest, OnlyMultiFramesAreSplitAndARefusalIsFinal) {
    const GateCase& c = GetParam();
    TrackSplitter splitter;
    boost::property_tree::ptree section;
    section.put("onlySplitMultLidar", c.onlyMulti);
    configure(splitter, section);
    Outputs<TrackSplitter> out(splitter);
    for (const char* sensor : c.sensors) {
        TrackMap map = trackMap(sensor);
        map.insert(TrackableID(far + 5), trackRow(twoBlobs()));
        splitter.slot(map);
    }
    // Stops here if a frame was not emitted, since the loop indexes the maps by frame. A refused
    // frame counts as well: it is passed on with its object whole.
    ASSERT_EQ(out.maps.size(), c.sensors.size());
    for (std::size_t i = 0; i < c.sensors.size(); ++i) {
        EXPECT_EQ(out.maps[i].size(), c.split[i] ? 2u : 1u) << "frame " << i << " of " << c.sensors[i];
        EXPECT_EQ(static_cast<const ytl::SensorID&>(out.maps[i]), c.sensors[i]);
    }
    EXPECT_EQ(splitter.canSplit(), c.engineKept);
}

// The sensor name has to match "multi" exactly: a missing letter, a trailing blank or a capital
// each lead to a refusal. With the restriction off, frames of "front" and "rear" are split and the
// engine stays.
INSTANTIATE_TEST_SUITE_P(
    Sensors, SplitterGateTest,
    ::testing::Values(GateCase{"multi", true, {"multi", "multi"}, {true, true}, true},
                      GateCase{"one_character_fewer", true, {"mult", "multi"}, {false, false}, false},
                      GateCase{"one_character_more", true, {"multi ", "multi"}, {false, false}, false},
                      GateCase{"letter_case", true, {"Multi"}, {false}, false},
                      GateCase{"every_sensor_when_clear", false, {"front", "rear"}, {true, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty frame still has to reach the receiver of the maps, whereas the pieces signal must not
// fire. It also must not count as a refusal, so canSplit stays true.
TEST(ObjectSplitterTest, AnEmptyMapPassesSilentlyAndKeepsTheEngine) {
    TrackSplitter splitter;
    Outputs<TrackSplitter> out(splitter);
    TraceCapture trace;
    splitter.slot(trackMap("multi"));
    ASSERT_EQ(out.maps.size(), 1u);
    EXPECT_TRUE(out.maps[0].empty());
    EXPECT_TRUE(out.pieces.empty());
    EXPECT_FALSE(trace.contains("Inside splitter"));
    EXPECT_TRUE(splitter.canSplit());
}

// `keys` are settings laid over the section of the test. `id` is an offset to `far`, except for 0,
// which is used as it stands.
struct CandidateCase {
    const char* name;
    std::vector<std::pair<const char*, std::string>> keys;
    std::uint64_t id;
    std::vector<WorldPoint> points;
    Classification classification;
    bool split;
};

class SplitterCandidateTest : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(SplitterCandidateTest, OnlyCandidatesAreCut) {
    const CandidateCase& c = GetParam();
    TrackSplitter splitter;
    boost::property_tree::ptree section;
    // Lowered so that the six-point cases depend on the splitter's own minNumPoints alone; with
    // the default, an object of nine points already stays in one piece. The keys of the case are
    // put afterwards and could override it.
    section.put("KMeans.minNumPoints", 2);
    for (const auto& key : c.keys) {
        section.put(key.first, key.second);
    }
    configure(splitter, section);
    Outputs<TrackSplitter> out(splitter);
    TrackMap map = trackMap("multi");
    // Identifier zero is itself under test and must not be shifted.
    map.insert(TrackableID(c.id == 0 ? 0 : far + c.id), trackRow(c.points, c.classification));
    splitter.slot(map);
    ASSERT_EQ(out.maps.size(), 1u);
    EXPECT_EQ(out.maps[0].size(), c.split ? 2u : 1u);
    EXPECT_EQ(out.pieces.size(), c.split ? 1u : 0u) << "the split-objects signal only when something was split";
}

std::vector<WorldPoint> sixPoints() { return joined(blob(0, 0, 3, 0.03f), blob(1.6f, 0, 3, 0.03f)); }
// Adds one point that cannot be used, so the size of the cloud and the number of usable points
// differ by one.
std::vector<WorldPoint> withNaN(std::vector<WorldPoint> points) {
    points.emplace_back(nan(), 0.0f, 0.0f);
    return points;
}

// sixPoints with the NaN point has seven entries but six usable ones: a minimum of 6 lets it be
// split and 7 does not, so the NaN is not counted. A minimum of -1 does not mean "no limit"; it
// keeps even forty points whole. Blobs 4 m apart have a deviation of about 2 m, above the maximum,
// and a single blob stays below the minimum. With onlySplitPersonClass the same two blobs are cut
// as a person and left alone as a vehicle.
INSTANTIATE_TEST_SUITE_P(
    Objects, SplitterCandidateTest,
    ::testing::Values(
        CandidateCase{"two_blobs", {}, 5, twoBlobs(), Classification::unknown, true},
        CandidateCase{"identifier_zero", {}, 0, twoBlobs(), Classification::unknown, false},
        CandidateCase{
            "exactly_min_points", {{"minNumPoints", "6"}}, 5, withNaN(sixPoints()), Classification::unknown, true},
        CandidateCase{
            "one_point_fewer", {{"minNumPoints", "7"}}, 5, withNaN(sixPoints()), Classification::unknown, false},
        CandidateCase{"negative_min_points", {{"minNumPoints", "-1"}}, 5, twoBlobs(), Classification::unknown, false},
        CandidateCase{"spread_above_maximum",
                      {},
                      5,
                      joined(blob(0, 0, 20, 0.03f), blob(4, 0, 20, 0.03f)),
                      Classification::unknown,
                      false},
        CandidateCase{"spread_below_minimum", {}, 5, blob(0, 0, 40, 0.03f), Classification::unknown, false},
        CandidateCase{"person_class_only_person",
                      {{"onlySplitPersonClass", "true"}},
                      5,
                      twoBlobs(),
                      Classification::person,
                      true},
        CandidateCase{"person_class_only_vehicle",
                      {{"onlySplitPersonClass", "true"}},
                      5,
                      twoBlobs(),
                      Classification::vehicle,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one cut object through both outputs, with default settings. The map's stamp of 900 and
// the untouched neighbour make it visible what a piece takes from the frame and what passes
// through unchanged.
TEST(ObjectSplitterTest, ATwoBlobTrackableIsCutInTwoFreshPieces) {
    TrackSplitter splitter;
    Outputs<TrackSplitter> out(splitter);
    TrackMap map = trackMap("multi", 900);
    map.insert(TrackableID(far + 3), trackRow({{50, 50, 0}}));  // no candidate: one point
    map.insert(TrackableID(far + 5), trackRow(twoBlobs()));
    splitter.slot(map);
    ASSERT_EQ(out.pieces.size(), 1u);
    ASSERT_EQ(out.pieces[0].size(), 2u);
    std::set<std::uint64_t> pieceIds;
    std::size_t points = 0;
    for (const auto& piece : out.pieces[0]) {
        pieceIds.insert(piece.first);
        const TrackRow& row = piece.second;
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row).value, 900u) << "the map's stamp, not the row's";
        EXPECT_EQ(static_cast<const pellin::MeasCount&>(row).measuredCount, 7u);
        const core::State& state = static_cast<const modules::MeasuredState&>(row);
        EXPECT_FALSE(state.velocity) << "nothing of the old motion reaches a piece";
        ASSERT_TRUE(state.position);
        // A piece gets the default position variance, the same 0.04 that the association settings
        // report for X when nothing has been loaded for it.
        EXPECT_FLOAT_EQ(state.position->covariance(0, 0), 0.04f);
        EXPECT_FLOAT_EQ(state.position->covariance(2, 2), 0.04f);
        ASSERT_TRUE(state.heading);
        EXPECT_FLOAT_EQ(state.heading->covariance, 0.0685f);
        EXPECT_EQ(static_cast<const ytl::SensorID&>(static_cast<const modules::MeasuredState&>(row)), "multi");
        std::size_t const n = static_cast<const TrackPoints&>(row).size();
        EXPECT_EQ(n, 20u);
        points += n;
    }
    // Together with the 20 points in each piece, this shows that none of the 40 points is lost or
    // used twice.
    EXPECT_EQ(points, 40u);
    EXPECT_EQ(pieceIds.count(far + 5), 1u) << "one piece keeps the trackable's identifier";
    ASSERT_EQ(out.maps.size(), 1u);
    // The identifiers of the pieces already include far + 5, so only the uncut trackable has to be
    // added: three keys in all.
    std::set<std::uint64_t> expected = pieceIds;
    expected.insert(far + 3);
    EXPECT_EQ(keysOf(out.maps[0]), expected);
}

// The higher identifier is inserted first, so insertion order alone would not give the expected
// result.
TEST(ObjectSplitterTest, PiecesOfTheLowerIdentifierComeFirst) {
    TrackSplitter splitter;
    Outputs<TrackSplitter> out(splitter);
    TrackMap map = trackMap("multi");
    map.insert(TrackableID(far + 20), trackRow(twoBlobs()));
    map.insert(TrackableID(far + 10), trackRow(twoBlobs()));
    splitter.slot(map);
    ASSERT_EQ(out.pieces.size(), 1u);
    ASSERT_EQ(out.pieces[0].size(), 4u);
    std::vector<std::uint64_t> ids;
    for (const auto& piece : out.pieces[0]) {
        ids.push_back(piece.first);
    }
    // Only one of the two pieces of an object carries its identifier and the other has a fresh
    // one. Their order within the pair is left open, hence the check of both places.
    EXPECT_TRUE(ids[0] == far + 10 || ids[1] == far + 10) << "the pieces of 10 lead";
    EXPECT_TRUE(ids[2] == far + 20 || ids[3] == far + 20);
    EXPECT_EQ(out.maps[0].size(), 4u);
}

// With parallelism limited to one, the calling thread has to do the nested work itself, and a
// split that waited for another worker would never finish. The limit lasts as long as `one` lives,
// so it has to be set before the slot is called.
TEST(ObjectSplitterTest, OneSchedulerThreadSplitsAsWell) {
    tbb::global_control const one(tbb::global_control::max_allowed_parallelism, 1);
    ScopedLogCapture log;
    TrackSplitter splitter;
    Outputs<TrackSplitter> out(splitter);
    TrackMap map = trackMap("multi");
    map.insert(TrackableID(far + 5), trackRow(twoBlobs(700)));  // large enough for the pool-based search
    map.insert(TrackableID(far + 6), trackRow(twoBlobs()));
    splitter.slot(map);
    ASSERT_EQ(out.maps.size(), 1u);
    EXPECT_EQ(out.maps[0].size(), 4u);
    // A job that fails leaves its object whole and logs this text, so its absence tells that both
    // objects went through the search without an error.
    EXPECT_FALSE(log.contains("failed, left unsplit"));
}

// The frame holds one object that makes its job fail and one good object, to show that the failure
// stays with the first: it is logged, the object keeps its identifier and its points stay
// together, while the other is cut as usual.
TEST(ObjectSplitterTest, AFailingJobLeavesItsObjectUnsplitAndTheFrameIsEmitted) {
    TrackSplitter splitter;
    Outputs<TrackSplitter> out(splitter);
    ScopedLogCapture log;
    TrackMap map = trackMap("multi");
    TrackRow broken = trackRow(twoBlobs());
    static_cast<TrackPoints&>(broken).getMutableSlice<Types::Intensity>();
    // Builds points whose position columns are filled while the intensity column is empty, a
    // mismatch that makes the cut fail.
    TrackPoints shortColumns(static_cast<const TrackPoints&>(broken).getSlice<WorldPoint>(),
                             static_cast<const TrackPoints&>(broken).getSlice<Types::SensorPoint>(),
                             ytl::Slice<Types::Intensity>());
    // Assigns only the points part of the row; its state and classification stay as trackRow made
    // them.
    static_cast<TrackPoints&>(broken) = shortColumns;
    map.insert(TrackableID(far + 8), broken);
    map.insert(TrackableID(far + 9), trackRow(twoBlobs()));
    splitter.slot(map);
    ASSERT_EQ(out.maps.size(), 1u);
    EXPECT_EQ(out.maps[0].size(), 3u) << "8 unsplit, 9 in two pieces";
    EXPECT_EQ(keysOf(out.maps[0]).count(far + 8), 1u);
    EXPECT_TRUE(
        log.containsAll({"[error]", "Splitting Trackable " + std::to_string(far + 8) + " failed, left unsplit"}));
    // The pieces signal still fires, with the two pieces of trackable 9 alone.
    ASSERT_EQ(out.pieces.size(), 1u);
    EXPECT_EQ(out.pieces[0].size(), 2u);
}

// Calls the slicing directly to tell two results apart that both mean "not split". An object
// without usable points yields no pieces, while one that is too small yields itself as its only
// piece; both return the object's identifier.
TEST(ObjectSplitterTest, SlicingUnusableOrSmallObjects) {
    TrackSplitter splitter;
    modules::MapHeader const meta(ytl::TimeStamp(1), ytl::SensorID("multi"));
    // Each of the two points has one NaN coordinate, which is enough to make it unusable.
    TrackSplitter::SliceResult const none =
        splitter.sliceSegments({TrackableID(far + 4), trackRow({{nan(), 0, 0}, {0, nan(), 0}})}, meta);
    EXPECT_EQ(none.first, TrackableID(far + 4));
    EXPECT_TRUE(none.second.empty());
    TrackSplitter::SliceResult const small =
        splitter.sliceSegments({TrackableID(far + 6), trackRow(blob(0, 0, 9))}, meta);
    ASSERT_EQ(small.second.size(), 1u) << "below the k-means minimum the object stays one piece";
    EXPECT_EQ(small.second[0].first, TrackableID(far + 6));
}

// Clusters are cut differently from trackables: a piece selects members of a cloud it shares
// instead of owning its points. It therefore keeps the header of the cluster, stamp and sequence
// included, and its box state gets no default variance.
TEST(ObjectSplitterTest, AClusterIsCutIntoPiecesThatShareItsCloud) {
    ClusterSplitter splitter;
    Outputs<ClusterSplitter> out(splitter);
    std::vector<WorldPoint> points = twoBlobs();
    points.emplace_back(nan(), 0.0f, 0.0f);
    // Identifiers from the process counter, as the clusterers issue them: fresh piece identifiers never meet them.
    ClusterMap map = clusterMap({{ytl::ClusterID::next(), points}, {ytl::ClusterID::next(), {{9, 9, 0}}}});
    ASSERT_EQ(map.size(), 2u);
    splitter.slot(map);
    ASSERT_EQ(out.pieces.size(), 1u);
    // The serial search may cut a blob once more when both re-seeds land in it; no piece spans both.
    ASSERT_GE(out.pieces[0].size(), 2u);
    // The number of pieces is not fixed here, so the points are checked by their sum over the
    // pieces.
    std::size_t members = 0;
    for (const auto& piece : out.pieces[0]) {
        const Types::Cluster& cluster = static_cast<const Types::Cluster&>(piece.second);
        EXPECT_EQ(cluster.getId(), piece.first);
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(cluster.getHeader()).value, 40u) << "the cluster's own stamp";
        EXPECT_EQ(static_cast<const ytl::Sequence&>(cluster.getHeader()).value, 3u);
        // The clusters of the map share one cloud: 41 points of the first, with its NaN, and 1 of
        // the second make 42. A piece sees all of them in the columns, while its size counts its
        // members only.
        EXPECT_EQ(cluster.getSlice<WorldPoint>().size(), 42u) << "the cloud's columns, shared";
        const core::State& state = static_cast<const modules::MeasuredState&>(piece.second);
        ASSERT_TRUE(state.position);
        EXPECT_FLOAT_EQ(state.position->covariance(0, 0), 0.0f) << "cluster pieces keep the box state as it is";
        members += cluster.size();
        std::set<bool> sides;
        for (const auto& member : cluster) {
            // 0.8 lies halfway between the blobs at 0 and 1.6, so a piece whose members all give
            // the same answer belongs to one blob.
            sides.insert(static_cast<const WorldPoint&>(member).x > 0.8f);
        }
        EXPECT_EQ(sides.size(), 1u) << "piece " << piece.first << " spans both blobs";
    }
    EXPECT_EQ(members, 40u) << "every member but the NaN point";
    // The extra entry is the single-point cluster, which passes unsplit.
    EXPECT_EQ(out.maps[0].size(), out.pieces[0].size() + 1);
}

// Checks the rule by which one piece inherits the object's identifier, here 7, on plain tables of
// label and point count.
TEST(PieceIdentifiersTest, TheLargestPieceTakesTheObjectIdentifierWhenNoneHasIt) {
    struct Case {
        const char* name;
        std::map<int, std::size_t> table;  // label -> points
        std::map<int, std::size_t> expected;
    };
    // In the first case label 12 has the most points and becomes 7. With 4 points each, the lower
    // label 11 is renamed. If a piece is already called 7, nothing changes, even though 12 is
    // larger, and a lone piece keeps its label 12.
    for (const Case& c : {Case{"largest_takes_it", {{11, 3}, {12, 5}}, {{7, 5}, {11, 3}}},
                          Case{"tie_lowest_label", {{12, 4}, {11, 4}}, {{7, 4}, {12, 4}}},
                          Case{"already_present", {{7, 1}, {12, 5}}, {{7, 1}, {12, 5}}},
                          Case{"single_piece_untouched", {{12, 5}}, {{12, 5}}}}) {
        // The function edits the table in place, so each case works on a copy. The lambda tells it
        // the size of a piece, which here is the stored value itself.
        std::map<int, std::size_t> table = c.table;
        pellin::modules::keepObjectIdentifier(table, 7, [](std::size_t n) { return n; });
        EXPECT_EQ(table, c.expected) << c.name;
    }
}

// Loads the splitter's settings beside different classifier sections, then the association
// settings on their own.
TEST(ObjectSplitterTest, SettingsAndClassifierSections) {
    struct Case {
        const char* name;
        bool classifier;
        bool trackableClassifier;
        const char* multiName;
        const char* sensor;
        bool warned;
    };
    // The warning needs three things together: the old Classifier section is present,
    // TrackableClassifier is absent, and the sensor has the name given to the multi-lidar
    // pipeline. The second and third case each take away one of them.
    for (const Case& c : {Case{"deprecated_for_multi", true, false, "multi", "multi", true},
                          Case{"other_sensor", true, false, "multi", "front", false},
                          Case{"both_sections", true, true, "multi", "multi", false}}) {
        boost::property_tree::ptree tree;
        tree.put("MultiLidarPipeline.name", c.multiName);
        if (c.classifier) {
            tree.put("TrackerPipeline.Classifier.useSubVehicleClassification", false);
        }
        if (c.trackableClassifier) {
            tree.put("TrackerPipeline.TrackableClassifier.useSubVehicleClassification", false);
        }
        tree.put("Owner.Splitter.threshStandardDeviation", 0.3f);
        tree.put("Owner.Splitter.enable", true);
        SettingsManager settings = settingsOf(tree);
        ScopedLogCapture log;
        TrackSplitter splitter;
        {
            // The path managers end with this block. The check inside it has to run while they
            // live, since the bare key can be found only from the splitter's own section.
            utils::SettingsPathManager owner(settings, "Owner", -1);
            utils::SettingsPathManager own(settings, "Splitter", -1);
            splitter.loadSettings(settings, ytl::SensorID(c.sensor));
            EXPECT_TRUE(settings.exists("threshStandardDeviation")) << "the caller's cursor stays";
        }
        EXPECT_EQ(log.contains("Classifier section in settings file is deprecated"), c.warned) << c.name;
        EXPECT_FLOAT_EQ(splitter.settings().threshStandardDeviation, 0.3f);
        EXPECT_TRUE(splitter.settings().enable);
    }
    // The association keys sit at the root here, so no path manager is needed. Only Y is given,
    // which lets X show that a missing key keeps its default.
    boost::property_tree::ptree association;
    association.put("defaultMeasurementVariancePosY", 0.5f);
    SettingsManager settings = settingsOf(association);
    TrackSplitter splitter;
    splitter.loadAssociationSettings(settings);
    EXPECT_FLOAT_EQ(splitter.associationSettings().defaultMeasurementVariancePosY, 0.5f);
    EXPECT_FLOAT_EQ(splitter.associationSettings().defaultMeasurementVariancePosX, 0.04f);
}

}  // namespace
}  // namespace segmentation_test
}  // namespace varnello
