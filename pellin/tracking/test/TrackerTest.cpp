/*
 * Drives a tracker through measurements, predictions, merges, splits, deletions, classifications
 * and resets, and checks the maps and history it keeps. Helpers build associated maps whose rows
 * hold a measured state; the first measurement of an id creates its filter and later ones correct
 * it. A frame usually runs as predict, whose emitted map leads to slotMeasurements, which then
 * emits a fixed sequence of outputs. Several tests call back into the tracker from those outputs
 * or from other threads, because rows, filters and the current time are shared state behind one
 * lock. Vehicle-frame trackers also need the motion of the platform from an approximator.
 */
#include <pellin/tracking/Tracker.h>

#include <localization/VehicleState.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>
#include <ytl/ScopedConnection.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace varnello::pellin::modules {
namespace {

using WorldTracker = Tracker<frames::World>;
using Map = WorldTracker::TrackableMap;
using Row = WorldTracker::Row;
using Points = WorldTracker::Points;
using varnello::modules::MapHeader;
using varnello::modules::MeasuredState;
namespace estimation = localization::redesign::estimation::tracking;
// Times are in nanoseconds, and this is one millisecond. Tests in which the length of a time step
// does not matter use small bare numbers instead.
constexpr std::uint64_t MS = 1000000;

// A measurement with position, heading and dimensions but no velocity, acceleration or heading
// rate. A new trackable has to take those from the initial variances in the settings.
core::State measuredAt(float x, float y) {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.5f), Eigen::Matrix3f::Identity() * 0.04f};
    state.heading = Gaussian<float, 1>{0.0f, 0.0685f};
    state.dimensions = core::Dimensions<float, frames::Trackable>(1.0f, 0.5f, 1.0f);
    return state;
}

Points onePoint(float x) {
    Points points;
    points.push_back(ytl::Cart<float, frames::World>(x, 0, 0), ytl::Cart<float, ytl::Default>(x, 0, 0),
                     ytl::Intensity<float>(1));
    return points;
}

// A row whose one point and whose state both lie at x. The default MeasCount counts as one
// measurement.
Row rowAt(std::uint64_t t, float x, Classification classification = Classification::unknown) {
    return Row(ytl::TimeStamp(t), onePoint(x), MeasCount(),
               MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), TrackableState(measuredAt(x, 0))),
               classification);
}

// An associated map at time t with one row per (id, x).
Map associatedAt(std::uint64_t t, const std::vector<std::pair<std::uint64_t, float>>& rows) {
    Map map(MapHeader(ytl::TimeStamp(t), ytl::SensorID("lidar")));
    for (const auto& [id, x] : rows) {
        map.insert(TrackableID(id), rowAt(t, x));
    }
    return map;
}

// Refers to data of the given map, so that map must live for as long as the result is used. A
// temporary map is good for a single expression only.
const MeasCount& countOf(const Map& map, std::uint64_t id) {
    return static_cast<const MeasCount&>(map.at(TrackableID(id)));
}

// Lets warnings and debug records through while it lives.
struct Capture {
    // Members are initialised in order and before the constructor body, so the old level is read
    // before it is changed. The destructor puts it back, which keeps later tests from running at
    // trace level.
    LogLevel before = LoggingManager::getInstance().getDefaultLogLevel();
    ScopedLogCapture log;
    Capture() { LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace); }
    ~Capture() { LoggingManager::getInstance().setDefaultLogLevel(before); }
};

using VehicleTracker = Tracker<frames::Vehicle>;

// A platform state approximator that holds each sample until the next one.
std::shared_ptr<VehicleTracker::Approximator> holdingApproximator() {
    // Ignores the upper sample and the ratio, so the platform state at a time is exactly the
    // sample before it and the expected motion can be worked out by hand.
    return std::make_shared<VehicleTracker::Approximator>(
        [](const VehicleTracker::VehicleState& lower, const VehicleTracker::VehicleState&, double) { return lower; });
}

// A vehicle-frame associated map at time t with one point-less row at x = id for each id.
VehicleTracker::TrackableMap vehicleAssociatedAt(std::uint64_t t, std::uint64_t first, std::uint64_t last) {
    // Inserts the ids from first to last, both included. The x of a row equals its id, which keeps
    // the rows apart.
    VehicleTracker::TrackableMap map(MapHeader(ytl::TimeStamp(t), ytl::SensorID("lidar")));
    for (std::uint64_t id = first; id <= last; ++id) {
        map.insert(TrackableID(id),
                   VehicleTracker::Row(ytl::TimeStamp(t), VehicleTracker::Points(), MeasCount(),
                                       MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                                     TrackableState(measuredAt(float(id), 0))),
                                       Classification::unknown));
    }
    return map;
}

TEST(Tracker, PredictGatesItsTimes) {
    WorldTracker tracker;
    int emitted = 0;
    auto c = tracker.connectPredictedTrackables([&emitted](Map) { ++emitted; });
    // Sets the tracker's time to 1000 ms, against which the steps below are judged. Only a
    // strictly earlier time counts as backwards, so the equal one is accepted and emits a map.
    tracker.slotMeasurements(associatedAt(1000 * MS, {{1, 0.0f}}));
    struct Step {
        const char* name;
        std::uint64_t t;
        const char* warning;  // nullptr: accepted
    };
    const char* zero = "Tracker requested to predict trackables against 0 ms, ignoring request";
    const char* backwards = "Tracker requested to predict trackables backwards in time, ignoring request";
    for (const Step& s : {Step{"zero", 0, zero}, Step{"backwards", 999 * MS, backwards},
                          Step{"equal", 1000 * MS, nullptr}, Step{"forward", 1100 * MS, nullptr}}) {
        // A new capture for each step, so that a warning of an earlier step cannot satisfy the
        // check of a later one.
        Capture capture;
        const int before = emitted;
        tracker.predict(ytl::TimeStamp(s.t));
        EXPECT_EQ(emitted - before, s.warning == nullptr ? 1 : 0) << s.name;
        if (s.warning != nullptr) {
            EXPECT_TRUE(capture.log.contains(s.warning)) << s.name;
        }
    }
    const Map now = tracker.trackables();
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(now.at(TrackableID(1))).value, 1100 * MS);
}

TEST(Tracker, ResetMarkDropsLaterPredictionsSilently) {
    WorldTracker tracker;
    std::vector<std::uint64_t> resets;
    std::vector<std::vector<TrackableID>> deletions;
    int emitted = 0;
    auto a = tracker.connectResetTimestamp([&resets](ytl::TimeStamp t) { resets.push_back(t.value); });
    auto b = tracker.connectDeletions([&deletions](std::vector<TrackableID> ids) { deletions.push_back(ids); });
    auto c = tracker.connectPredictedTrackables([&emitted](Map) { ++emitted; });
    tracker.slotMeasurements(associatedAt(500, {{1, 0.0f}, {2, 5.0f}}));
    // Emits the last time, 500, as the reset mark and reports the ids in one deletion list.
    tracker.reset(true);
    EXPECT_EQ(resets, std::vector<std::uint64_t>{500});
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0], (std::vector<TrackableID>{1, 2}));
    Capture capture;
    // Predictions at or after the mark still belong to the old timeline and are dropped. Nothing
    // may be logged, and as the capture runs at trace level this covers debug records too.
    tracker.predict(ytl::TimeStamp(500));
    tracker.predict(ytl::TimeStamp(501));
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(capture.log.messages().empty());
    // A time before the mark shows that the new timeline has begun. It lifts the mark, and for
    // that reason 600 is accepted afterwards although it lies beyond 500.
    tracker.predict(ytl::TimeStamp(499));
    EXPECT_EQ(emitted, 1);
    tracker.predict(ytl::TimeStamp(600));
    EXPECT_EQ(emitted, 2);
}

TEST(Tracker, VehicleFrameNeedsTwoPlatformSamples) {
    auto approximator = holdingApproximator();
    // One sample at 100 cannot enclose the requested time of 200. The prediction is refused with a
    // log message until the second sample, at 300, gives the approximator both neighbours.
    approximator->slot(100, VehicleTracker::VehicleState());
    VehicleTracker tracker(approximator);
    int emitted = 0;
    auto c = tracker.connectPredictedTrackables([&emitted](VehicleTracker::TrackableMap) { ++emitted; });
    {
        Capture capture;
        tracker.predict(ytl::TimeStamp(200));
        EXPECT_TRUE(capture.log.contains("there is not an estimate of the vehicle state available"));
        EXPECT_EQ(emitted, 0);
    }
    approximator->slot(300, VehicleTracker::VehicleState());
    tracker.predict(ytl::TimeStamp(200));
    EXPECT_EQ(emitted, 1);
}

// A vehicle-frame correction later than the filter predicts with the platform state at the filter
// time first: the same as predicting to the measurement and then correcting.
TEST(Tracker, VehicleFrameCorrectionsPredictWithThePlatform) {
    auto approximator = holdingApproximator();
    VehicleTracker::VehicleState moving;
    // The platform drives forward at 2 m/s. From 100 ms to 300 ms that is 2 x 0.2 = 0.4 m, so an
    // object at x = 10 is predicted near 9.6 in the vehicle frame.
    moving.velocity = Gaussian<double, 2>{Eigen::Vector2d(2.0, 0.0), Eigen::Matrix2d::Identity()};
    approximator->slot(0, moving);
    approximator->slot(1000 * MS, moving);
    // Trackable 10, measured at x = 10.
    const auto associated = [](std::uint64_t t) { return vehicleAssociatedAt(t, 10, 10); };
    VehicleTracker direct(approximator);
    VehicleTracker predicted(approximator);
    for (VehicleTracker* tracker : {&direct, &predicted}) {
        tracker->slotMeasurements(associated(100 * MS));
    }
    // This tracker is predicted explicitly, while the other has to make the same step inside
    // slotMeasurements. The results are compared for exact equality, so both ways have to go
    // through the same calculation.
    predicted.predict(ytl::TimeStamp(300 * MS));
    direct.slotMeasurements(associated(300 * MS));
    predicted.slotMeasurements(associated(300 * MS));
    const VehicleTracker::TrackableMap directMap = direct.trackables();
    const VehicleTracker::TrackableMap predictedMap = predicted.trackables();
    const core::State& a = static_cast<const MeasuredState&>(directMap.at(TrackableID(10)));
    const core::State& b = static_cast<const MeasuredState&>(predictedMap.at(TrackableID(10)));
    // The platform drove 0.4 m towards the object, which the measurement at x = 10 pulls back.
    EXPECT_LT(a.position->mean.x(), 10.0f);
    EXPECT_GT(a.position->mean.x(), 9.6f);
    EXPECT_EQ(a.position->mean, b.position->mean);
    EXPECT_EQ(a.velocity->mean, b.velocity->mean);
    EXPECT_EQ(a.position->covariance, b.position->covariance);
}

// Corrections run in tasks of several rows. A failing row leaves the call with its exception once
// every task has finished; the rows before it are applied, it and the later ones are not.
TEST(Tracker, FailingCorrectionAppliesTheRowsBeforeIt) {
    auto approximator = holdingApproximator();
    // One platform sample: no prediction has given the mobile models an input, so a later
    // correction of a tracked filter throws.
    approximator->slot(0, VehicleTracker::VehicleState());
    VehicleTracker tracker(approximator);
    // Ids 60 to 99 become tracked at 100 ms. The first measurement only creates a filter and does
    // not correct one, so this call works without a platform input.
    tracker.slotMeasurements(vehicleAssociatedAt(100 * MS, 60, 99));
    int emitted = 0;
    auto c = tracker.connectTrackables([&emitted](VehicleTracker::TrackableMap) { ++emitted; });
    // Ids 1 to 59 are new and come first; 60 is the first tracked row and fails.
    EXPECT_THROW(tracker.slotMeasurements(vehicleAssociatedAt(200 * MS, 1, 99)), std::runtime_error);
    // The exception leaves slotMeasurements before the final map is sent, so a listener does not
    // see the half-corrected frame.
    EXPECT_EQ(emitted, 0);
    const VehicleTracker::TrackableMap now = tracker.trackables();
    // The 59 new rows and the 40 tracked ones. Up to 59 they stand at 200 ms, and from the failing
    // 60 onwards they keep 100 ms, even where another task could have reached a later row first.
    EXPECT_EQ(now.size(), 99u);
    for (std::uint64_t id = 1; id <= 99; ++id) {
        const std::uint64_t expected = id < 60 ? 200 * MS : 100 * MS;
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(now.at(TrackableID(id))).value, expected) << id;
    }
    // Row 59 already has the history entry of its birth although the call threw. Row 60 has just
    // the entry from its own birth at 100 ms and gained none from the failed correction.
    EXPECT_EQ(tracker.historySize(TrackableID(59)), 1u);
    EXPECT_EQ(tracker.historySize(TrackableID(60)), 1u);
}

TEST(Tracker, FilterLaterThanThePredictionIsNotPredicted) {
    WorldTracker tracker;
    tracker.slotMeasurements(associatedAt(1000, {{1, 0.0f}}));
    // A split piece whose own filter is later than the next prediction.
    Row piece = rowAt(5000, 3.0f);
    tracker.slotSplitTrackables({{TrackableID(2), piece}});
    Capture capture;
    tracker.predict(ytl::TimeStamp(2000));
    // The prediction to 2000 goes on for the others, so id 1 reaches 2000. The filter of id 2
    // keeps its time of 5000 and its finite values, because a step backwards would mean a negative
    // time difference.
    const Map now = tracker.trackables();
    const auto& state = static_cast<const MeasuredState&>(now.at(TrackableID(2)));
    EXPECT_EQ(static_cast<const TrackableState&>(state).getTimestamp().value, 5000u);
    EXPECT_TRUE(std::isfinite(state.position->mean.x()));
    EXPECT_TRUE(capture.log.contains("whose filter is later than the prediction time"));
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(now.at(TrackableID(1))).value, 2000u);
}

TEST(Tracker, MissesCountOncePerUnmeasuredStretch) {
    WorldTracker tracker;
    tracker.settings().missedCountReset = 3;
    tracker.slotMeasurements(associatedAt(100, {{1, 0.0f}, {2, 5.0f}}));
    tracker.slotMeasurements(associatedAt(200, {{1, 0.0f}}));
    tracker.slotMeasurements(associatedAt(300, {{1, 0.0f}}));
    Map now = tracker.trackables();
    // Absent at 200 and again at 300, yet counted as one miss: lastWasMissed marks the stretch as
    // counted. The live points are emptied as well, since they belong to an earlier time.
    EXPECT_EQ(countOf(now, 2).missedCount, 1u);
    EXPECT_TRUE(countOf(now, 2).lastWasMissed);
    EXPECT_EQ(static_cast<const Points&>(now.at(TrackableID(2))).size(), 0u);
    EXPECT_EQ(countOf(now, 1).measuredCount, 3u);
    // Measured again at the third count: the miss is forgiven (3 is a multiple of the reset).
    tracker.slotMeasurements(associatedAt(400, {{2, 5.0f}}));
    tracker.slotMeasurements(associatedAt(500, {{2, 5.0f}}));
    now = tracker.trackables();
    EXPECT_EQ(countOf(now, 2).measuredCount, 3u);
    EXPECT_EQ(countOf(now, 2).missedCount, 0u);
    EXPECT_FALSE(countOf(now, 2).lastWasMissed);
}

TEST(Tracker, MissedCountResetZeroMeansNeverWithAWarning) {
    boost::property_tree::ptree root;
    // Zero has no useful multiples, so it is taken to mean that misses are not forgiven, and
    // loading says so in the log.
    root.put(std::string(SettingsManager::DEFAULT_ROOT) + ".missedCountReset", 0);
    SettingsManager settings(root);
    WorldTracker tracker;
    {
        Capture capture;
        tracker.loadSettings(settings);
        EXPECT_TRUE(capture.log.contains("missedCountReset 0"));
    }
    tracker.slotMeasurements(associatedAt(100, {{1, 0.0f}}));
    tracker.slotMeasurements(associatedAt(200, {}));
    // Five more measurements, at 300 to 700, take the measured count to 6. The one miss from time
    // 200 must still be there.
    for (std::uint64_t t = 300; t < 800; t += 100) {
        tracker.slotMeasurements(associatedAt(t, {{1, 0.0f}}));
    }
    EXPECT_EQ(countOf(tracker.trackables(), 1).missedCount, 1u);
}

TEST(Tracker, EmitsInPipelineOrder) {
    WorldTracker tracker;
    std::vector<std::string> order;
    std::vector<ytl::Connection> c;
    // Each output writes its name as it is emitted, so the list shows the order within one
    // slotMeasurements call. The filter output appears twice, before the merge requests and again
    // after the split, so a listener on it must cope with two maps for a single frame.
    c.push_back(tracker.connectTrackablesToUpdateDimensions([&order](Map, Map) { order.push_back("dimensions"); }));
    c.push_back(tracker.connectTrackablesToFilter([&order](Map) { order.push_back("filter"); }));
    c.push_back(tracker.connectMergeRequests([&order](Map) { order.push_back("merge"); }));
    c.push_back(tracker.connectTrackablesToClassify([&order](Map) { order.push_back("classify"); }));
    c.push_back(tracker.connectTrackablesToSplit([&order](Map) { order.push_back("split"); }));
    c.push_back(tracker.connectTrackablesHistory([&order](WorldTracker::History) { order.push_back("history"); }));
    c.push_back(tracker.connectTrackables([&order](Map) { order.push_back("trackables"); }));
    tracker.slotMeasurements(associatedAt(100, {{1, 0.0f}}));
    EXPECT_EQ(order, (std::vector<std::string>{"dimensions", "filter", "merge", "classify", "split", "filter",
                                               "history", "trackables"}));
    Capture capture;
    order.clear();
    // Time 50 lies before the corrected 100. The frame is refused before the first output, so the
    // list stays empty and the warning is the only trace.
    tracker.slotMeasurements(associatedAt(50, {{1, 0.0f}}));
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(capture.log.contains("Tracker requested to correct trackables backwards in time, ignoring request"));
}

TEST(Tracker, MergesIntoTheSmallestTrackedId) {
    WorldTracker tracker;
    std::vector<std::vector<TrackableID>> deletions;
    auto c = tracker.connectDeletions([&deletions](std::vector<TrackableID> ids) { deletions.push_back(ids); });
    tracker.slotMeasurements(associatedAt(100, {{9, 0.2f}, {3, 0.0f}, {7, 0.1f}, {4, 10.0f}}));
    // In the first group 3 is the smallest tracked id and survives, while 9 and 7 are deleted in
    // the order of the request. In the second group 12 is not tracked, so 4 has no partner, stays
    // as it is and causes no deletion list.
    tracker.slotMergedTrackables({{9, 3, 7}, {4, 12}});
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0], (std::vector<TrackableID>{9, 7}));
    const Map now = tracker.trackables();
    EXPECT_EQ(now.size(), 2u);
    EXPECT_NE(now.find(TrackableID(3)), now.end());
    EXPECT_NE(now.find(TrackableID(4)), now.end());
    // The ids are passed on as received, including the untracked 99, so a listener must accept ids
    // it does not know. Only 4 leaves the tracker, and id 3 remains.
    tracker.slotDeletions({4, 99});
    EXPECT_EQ(deletions.back(), (std::vector<TrackableID>{4, 99}));
    EXPECT_EQ(tracker.trackables().size(), 1u);
}

TEST(Tracker, BecomingAVehicleTurnsToTheVelocity) {
    WorldTracker tracker;
    Row row = rowAt(100, 0.0f, Classification::person);
    // Refers to the state inside row, so the velocity and dimensions set below become part of the
    // row before it is handed to the tracker.
    core::State& state = static_cast<MeasuredState&>(row);
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(0, 1, 0), Eigen::Matrix3f::Identity()};
    state.dimensions =
        core::Dimensions<float, frames::Trackable>(2.0f, 1.0f, 1.5f, ytl::Cart<float, frames::Trackable>(1, 0, 0));
    tracker.slotSplitTrackables({{TrackableID(5), row}});
    // The step from person to a vehicle class is what triggers the turn. The same call for the
    // untracked id 6 must have no effect and must not throw.
    tracker.slotClassification(TrackableID(5), Classification::passengerVehicle);
    tracker.slotClassification(TrackableID(6), Classification::vehicle);  // untracked: nothing
    const Map now = tracker.trackables();
    const core::State& turned = static_cast<const MeasuredState&>(now.at(TrackableID(5)));
    // The velocity points along y, so the heading goes from 0 to pi / 2. The box has to cover the
    // same ground as before, so its 2 x 1 sides become 1 x 2, and the anchor (1, 0), seen from the
    // turned axes, becomes (0, -1).
    EXPECT_NEAR(turned.heading->mean, M_PI / 2, 1e-5);
    EXPECT_EQ(turned.dimensions->length, 1.0f);
    EXPECT_EQ(turned.dimensions->width, 2.0f);
    EXPECT_NEAR(turned.dimensions->anchor.x, 0.0f, 1e-6);
    EXPECT_NEAR(turned.dimensions->anchor.y, -1.0f, 1e-6);
    EXPECT_EQ(static_cast<const Classification&>(now.at(TrackableID(5))), Classification::passengerVehicle);
    // Turning the heading must not move the filter in time, and the changed row takes the place of
    // the newest history entry, so the size stays 1.
    EXPECT_EQ(static_cast<const TrackableState&>(static_cast<const MeasuredState&>(now.at(TrackableID(5))))
                  .getTimestamp()
                  .value,
              100u);
    EXPECT_EQ(tracker.historySize(TrackableID(5)), 1u);
}

TEST(Tracker, HistoryIsBoundedAndReplacesItsNewestAtTheSameTime) {
    WorldTracker tracker;
    tracker.slotMeasurements(associatedAt(MS, {{1, 0.0f}}));
    // One entry from the measurement and twenty from the predictions at 2 to 21 ms make 21, one
    // more than the default limit of 20, so the oldest is dropped.
    for (std::uint64_t i = 2; i <= 21; ++i) {
        tracker.predict(ytl::TimeStamp(i * MS));
    }
    EXPECT_EQ(tracker.historySize(TrackableID(1)), 20u);
    tracker.predict(ytl::TimeStamp(21 * MS));  // the same time again: replaced
    EXPECT_EQ(tracker.historySize(TrackableID(1)), 20u);
}

// Gives count points at x, spaced 0.1 apart in z. Tests use the count to recognise which
// measurement a row took its points from.
Points pointsAt(float x, int count) {
    Points points;
    for (int i = 0; i < count; ++i) {
        points.push_back(ytl::Cart<float, frames::World>(x, 0, 0.1f * i), ytl::Cart<float, ytl::Default>(x, 0, 0),
                         ytl::Intensity<float>(1));
    }
    return points;
}

// The set must not be empty, as element 0 is read without a check.
float firstX(const Points& points) { return points.getSlice<ytl::Cart<float, frames::World>>()[0].x; }

// A tracked row takes the measured points and one more count, keeps its class and sensor, and
// moves to the filter time; a new row is the associated row with a filter. Maps emitted earlier
// keep what they held.
TEST(Tracker, CorrectionsTakePointsAndCountsOnly) {
    WorldTracker tracker;
    tracker.slotMeasurements(associatedAt(100, {{1, 0.0f}}));
    tracker.slotClassification(TrackableID(1), Classification::person);
    // A snapshot taken before the second measurement. The end of the test compares it with its old
    // content, to show that the tracker does not write into maps it has already given out.
    const Map before = tracker.trackables();

    Map associated(MapHeader(ytl::TimeStamp(200), ytl::SensorID("other")));
    // A count of 7 tells the two cases apart: the tracked id 1 ignores it and goes from 1 to 2,
    // while the new id 2 takes it over as it is.
    MeasCount fresh;
    fresh.measuredCount = 7;
    for (const std::uint64_t id : {1u, 2u}) {
        associated.insert(TrackableID(id), Row(ytl::TimeStamp(200), pointsAt(1.0f, 2), fresh,
                                               MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("other")),
                                                             TrackableState(measuredAt(1.0f, 0))),
                                               Classification::passengerVehicle));
    }
    tracker.slotMeasurements(associated);

    const Map now = tracker.trackables();
    // The header takes the sensor of the latest associated map, whereas the tracked row below
    // keeps the sensor it was born with.
    EXPECT_EQ(static_cast<const ytl::SensorID&>(now), ytl::SensorID("other"));
    const auto tracked = now.at(TrackableID(1));
    const MeasuredState& trackedState = tracked;
    EXPECT_EQ(static_cast<const Points&>(tracked).size(), 2u);
    EXPECT_EQ(firstX(tracked), 1.0f);
    EXPECT_EQ(static_cast<const MeasCount&>(tracked).measuredCount, 2u);
    EXPECT_EQ(static_cast<const Classification&>(tracked), Classification::person);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(trackedState), ytl::SensorID("lidar"));
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(tracked).value, 200u);
    EXPECT_EQ(static_cast<const TrackableState&>(trackedState).getTimestamp().value, 200u);
    // The position was 0 and the measurement says 1. A corrected mean lies strictly between them,
    // so equality with 1 would mean that the measurement had merely been copied.
    EXPECT_GT(trackedState.position->mean.x(), 0.0f);
    EXPECT_LT(trackedState.position->mean.x(), 1.0f);

    const auto born = now.at(TrackableID(2));
    const MeasuredState& bornState = born;
    EXPECT_EQ(static_cast<const Points&>(born).size(), 2u);
    EXPECT_EQ(static_cast<const MeasCount&>(born).measuredCount, 7u);
    EXPECT_EQ(static_cast<const Classification&>(born), Classification::passengerVehicle);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(bornState), ytl::SensorID("other"));
    EXPECT_EQ(static_cast<const TrackableState&>(bornState).getTimestamp().value, 200u);
    // The measurement had no velocity, so its presence shows that a filter was created for the new
    // row.
    EXPECT_TRUE(bornState.velocity && bornState.heading);

    const auto earlier = before.at(TrackableID(1));
    // The snapshot still has its single point at 0, one measurement, time 100 and the uncorrected
    // position, although the live row has since changed in each of these.
    EXPECT_EQ(static_cast<const Points&>(earlier).size(), 1u);
    EXPECT_EQ(firstX(earlier), 0.0f);
    EXPECT_EQ(static_cast<const MeasCount&>(earlier).measuredCount, 1u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(earlier).value, 100u);
    EXPECT_EQ(static_cast<const MeasuredState&>(earlier).position->mean.x(), 0.0f);
}

// Each history entry is the row at its time: a correction at the time of the prediction replaces
// that entry, and a full history drops its oldest for the newest.
TEST(Tracker, HistoryEntriesAreTheRowsAtTheirTimes) {
    WorldTracker tracker;
    // With room for three, the entries at 100 and 200 are pushed out by the time 500 is reached.
    tracker.settings().maxTrackableHistorySize = 3;
    WorldTracker::History history;
    auto c = tracker.connectTrackablesHistory([&history](WorldTracker::History h) { history = std::move(h); });
    tracker.slotMeasurements(associatedAt(100, {{1, 0.0f}}));
    for (std::uint64_t t = 200; t <= 400; t += 100) {
        // The prediction adds an entry at t, and the correction at the same t replaces it. Without
        // the replacement each round would use up two places of the history.
        tracker.predict(ytl::TimeStamp(t));
        Map associated(MapHeader(ytl::TimeStamp(t), ytl::SensorID("lidar")));
        associated.insert(TrackableID(1),
                          Row(ytl::TimeStamp(t), pointsAt(t / 100.0f, static_cast<int>(t / 100)), MeasCount(),
                              MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")),
                                            TrackableState(measuredAt(t / 100.0f, 0))),
                              Classification::unknown));
        tracker.slotMeasurements(associated);
    }
    tracker.predict(ytl::TimeStamp(500));
    tracker.slotMeasurements(associatedAt(500, {}));  // a miss empties the live points, not the history

    ASSERT_EQ(history.size(), 1u);
    const auto& rows = history.at(TrackableID(1));
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::uint64_t> times;
    for (const auto& entry : rows) {
        times.push_back(entry.first.value);
    }
    EXPECT_EQ(times, (std::vector<std::uint64_t>{300, 400, 500}));
    struct Expected {
        std::uint64_t time;
        std::uint64_t measured;
        std::size_t points;
    };
    // At 300 the row has been measured three times and has three points. The entry at 500 comes
    // from a prediction followed by a miss, so it repeats the count and the points of 400.
    for (const Expected& e : std::vector<Expected>{{300, 3, 3}, {400, 4, 4}, {500, 4, 4}}) {
        const auto row = rows.at(ytl::TimeStamp(e.time));
        EXPECT_EQ(static_cast<const MeasCount&>(row).measuredCount, e.measured) << e.time;
        EXPECT_EQ(static_cast<const Points&>(row).size(), e.points) << e.time;
        // The entries share the one filter of the trackable, so each reports its current time of
        // 500. The positions, by contrast, are values of their own per entry, which the checks
        // below rely on.
        EXPECT_EQ(static_cast<const MeasuredState&>(row).getTimestamp().value, 500u) << e.time;  // the live filter
    }
    // The corrected position at 300 lies between the 300 prediction and its measurement (x = 3).
    const float x300 = static_cast<const MeasuredState&>(rows.at(ytl::TimeStamp(300))).position->mean.x();
    const float x400 = static_cast<const MeasuredState&>(rows.at(ytl::TimeStamp(400))).position->mean.x();
    EXPECT_GT(x300, 2.0f);
    EXPECT_LT(x300, 3.0f);
    EXPECT_GT(x400, x300);
}

TEST(Tracker, PriorTakesWhatTheMeasurementCarries) {
    WorldTracker tracker;
    core::State onlyPosition;
    onlyPosition.position = Gaussian<float, 3>{Eigen::Vector3f(1, 2, 3), Eigen::Matrix3f::Identity() * 0.5f};
    Row row = rowAt(100, 0.0f);
    // Replaces the whole state of the row, including the heading and dimensions from rowAt, so
    // that the position is all that is left.
    static_cast<TrackableState&>(static_cast<MeasuredState&>(row)) = TrackableState(onlyPosition);
    tracker.slotSplitTrackables({{TrackableID(1), row}});
    const Map now = tracker.trackables();
    const core::State& state = static_cast<const MeasuredState&>(now.at(TrackableID(1)));
    ASSERT_TRUE(state.velocity && state.acceleration && state.heading && state.headingRate);
    // The position keeps its own mean and its variance of 0.5. The other components are missing in
    // the measurement, so their variances come from the default initial settings: 1 for velocity,
    // 2.46 for heading and 0.1 for heading rate.
    EXPECT_EQ(state.position->mean, Eigen::Vector3f(1, 2, 3));
    EXPECT_EQ(state.position->covariance(0, 0), 0.5f);
    EXPECT_EQ(state.velocity->covariance.diagonal(), Eigen::Vector3f(1, 1, 1));
    EXPECT_EQ(state.heading->covariance, 2.46f);
    EXPECT_EQ(state.headingRate->covariance, 0.1f);
}

// Both spellings of a tracking stage, the frame tag and the Cartesian point of the frame (with the
// frame's process models), name one class with one instantiation per frame.
static_assert(std::is_same_v<Tracker<ytl::Cart<float, frames::World>, estimation::UnicycleSystemModelPDF,
                                     estimation::ConstAccelSystemModelPDF>,
                             WorldTracker>);
// The vehicle frame goes with the mobile process models, the ones that take the platform's motion
// as input.
static_assert(std::is_same_v<Tracker<ytl::Cart<float, frames::Vehicle>, estimation::UnicycleSystemModelMobilePDF,
                                     estimation::ConstAccelSystemModelMobilePDF>,
                             VehicleTracker>);
// With the models left out, the frame alone must select them.
static_assert(std::is_same_v<Tracker<ytl::Cart<float, frames::Vehicle>>, VehicleTracker>);

TEST(Tracker, TheCartesianSpellingTracks) {
    Tracker<ytl::Cart<float, frames::World>, estimation::UnicycleSystemModelPDF, estimation::ConstAccelSystemModelPDF>
        tracker;
    // The helper returns the map type of WorldTracker, so this call compiles only because both
    // spellings are the same class.
    tracker.slotMeasurements(associatedAt(100, {{1, 0.0f}}));
    tracker.predict(ytl::TimeStamp(200));
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(tracker.trackables().at(TrackableID(1))).value, 200u);
}

// Runs f on another thread and tells whether it finished within a generous bound (a tracker lock
// held across the emission that waits for it would keep it from finishing at all); the thread is
// kept in pending, so that a blocked one finishes once the lock is released.
template <class Fn>
bool finishesOnAnotherThread(std::vector<std::future<void>>& pending, Fn f) {
    // The future returned by std::async waits for its task when it is destroyed. Kept locally, it
    // would block right here when the lock is held, and the test would hang instead of failing.
    pending.push_back(std::async(std::launch::async, [f = std::move(f)] { (void)f(); }));
    return pending.back().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Slots may call back into the tracker from another thread: no emission of a frame holds the
// tracker's lock, also when the correction runs inside the prediction's emission, as in the pipeline.
TEST(Tracker, SlotsMayCallBackFromAnotherThread) {
    auto tracker = std::make_unique<WorldTracker>();
    tracker->slotMeasurements(associatedAt(100, {{1, 0.0f}, {2, 5.0f}}));
    // Declared after the tracker and before the connections. Destruction runs in reverse, so the
    // connections are cut first, then pending tasks are waited for, and the tracker they use goes
    // last.
    std::vector<std::future<void>> pending;
    std::vector<std::string> finished;
    ytl::ScopedConnections connections;
    connections += tracker->connectPredictedTrackables([&](Map predicted) {
        if (finishesOnAnotherThread(pending, [&] { return tracker->trackables().size(); })) {
            finished.push_back("predicted");
        }
        // Corrects from inside the prediction's emission, with id 1 only, as the pipeline does.
        // The outputs of the correction below are therefore nested in the outer predict call.
        tracker->slotMeasurements(associatedAt(static_cast<const ytl::TimeStamp&>(predicted).value, {{1, 0.1f}}));
    });
    connections += tracker->connectTrackablesToClassify([&](Map) {
        if (finishesOnAnotherThread(pending,
                                    [&] { tracker->slotClassification(TrackableID(1), Classification::person); })) {
            finished.push_back("classify");
        }
    });
    connections += tracker->connectTrackablesToFilter([&](Map) {
        // The filter output comes twice in a frame, so this deletion runs twice. The second time
        // id 2 is already gone, which has to be harmless.
        if (finishesOnAnotherThread(pending, [&] { tracker->slotDeletions({TrackableID(2)}); })) {
            finished.push_back("filter");
        }
    });
    tracker->predict(ytl::TimeStamp(200));
    // The whole frame ran inside the one predict call: first the predicted map, then the filter
    // output, the classification and the second filter output. A name is missing if its callback
    // did not finish in time.
    EXPECT_EQ(finished, (std::vector<std::string>{"predicted", "filter", "classify", "filter"}));
    // The changes made from the other threads were not overwritten by the frame in progress: id 2
    // stays deleted and id 1 has its new class.
    const Map now = tracker->trackables();
    EXPECT_EQ(now.size(), 1u);
    EXPECT_EQ(static_cast<const Classification&>(now.at(TrackableID(1))), Classification::person);
}

// A reset that comes in while a frame is on its way (here from the predicted output, as another
// thread could) drops that frame's correction, so the tracker follows the new timeline.
TEST(Tracker, ResetDuringAFrameDropsItsCorrection) {
    WorldTracker tracker;
    tracker.slotMeasurements(associatedAt(1000, {{1, 0.0f}}));
    bool resetDone = false;
    auto c = ytl::ScopedConnection(tracker.connectPredictedTrackables([&](Map predicted) {
        // Resets in the first frame only. The slot stays connected for the replay below, where it
        // must correct as usual.
        if (!resetDone) {
            resetDone = true;
            tracker.reset(true);
        }
        // After the reset this correction still carries the old time of 1100. Accepting it would
        // bring id 7 into an emptied tracker and set its time far ahead of the replay.
        tracker.slotMeasurements(associatedAt(static_cast<const ytl::TimeStamp&>(predicted).value, {{7, 1.0f}}));
    }));
    tracker.predict(ytl::TimeStamp(1100));
    EXPECT_EQ(tracker.trackables().size(), 0u);
    // The replay starts again from an earlier time: predicted and corrected as usual.
    Capture capture;
    // Time 100 lies before the reset mark, so the new timeline begins. The slot then corrects at
    // 100, which creates id 7, and neither step may be taken for a move backwards.
    tracker.predict(ytl::TimeStamp(100));
    const Map now = tracker.trackables();
    EXPECT_EQ(now.size(), 1u);
    EXPECT_NE(now.find(TrackableID(7)), now.end());
    EXPECT_FALSE(capture.log.contains("backwards in time"));
}

// A class arriving from another thread while the trackable is deleted and born again: the lookup
// and the change happen under one lock, so the slot never meets a row that went away in between.
TEST(Tracker, ClassificationDuringDeletionsNeverThrows) {
    auto tracker = std::make_unique<WorldTracker>();
    constexpr int ROUNDS = 5000;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread churn([&] {
        started = true;
        for (int i = 0; i < ROUNDS; ++i) {
            tracker->slotSplitTrackables({{TrackableID(5), rowAt(100, 0.0f)}});
            tracker->slotDeletions({TrackableID(5)});
        }
        done = true;
    });
    // Waits until the other thread runs, so that the two loops overlap. Thread start-up could
    // otherwise use up part of the test without any competition.
    while (!started) {
        std::this_thread::yield();
    }
    int thrown = 0;
    // Bounded by the churn's rounds.
    for (int i = 0; !done; ++i) {
        // Exceptions are counted and not let out of the loop. One that left the test before the
        // join would destroy a joinable std::thread, which ends the whole program.
        try {
            // Switching between person and a vehicle class makes the slot also go through the turn
            // to the velocity, which changes much more of the row than its class.
            tracker->slotClassification(TrackableID(5),
                                        i % 2 == 0 ? Classification::passengerVehicle : Classification::person);
        } catch (const std::exception&) {
            ++thrown;
        }
    }
    churn.join();
    EXPECT_EQ(thrown, 0);
}

// Every key of the tracker's section reaches its own field; absent keys and the clutter switch,
// which lives in another section, keep the values passed in.
TEST(TrackerSettings, EachKeyReachesItsField) {
    using S = TrackerSettings;
    struct Key {
        const char* name;
        // A plain function pointer, to which the lambdas without captures convert. Each one reads
        // a single field as double, so that integer and float settings can be compared alike.
        double (*field)(const S&);
    };
    // A setting added to the tracker's section needs its row here, otherwise its key goes
    // unchecked. A dot in a name leads into a nested section.
    const std::vector<Key> keys = {
        {"maxTrackableHistorySize", [](const S& s) { return double(s.maxTrackableHistorySize); }},
        {"missedCountReset", [](const S& s) { return double(s.missedCountReset); }},
        {"initVariancePosX", [](const S& s) { return double(s.initVariancePos[0]); }},
        {"initVariancePosY", [](const S& s) { return double(s.initVariancePos[1]); }},
        {"initVariancePosZ", [](const S& s) { return double(s.initVariancePos[2]); }},
        {"initVarianceVelX", [](const S& s) { return double(s.initVarianceVel[0]); }},
        {"initVarianceVelY", [](const S& s) { return double(s.initVarianceVel[1]); }},
        {"initVarianceVelZ", [](const S& s) { return double(s.initVarianceVel[2]); }},
        {"initVarianceAccX", [](const S& s) { return double(s.initVarianceAcc[0]); }},
        {"initVarianceAccY", [](const S& s) { return double(s.initVarianceAcc[1]); }},
        {"initVarianceAccZ", [](const S& s) { return double(s.initVarianceAcc[2]); }},
        {"initVarianceHeading", [](const S& s) { return double(s.initVarianceHeading); }},
        {"initVarianceHeadingRate", [](const S& s) { return double(s.initVarianceHeadingRate); }},
        {"processNoiseVariancePosX", [](const S& s) { return double(s.processNoiseVariancePos[0]); }},
        {"processNoiseVariancePosY", [](const S& s) { return double(s.processNoiseVariancePos[1]); }},
        {"processNoiseVariancePosZ", [](const S& s) { return double(s.processNoiseVariancePos[2]); }},
        {"processNoiseVarianceVelX", [](const S& s) { return double(s.processNoiseVarianceVel[0]); }},
        {"processNoiseVarianceVelY", [](const S& s) { return double(s.processNoiseVarianceVel[1]); }},
        {"processNoiseVarianceVelZ", [](const S& s) { return double(s.processNoiseVarianceVel[2]); }},
        {"processNoiseVarianceAccX", [](const S& s) { return double(s.processNoiseVarianceAcc[0]); }},
        {"processNoiseVarianceAccY", [](const S& s) { return double(s.processNoiseVarianceAcc[1]); }},
        {"processNoiseVarianceAccZ", [](const S& s) { return double(s.processNoiseVarianceAcc[2]); }},
        {"processNoiseVarianceHeading", [](const S& s) { return double(s.processNoiseVarianceHeading); }},
        {"processNoiseVarianceHeadingRate", [](const S& s) { return double(s.processNoiseVarianceHeadingRate); }},
        {"AOIHeadingAdjuster.minSpeedVehicleHeading", [](const S& s) { return double(s.minSpeedVehicleHeading); }},
    };
    boost::property_tree::ptree root;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Each key gets a value of its own, i + 2: the first is 2, the next 3, and so on. Two keys
        // swapped in the reader would show up as two wrong fields.
        root.put(std::string(SettingsManager::DEFAULT_ROOT) + "." + keys[i].name, i + 2);
    }
    root.put(std::string(SettingsManager::DEFAULT_ROOT) + ".AOIHeadingAdjuster.enabled", true);
    SettingsManager settings(root);
    S current;
    // Set to true before reading, although the section has no such key. It has to come back
    // unchanged, which shows that the reader starts from the passed settings and not from fresh
    // defaults.
    current.aoiBasedClutterDetectionEnabled = true;
    const S read = readTrackerSettings(settings, current, LoggingManager::getInstance().getLogger("Test"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].field(read), double(i + 2)) << keys[i].name;
    }
    EXPECT_TRUE(read.aoiHeadingAdjusterEnabled);
    EXPECT_TRUE(read.aoiBasedClutterDetectionEnabled);

    // Nothing can be read from an empty tree, so the changed 7 and the untouched default of 20
    // must both come back as passed in.
    SettingsManager empty{boost::property_tree::ptree()};
    current.initVarianceVel[1] = 7.0f;
    const S kept = readTrackerSettings(empty, current, LoggingManager::getInstance().getLogger("Test"));
    EXPECT_EQ(kept.initVarianceVel[1], 7.0f);
    EXPECT_EQ(kept.maxTrackableHistorySize, 20u);
}

}  // namespace
}  // namespace varnello::pellin::modules
