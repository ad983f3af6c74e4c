/*
 * Tests the rules that name the class of a cluster or of a tracked object, and the two modules
 * that apply them to whole maps. The helpers build states and settings trees; tables of cases then
 * run ClassifierRules on a fresh object per case. Separate tests write model files, watch the log
 * and check how settings are read. The last two send maps through the slots and look at the
 * signals that come out. The model tests write below the program directory, so that place must be
 * writable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/Classifier.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using pellin::Classification;
using pellin::modules::ClassifierRules;
using pellin::modules::ObjectPoint;
using Classifier = pellin::modules::ClusterClassifier<frames::World>;

// Builds a box standing on the ground, with its centre at half its height. The heading is 0, so
// length runs along x and width along y. Without dimensions that member is left unset, which is
// how the rules are given an object of unknown size.
core::State makeState(float x, float y, float length, float width, float height, bool withDimensions = true) {
    core::State state;
    Gaussian<float, 3> position;
    position.mean << x, y, height / 2;
    position.covariance.setZero();
    state.position = position;
    state.heading = Gaussian<float, 1>{0.0f, 0.0f};
    if (withDimensions) {
        state.dimensions = core::Dimensions<float, frames::Trackable>(length, width, height);
    }
    return state;
}

// Sets a velocity along x, the heading used by makeState. The state is taken by value, so calls
// can be nested inside a table entry.
core::State withVelocity(core::State state, float vx) {
    Gaussian<float, 3> velocity;
    velocity.mean << vx, 0, 0;
    velocity.covariance.setZero();
    state.velocity = velocity;
    return state;
}

// Stands in where a case has no returns to offer; the number of points is passed separately.
const ClassifierRules::PointSource NO_POINTS = [] { return std::vector<ObjectPoint>(); };

void configure(ClassifierRules& classifier, const boost::property_tree::ptree& tree, bool verbose = false) {
    SettingsManager settings = settingsOf(tree);
    classifier.loadSettings(settings, verbose);
}

// Fixes the three switches that most cases depend on. The default method "logic" uses size
// windows, so those cases need no model file.
boost::property_tree::ptree baseSettings(bool heuristics, bool subClasses, const char* method = "logic") {
    boost::property_tree::ptree tree;
    tree.put("usePointBasedHeuristics", heuristics);
    tree.put("useSubVehicleClassification", subClasses);
    tree.put("subVehicleClassifier", method);
    return tree;
}

// One cluster with its settings and expected class. The sensor name matters as well: it selects
// between the density windows for single and for multi-LiDAR data.
struct ClusterCase {
    const char* name;
    boost::property_tree::ptree settings;
    core::State state;
    std::size_t points;
    const char* sensor;
    Classification expected;
};

// Works on a copy and returns it, so several settings can be added by nesting calls.
boost::property_tree::ptree with(boost::property_tree::ptree tree, const char* key, const char* value) {
    tree.put(key, value);
    return tree;
}

class ClusterRulesTest : public ::testing::TestWithParam<ClusterCase> {};

// The names are compared instead of the objects, so that a failed case prints the two classes.
TEST_P(ClusterRulesTest, ClassifiesByRules) {
    const ClusterCase& c = GetParam();
    ClassifierRules classifier;
    configure(classifier, c.settings);
    EXPECT_EQ(classifier.classifyCluster(c.state, c.points, NO_POINTS, c.sensor).name(), c.expected.name());
}

// Several cases sit on either side of a limit. A box at y = 4.5 is inside the area of interest and
// one at 4.6 is clutter; 4 points are too few where 5 are required. Density is points per area: on
// 0.5 m by 0.5 m, 25 points give 100 per square metre, while 19 give 76, below the window that
// starts at 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterRulesTest,
    ::testing::Values(ClusterCase{"noDimensions", baseSettings(false, false), makeState(5, 0, 4, 2, 1.5f, false), 10,
                                  "l", Classification::unknown},
                      ClusterCase{"vehicle", baseSettings(false, false), makeState(5, 0, 4, 2, 1.5f), 10, "l",
                                  Classification::vehicle},
                      ClusterCase{"passenger", baseSettings(false, true), makeState(5, 0, 4.5f, 1.8f, 1.5f), 10, "l",
                                  Classification::passengerVehicle},
                      ClusterCase{"twoWheeler", baseSettings(false, true), makeState(5, 0, 1.8f, 0.6f, 1.2f), 10, "l",
                                  Classification::twoWheelerVehicle},
                      ClusterCase{"commercial", baseSettings(false, true), makeState(5, 0, 12, 2.5f, 3.5f), 10, "l",
                                  Classification::commercialVehicle},
                      ClusterCase{"train", baseSettings(false, true), makeState(5, 0, 20, 3, 4), 10, "l",
                                  Classification::trainVehicle},
                      ClusterCase{"person", baseSettings(false, false), makeState(5, 0, 0.5f, 0.5f, 1.7f), 10, "l",
                                  Classification::person},
                      ClusterCase{"flatIsNoPerson", baseSettings(false, false), makeState(5, 0, 0.5f, 0.5f, 0), 10, "l",
                                  Classification::unknown},
                      ClusterCase{"wall", with(baseSettings(false, false), "WallDetection.enabled", "true"),
                                  makeState(5, 0, 0.9f, 0.1f, 0), 10, "l", Classification::wall},
                      ClusterCase{"areaOfInterest",
                                  with(baseSettings(false, false), "AOIBasedClutterDetection.enabled", "true"),
                                  makeState(5, 4.6f, 4, 2, 1.5f), 10, "l", Classification::clutter},
                      ClusterCase{"insideAreaOfInterest",
                                  with(baseSettings(false, false), "AOIBasedClutterDetection.enabled", "true"),
                                  makeState(5, 4.5f, 4, 2, 1.5f), 10, "l", Classification::vehicle},
                      ClusterCase{"tooFewPoints",
                                  with(with(baseSettings(false, false), "PointBasedClutterDetection.enabled", "true"),
                                       "minNumObjectPoints", "5"),
                                  makeState(5, 0, 4, 2, 1.5f), 4, "l", Classification::clutter},
                      // Single data with density windows: the height rule of persons is off for the object,
                      // although the settings ask for 1 m.
                      ClusterCase{"singleIgnoresHeight", with(baseSettings(true, false), "minPersonHeight", "1.0"),
                                  makeState(10, 0, 0.5f, 0.5f, 0.5f), 25, "l", Classification::person},
                      ClusterCase{"multiKeepsHeight", with(baseSettings(true, false), "minPersonHeight", "1.0"),
                                  makeState(10, 0, 0.5f, 0.5f, 0.5f), 60, "multi", Classification::unknown},
                      ClusterCase{"multiTallPerson", with(baseSettings(true, false), "minPersonHeight", "1.0"),
                                  makeState(10, 0, 0.5f, 0.5f, 1.2f), 60, "multi", Classification::person},
                      // Too few points per area for the single person window (80 per square metre).
                      ClusterCase{"sparsePerson", baseSettings(true, false), makeState(10, 0, 0.5f, 0.5f, 1.2f), 19,
                                  "l", Classification::unknown},
                      // Range below 0.1 m counts as 0.1 m: 2 points give 20 per metre, above the person window.
                      ClusterCase{"nearRange", baseSettings(true, false), makeState(0.05f, 0, 0.1f, 0.1f, 0), 2, "l",
                                  Classification::unknown}),
    [](const ::testing::TestParamInfo<ClusterCase>& info) { return std::string(info.param.name); });

TEST(ClassifierTest, ConfiguredPersonHeightIsKept) {
    // A single-LiDAR object ignores the height rule for itself only: the multi-LiDAR object
    // classified after it by the same classifier is still held to the configured 1 m.
    ClassifierRules classifier;
    // The order of the two calls matters: the single-LiDAR object has to come first, as it is the
    // one that could leave a changed height rule behind.
    configure(classifier, with(baseSettings(true, false), "minPersonHeight", "1.0"));
    EXPECT_EQ(classifier.classifyCluster(makeState(10, 0, 0.5f, 0.5f, 0.5f), 25, NO_POINTS, "l"),
              Classification::person);
    EXPECT_EQ(classifier.classifyCluster(makeState(10, 0, 0.5f, 0.5f, 0.5f), 60, NO_POINTS, "multi"),
              Classification::unknown);
    // The stored setting is read as well, since the rule could be right for the second object
    // while the setting had changed.
    EXPECT_FLOAT_EQ(classifier.getSettings().minPersonHeight, 1.0f);
}

// One tracked object: the class it has so far, the number of its measurements and the class
// expected after the rules.
struct TrackableCase {
    const char* name;
    boost::property_tree::ptree settings;
    core::State state;
    Classification current;
    std::uint64_t measurements;
    Classification expected;
};

class TrackableRulesTest : public ::testing::TestWithParam<TrackableCase> {};

// Every case passes 10 points, no returns and a single sensor, so the outcome depends on state,
// current class and measurement count.
TEST_P(TrackableRulesTest, ClassifiesByRules) {
    const TrackableCase& c = GetParam();
    ClassifierRules classifier;
    configure(classifier, c.settings);
    EXPECT_EQ(
        classifier.classifyTrackable(c.state, c.current, pellin::MeasCount(c.measurements), 10, NO_POINTS, "l").name(),
        c.expected.name());
}

// With 2 measurements the current class is kept, but an object outside the area of interest still
// becomes clutter. A missing velocity also keeps the class. An object once classed as any vehicle
// stays a vehicle even when small and standing, though it loses its sub-class. A vehicle-sized box
// at 10 m/s becomes a vehicle, while at 1 m/s it stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackableRulesTest,
    ::testing::Values(
        TrackableCase{"fewMeasurementsKeepClass", baseSettings(false, false),
                      withVelocity(makeState(5, 0, 4, 2, 1.5f), 5), Classification::person, 2, Classification::person},
        TrackableCase{"fewMeasurementsStillClutter",
                      with(baseSettings(false, false), "AOIBasedClutterDetection.enabled", "true"),
                      withVelocity(makeState(5, 9, 4, 2, 1.5f), 5), Classification::person, 2, Classification::clutter},
        TrackableCase{"noVelocityKeepsClass", baseSettings(false, false), makeState(5, 0, 4, 2, 1.5f),
                      Classification::unknown, 5, Classification::unknown},
        TrackableCase{"onceAVehicle", baseSettings(false, false), withVelocity(makeState(5, 0, 0.5f, 0.5f, 1), 0),
                      Classification::passengerVehicle, 5, Classification::vehicle},
        TrackableCase{"onceAVehicleSubClass", baseSettings(false, true),
                      withVelocity(makeState(5, 0, 0.5f, 0.5f, 1), 0), Classification::passengerVehicle, 5,
                      Classification::vehicle},
        TrackableCase{"slowPerson", baseSettings(false, false), withVelocity(makeState(5, 0, 0.6f, 0.6f, 1.7f), 1.2f),
                      Classification::unknown, 5, Classification::person},
        TrackableCase{"fastVehicle", baseSettings(false, false), withVelocity(makeState(5, 0, 4, 2, 1.5f), 10),
                      Classification::unknown, 5, Classification::vehicle},
        TrackableCase{"slowVehicleSizedKeepsClass", baseSettings(false, false),
                      withVelocity(makeState(5, 0, 4, 2, 1.5f), 1), Classification::unknown, 5,
                      Classification::unknown}),
    [](const ::testing::TestParamInfo<TrackableCase>& info) { return std::string(info.param.name); });

// A trackable classed a person keeps a box no larger than a person, so its returns tell whether it
// has grown: a vehicle first seen far off as a few returns must not stay a person for good.
struct ReturnsCase {
    const char* name;
    Classification current;
    float speed;
    float length, width;  // of the returns, along and across the heading
    Classification expected;
};

class PersonReturnsTest : public ::testing::TestWithParam<ReturnsCase> {};

// Gives the rules a small tracked box together with returns of another extent, so the outcome
// shows which of the two was used.
TEST_P(PersonReturnsTest, DecideAtVehicleSpeed) {
    const ReturnsCase& c = GetParam();
    ClassifierRules classifier;
    configure(classifier, baseSettings(false, false));
    std::vector<ObjectPoint> returns;
    // Lays the returns out as an L: 11 along the length and 11 across the width at the far end.
    // For a 4.2 m by 1.6 m object they reach from x = 10 to 14.2 and from y = 5 to 6.6. A length
    // of 0 leaves a line across the heading, as for a vehicle seen from behind.
    for (int i = 0; i <= 10; ++i) {
        const float f = static_cast<float>(i) / 10.0f;
        returns.push_back(ObjectPoint{10.0f + f * c.length, 5.0f, 0.5f});
        returns.push_back(ObjectPoint{10.0f + c.length, 5.0f + f * c.width, 0.5f});
    }
    int gathered = 0;
    // The source counts its calls so that the test can tell how often the returns were gathered.
    const ClassifierRules::PointSource points = [&returns, &gathered] {
        ++gathered;
        return returns;
    };
    // The tracked box as the dimension updater keeps a person's: 0.75 m at most.
    const core::State state = withVelocity(makeState(10, 5, 0.75f, 0.75f, 1.5f), c.speed);
    EXPECT_EQ(classifier.classifyTrackable(state, c.current, pellin::MeasCount(5), returns.size(), points, "l").name(),
              c.expected.name());
    // Zero is allowed because not every rule needs the returns, but one classification must not
    // gather them twice.
    EXPECT_LE(gathered, 1);
}

// The first and the last case have the same speed and returns and differ in the current class: the
// person becomes a vehicle, and the unknown one stays unknown. The rear view shows that a width of
// 1.6 m is enough without any length.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonReturnsTest,
    ::testing::Values(
        ReturnsCase{"aVehicleFirstSeenAsAPerson", Classification::person, 5.0f, 4.2f, 1.6f, Classification::vehicle},
        ReturnsCase{"aVehicleSeenFromItsRear", Classification::person, 5.0f, 0.0f, 1.6f, Classification::vehicle},
        ReturnsCase{"aRunnerStaysAPerson", Classification::person, 4.0f, 0.5f, 0.4f, Classification::person},
        // Below "minVehicleSpeed" a wide person is people walking side by side, not a vehicle.
        ReturnsCase{"aGroupWalkingStaysAPerson", Classification::person, 1.2f, 0.5f, 2.4f, Classification::person},
        ReturnsCase{"anUnknownIsJudgedByItsBox", Classification::unknown, 5.0f, 4.2f, 1.6f, Classification::unknown}),
    [](const ::testing::TestParamInfo<ReturnsCase>& info) { return std::string(info.param.name); });

// The test looks at how much the gaps between points and box outline vary, not at how large they
// are. Points at an even distance are therefore no clutter.
TEST(ClassifierTest, PointBasedClutterTest) {
    ClassifierRules classifier;
    const core::State box = makeState(0, 0, 2, 2, 1);
    // All points on the sides: every gap is 0.
    EXPECT_FALSE(classifier.pointBasedClutter(box, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0.5f, -1, 0}}));
    // Gaps 1 (centre), 0 and 0: deviation 0.471 stays below 0.5; adding a far point exceeds it.
    EXPECT_FALSE(classifier.pointBasedClutter(box, {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}}));
    // The new point lies 2 m outside the box. The gaps 1, 0, 0 and 2 have a mean of 0.75 and a
    // deviation of about 0.83, above the limit of 0.5.
    EXPECT_TRUE(classifier.pointBasedClutter(box, {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {3, 0, 0}}));
    // A box without extent: finite gaps, no division by zero.
    const core::State flat = makeState(0, 0, 0, 0, 1);
    EXPECT_FALSE(classifier.pointBasedClutter(flat, {{0, 0, 0}, {0, 0, 0}}));
    // The gaps are 0 and 2, which deviate by 1 from their mean. Two points on the spot, as above,
    // deviate by 0.
    EXPECT_TRUE(classifier.pointBasedClutter(flat, {{0, 0, 0}, {2, 0, 0}}));
}

// Writes a model file where the classifier looks for it.
std::string writeModel(const std::string& name, const std::string& content) {
    std::string path = ClassifierRules::programDirectory();
    // mkdir creates one level at a time, so the directories are made from the outside in. Its
    // result is ignored because a directory left by an earlier run is fine.
    for (const char* part : {"trained_weights", "vehicle_subclassification", "logistic_regression"}) {
        path += "/";
        path += part;
        ::mkdir(path.c_str(), 0755);
    }
    path += "/" + name + ".cpt";
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // classifier reads it. An older file of that name is overwritten.
    std::ofstream(path) << content;
    return path;
}

TEST(ClassifierTest, LogisticRegressionModel) {
    // Twelve numbers follow the blank line: nine that form an identity matrix and three zeros.
    // They are spread unevenly over the lines, so the reader must not depend on line breaks
    // between them.
    writeModel("identity", "trained weights\n\n1 0 0 0 1 0\n0 0 1\n0 0 0\n");
    boost::property_tree::ptree tree = baseSettings(false, true, "logistic_regression");
    tree.put("subVehicleClassifierCheckpoint", "identity");
    ClassifierRules classifier;
    configure(classifier, tree);
    // Stops the test if the model was not loaded, since the size windows would answer the cases
    // below instead.
    ASSERT_TRUE(classifier.hasSubVehicleModel());
    struct Case {
        float l, w, h;
        Classification expected;
    };
    // With identity weights and zero offsets the three scores are length, width and height
    // themselves. The greatest one wins: 4, 2, 1.5 gives the two-wheeler, 1, 3, 2 the passenger
    // vehicle and 1, 2, 3 the commercial one. In the tie 1, 3, 3 the earlier class is taken.
    for (const Case& c :
         {Case{4, 2, 1.5f, Classification::twoWheelerVehicle}, Case{1, 3, 2, Classification::passengerVehicle},
          Case{1, 2, 3, Classification::commercialVehicle}, Case{1, 3, 3, Classification::passengerVehicle}}) {
        EXPECT_EQ(classifier.classifySubVehicle(makeState(0, 0, c.l, c.w, c.h)).name(), c.expected.name());
    }
}

// Covers three ways a model can be unusable: no file, too few numbers (5 of 12), and twelve
// numbers without the blank line that must precede them.
TEST(ClassifierTest, UnusableModelFallsBackToSizeWindows) {
    writeModel("short", "header\n\n1 0 0 0 1\n");
    writeModel("noblank", "1 0 0 0 1 0 0 0 1 0 0 0\n");
    for (const char* checkpoint : {"missing", "short", "noblank"}) {
        // A capture per round makes sure that each checkpoint causes its own message.
        LogCapture log;
        boost::property_tree::ptree tree = baseSettings(false, true, "logistic_regression");
        tree.put("subVehicleClassifierCheckpoint", checkpoint);
        ClassifierRules classifier;
        configure(classifier, tree);
        EXPECT_FALSE(classifier.hasSubVehicleModel()) << checkpoint;
        // Both bad files begin their numbers with 1, so a 0 here shows that nothing of a half-read
        // model was kept.
        EXPECT_EQ(classifier.getSettings().subVehicleWeights[0][0], 0.0f) << checkpoint;
        EXPECT_TRUE(log.contains("size windows")) << checkpoint;
        // The answer must now come from the size windows, which take 4.5 m by 1.8 m by 1.5 m for a
        // passenger vehicle.
        EXPECT_EQ(classifier.classifySubVehicle(makeState(0, 0, 4.5f, 1.8f, 1.5f)).name(),
                  Classification::passengerVehicle.name())
            << checkpoint;
    }
    LogCapture log;
    boost::property_tree::ptree tree = baseSettings(false, true, "logistic_regression");
    tree.put("subVehicleClassifierCheckpoint", "missing");
    ClassifierRules classifier;
    configure(classifier, tree);
    // The message has to name both the checkpoint and the directory, so that a user can tell where
    // the file is expected.
    EXPECT_TRUE(log.contains("Unable to load logistic regression checkpoint for vehicle subclassification. Make sure "
                             "missing is present under " +
                             ClassifierRules::programDirectory()));
}

TEST(ClassifierTest, SettingsDefaultsAndMethodCheck) {
    {
        ClassifierRules classifier;
        // An empty tree leaves each setting at its default, which turns sub-classes on and selects
        // the model.
        configure(classifier, boost::property_tree::ptree());
        EXPECT_TRUE(classifier.getSettings().useSubVehicleClassification);
        EXPECT_EQ(classifier.getSettings().subVehicleClassifier, "logistic_regression");
    }
    // The method name is case sensitive, so "Logic" is invalid. The fallback happens either way;
    // the verbose flag decides only whether it is logged.
    for (bool verbose : {false, true}) {
        LogCapture log;
        ClassifierRules classifier;
        configure(classifier, baseSettings(true, true, "Logic"), verbose);
        EXPECT_EQ(classifier.getSettings().subVehicleClassifier, "logistic_regression");
        EXPECT_EQ(log.contains("Invalid subVehicleClassifier in settings. Using default value: logistic_regression"),
                  verbose);
    }
    {
        LogCapture log;
        boost::property_tree::ptree tree = baseSettings(true, false);
        // A train length of 0.5 is below the vehicle size. This is reported only while sub-classes
        // are in use, so the block here expects silence and the next one, with sub-classes on, the
        // message.
        tree.put("minTrainVehicleLength", 0.5f);
        ClassifierRules classifier;
        configure(classifier, tree);
        EXPECT_EQ(classifier.getSettings().subVehicleClassifier, "logic");
        EXPECT_FALSE(log.contains("minTrainVehicleLength is less than minVehicleSize"));
    }
    {
        LogCapture log;
        boost::property_tree::ptree tree = baseSettings(true, true);
        tree.put("minTrainVehicleLength", 0.5f);
        ClassifierRules classifier;
        configure(classifier, tree);
        EXPECT_TRUE(log.contains("minTrainVehicleLength is less than minVehicleSize"));
    }
}

// Checks the settings reader without a classifier loading a model. The checkpoint name it returns
// is empty unless sub-classes are on and the method ends up as the model.
TEST(ClassifierTest, TheReaderNamesTheCheckpointOnlyForTheModelMethod) {
    struct Case {
        const char* name;
        bool subClasses;
        const char* method;
        const char* checkpointKey;  // nullptr: not in the settings
        std::string checkpoint;
    };
    const Case cases[] = {
        {"model with its default checkpoint", true, "logistic_regression", nullptr, "300ac7e6"},
        {"model with a named checkpoint", true, "logistic_regression", "abc", "abc"},
        {"an unknown method falls back to the model", true, "Logic", nullptr, "300ac7e6"},
        {"size windows", true, "logic", "abc", ""},
        {"no sub-classes", false, "logistic_regression", "abc", ""},
    };
    // Needed for its logger only; its own settings play no part.
    ClassifierRules logs;
    for (const Case& c : cases) {
        boost::property_tree::ptree tree = baseSettings(true, c.subClasses, c.method);
        if (c.checkpointKey != nullptr) {
            tree.put("subVehicleClassifierCheckpoint", c.checkpointKey);
        }
        pellin::modules::ClassifierSettings current;
        // Differs from what a fresh settings object would be expected to hold, so the check below
        // can tell a kept value from a default.
        current.maxPersonSize = 1.25f;  // not in the settings: the current value stays
        const pellin::modules::ClassifierSettingsRead read =
            readClassifierSettings(settingsOf(tree), current, false, logs.getLogger());
        EXPECT_EQ(read.checkpoint, c.checkpoint) << c.name;
        EXPECT_EQ(read.settings.maxPersonSize, 1.25f) << c.name;
    }
}

TEST(ClassifierTest, MultiLidarNameComesFromTwoSectionsUp) {
    boost::property_tree::ptree root;
    // The pipeline with the name is a neighbour of ClusterPipeline inside Group. Seen from the
    // ClusterClassifier section it is found by going two sections up and then down again.
    root.put("Settings.Group.MultiLidarPipeline.name", "fused");
    root.put("Settings.Group.ClusterPipeline.ClusterClassifier.usePointBasedHeuristics", true);
    SettingsManager settings(root);
    settings.pathPush("Group.ClusterPipeline.ClusterClassifier");
    const std::string before = settings.path();
    ClassifierRules classifier;
    classifier.loadSettings(settings, false);
    EXPECT_EQ(classifier.getSettings().multiLidarName, "fused");
    // The path is shared with whoever loads settings next, so the detour must leave it as it was.
    EXPECT_EQ(settings.path(), before);
    // The multi windows now apply to "fused", the single ones to "multi".
    const core::State state = makeState(10, 0, 0.5f, 0.5f, 1.2f);
    EXPECT_EQ(classifier.classifyCluster(state, 60, NO_POINTS, "fused").name(), Classification::person.name());
    EXPECT_EQ(classifier.classifyCluster(state, 60, NO_POINTS, "multi").name(), Classification::unknown.name());
}

TEST(ClassifierTest, SlotClassifiesEveryRowInOrder) {
    Classifier classifier;
    // Each cluster has a single point, so the density windows are turned off to let size alone
    // decide.
    classifier.getSettings().usePointBasedHeuristics = false;
    // Both signals write into one list, so the test sees their order relative to each other.
    std::vector<std::string> events;
    classifier.classificationSignal.connect([&events](ytl::ClusterID id, Classification c) {
        events.push_back(std::to_string(id.value) + ":" + c.name());
    });
    modules::ClusterMap<frames::World> output;
    classifier.classifiedSignal.connect([&events, &output](modules::ClusterMap<frames::World> map) {
        events.push_back("map");
        output = std::move(map);
    });
    modules::ClusterMap<frames::World> input(modules::MapHeader(ytl::TimeStamp(99), ytl::SensorID("l")));
    const Types::Cluster cluster = makeCluster({{0, 0, 0}});
    // The identifiers are inserted out of order, while the expected events run 3, 5, 9: rows are
    // visited by identifier. Only row 3 has the box of a vehicle; 5 is flat and 9 has no
    // dimensions.
    for (std::uint32_t id : {9u, 3u, 5u}) {
        const core::State state = id == 3 ? makeState(5, 0, 4, 2, 1.5f) : makeState(5, 0, 1, 1, 0, id != 9);
        // Every row enters as clutter, so any other class in the output was set by the slot.
        input.insert(ytl::ClusterID(id),
                     ytl::Compound<modules::MeasuredState, Types::Cluster, Classification>(
                         modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), state), cluster,
                         Classification::clutter));
    }
    classifier.slot(input);
    // The map has to come last, after the class of each row has been announced.
    EXPECT_EQ(events, (std::vector<std::string>{"3:vehicle", "5:unknown", "9:unknown", "map"}));
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(output).value, 99u);
    EXPECT_EQ(output.size(), 3u);
    EXPECT_EQ(static_cast<const Classification&>(output.at(ytl::ClusterID(3))), Classification::vehicle);

    events.clear();
    // An empty map is still passed on, so receivers get one map per input, but no row is
    // announced.
    classifier.slot(modules::ClusterMap<frames::World>(modules::MapHeader(ytl::TimeStamp(1), ytl::SensorID("l"))));
    EXPECT_EQ(events, std::vector<std::string>{"map"});
}

// The two rows have the same state and differ in measurements and current class. Row 1, measured 5
// times, is classified as a vehicle; row 2, measured once, keeps the class person.
TEST(ClassifierTest, TrackableSlotStartsFromTheCurrentClass) {
    pellin::modules::TrackableClassifier<frames::World> classifier;
    classifier.getSettings().usePointBasedHeuristics = false;
    using Map = modules::TrackableMap<frames::World>;
    Map input(modules::MapHeader(ytl::TimeStamp(8), ytl::SensorID("l")));
    // Adds one tracked object that has no stored points, so its class must follow from state,
    // count and current class.
    const auto addRow = [&input](std::uint64_t id, const core::State& state, std::uint64_t measured,
                                 Classification current) {
        input.insert(pellin::TrackableID(id),
                     ytl::Compound<ytl::TimeStamp, modules::TrackablePoints<frames::World>, pellin::MeasCount,
                                   modules::MeasuredState, Classification>(
                         ytl::TimeStamp(8), modules::TrackablePoints<frames::World>(), pellin::MeasCount(measured),
                         modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), state), current));
    };
    addRow(1, withVelocity(makeState(5, 0, 4, 2, 1.5f), 10), 5, Classification::unknown);
    addRow(2, withVelocity(makeState(5, 0, 4, 2, 1.5f), 10), 1, Classification::person);
    std::vector<std::string> classes;
    classifier.classificationSignal.connect(
        [&classes](pellin::TrackableID, Classification c) { classes.push_back(c.name()); });
    Map output;
    classifier.classifiedSignal.connect([&output](Map map) { output = std::move(map); });
    classifier.slot(input);
    EXPECT_EQ(classes, (std::vector<std::string>{"vehicle", "person"}));
    EXPECT_EQ(output.size(), 2u);
    // The count is a column the classifier only reads, so it must reach the output unchanged.
    EXPECT_EQ(static_cast<const pellin::MeasCount&>(output.at(pellin::TrackableID(2))).measuredCount, 1u);
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
