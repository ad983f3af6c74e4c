/*
 * Drives a StaticCloudPipeline through its `slot` overloads and checks what comes out of its
 * foreground, included and raw signals. The outputs arrive on the pipeline's worker thread, so the
 * tests collect them under a mutex and wait, with a time limit, on a condition variable. The raw
 * signal fires last for a cloud, so a recorded raw cloud marks that cloud as finished, and `feed`
 * uses this to pace its input. The background filter needs ten clouds of learning, so tests that
 * look at foreground or included clouds feed more than ten first. Other tests cover failing
 * subscribers, the bounded queue, stopping, in-place writing and reading settings.
 */
#include <pellin/front_end/StaticCloudPipeline.h>

#include "FrontEndTestClouds.h"

#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace varnello::pellin::modules::testing {
namespace {

using Pipeline = StaticCloudPipeline;
// Points are stored row by row, so point `i` lies in column `i % COLUMNS`, and a cloud holds 4 *
// 32 = 128 points. The tests find the NaN column again with this arithmetic.
constexpr std::size_t ROWS = 4;
constexpr std::size_t COLUMNS = 32;

// A ring of returns 5 m around the sensor (one column with a NaN return), sequence `seq`.
K7Cloud sensorCloud(std::uint64_t seq) {
    ytl::SoA<SensorCart, K7Polar, PointIntensity> layout;
    for (std::size_t r = 0; r < ROWS; ++r) {
        for (std::size_t c = 0; c < COLUMNS; ++c) {
            // Column 0 looks along +x and column 8 along +y: 2 * pi * 8 / 32 is a quarter turn.
            // The cast makes the division floating-point.
            const double angle = 2.0 * M_PI * static_cast<double>(c) / COLUMNS;
            SensorCart p(static_cast<float>(5.0 * std::cos(angle)), static_cast<float>(5.0 * std::sin(angle)),
                         0.2f * static_cast<float>(r));
            // One invalid return per row lets the tests tell points that came in invalid from
            // those a stage invalidated. Several checks below rely on this index being 3.
            if (c == 3) {
                p = SensorCart::createInvalid();
            }
            layout.push_back(p, ytl::toPolar<K7Polar>(p), PointIntensity(10.0f));
        }
    }
    // The layout must have been filled with COLUMNS * ROWS points, to match the dimensions given
    // here. Time stamps rise with the sequence, so clouds fed in order are also ordered in time.
    return K7Cloud(CloudMeta(ytl::Dim<2, 0>(COLUMNS, ROWS), ytl::SensorID("L"), ytl::Sequence(seq),
                             ytl::TimeStamp(1000000000 + seq * 100000000)),
                   layout);
}

// Waits (bounded) until the predicate holds under the mutex.
template <class Predicate>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    // The result is the predicate's value at the end, so false means that it still did not hold
    // after 20 seconds. The predicate must not lock `mutex` itself, as it runs with the lock held.
    return changed.wait_for(lock, std::chrono::seconds(20), predicate);
}

// The default log level at debug while it lives.
struct DebugLogLevel {
    // Member initializers run before this body, so `before` already holds the old level although
    // it is declared last.
    DebugLogLevel() { LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug); }
    ~DebugLogLevel() { LoggingManager::getInstance().setDefaultLogLevel(before); }
    // A copy would restore the level a second time, at the end of its own life.
    DebugLogLevel(const DebugLogLevel&) = delete;
    DebugLogLevel& operator=(const DebugLogLevel&) = delete;
    const LogLevel before = LoggingManager::getInstance().getDefaultLogLevel();
};

// Collects what one pipeline emits. The slots write the lists on the worker thread, so a test must
// hold `mutex` while it reads them.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;
    std::vector<Pipeline::Cloud> foreground, included;
    std::vector<K7Cloud> raw;
    // Declared last and so destroyed first: the subscriptions end before the lists that their
    // slots write to.
    ytl::ScopedConnections connections;

    // The slots capture `this`, so a Recorder must stay where it was built. Its raw and included
    // subscriptions also make the pipeline keep those clouds, which matters to the in-place test
    // below.
    explicit Recorder(Pipeline& pipeline) {
        connections += pipeline.connectForegroundCloud([this](Pipeline::Cloud c) { add("foreground", c, foreground); });
        connections += pipeline.connectIncludedCloud([this](Pipeline::Cloud c) { add("included", c, included); });
        connections += pipeline.connectRawCloud([this](K7Cloud c) { add("raw", c, raw); });
    }
    template <class C>
    void add(const char* what, const C& cloud, std::vector<C>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        // The entry joins the signal's name and the sequence number, as in "foreground11", so that
        // one list shows the order across all three signals.
        order.push_back(what + std::to_string(static_cast<const ytl::Sequence&>(cloud).value));
        list.push_back(cloud);
        changed.notify_all();
    }
    // The caller must not hold `mutex`, because `waitFor` locks it and a std::mutex cannot be
    // locked twice by one thread. The count covers the recorder's whole life, not the clouds since
    // the last wait.
    bool waitRaw(std::size_t count) {
        return waitFor(mutex, changed, [&] { return raw.size() >= count; });
    }
};

// Feeds clouds one at a time, each after the previous one came out whole.
void feed(Pipeline& pipeline, Recorder& recorder, std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        // The count is read before the push; read afterwards, it could already include the new
        // cloud, and the wait would then be for one that never comes.
        const std::size_t before = [&] {
            std::lock_guard<std::mutex> lock(recorder.mutex);
            return recorder.raw.size();
        }();
        // Waiting for each cloud keeps the queue from filling up. Pushed in a burst, clouds could
        // be dropped and the background filter would learn from fewer than intended.
        pipeline.slot(sensorCloud(first + i));
        // A failed ASSERT returns from `feed` only; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(recorder.waitRaw(before + 1));
    }
}

TEST(StaticCloudPipelineTest, EmitsForegroundIncludedAndRawCloudsInThatOrder) {
    Pipeline pipeline;
    Eigen::Affine3f transform = Eigen::Affine3f::Identity();
    // A pure shift without rotation, so each expected world coordinate is the sensor coordinate
    // plus a constant. Column 0 at x = 5 must come out at x = 105.
    transform.translation() = Eigen::Vector3f(100, 0, 2);
    pipeline.setLidarToWorldTransform(transform);
    Recorder recorder(pipeline);
    feed(pipeline, recorder, 0, 12);  // the background filter learns from the first ten
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_GE(recorder.included.size(), 1u);
    // While the filter learns, the number of entries per cloud may differ, so the check counts
    // back from the end, where the three entries of the last cloud, sequence 11, must stand.
    const std::size_t n = recorder.order.size();
    EXPECT_EQ(recorder.order[n - 3], "foreground11");
    EXPECT_EQ(recorder.order[n - 2], "included11");
    EXPECT_EQ(recorder.order[n - 1], "raw11");

    // No zones: the included cloud is the world cloud, in the layout of the input.
    const Pipeline::Cloud& included = recorder.included.back();
    EXPECT_EQ((static_cast<const ytl::Dim<2, 0>&>(included).size(1)), ROWS);
    ASSERT_EQ(included.size(), ROWS * COLUMNS);
    const auto& world = included.getSlice<WorldPoint>();
    const auto& sensor = included.getSlice<SensorCart>();
    for (std::size_t i = 0; i < included.size(); ++i) {
        if (i % COLUMNS == 3) {
            EXPECT_TRUE(world[i].isInvalid()) << "NaN stays NaN in the world frame";
            continue;
        }
        EXPECT_FLOAT_EQ(world[i].x, sensor[i].x + 100.0f);
        EXPECT_FLOAT_EQ(world[i].z, sensor[i].z + 2.0f);
    }
    // The foreground cloud keeps every row; only points classified foreground stay valid.
    const Pipeline::Cloud& foreground = recorder.foreground.back();
    ASSERT_EQ(foreground.size(), ROWS * COLUMNS);
    const auto& classes = foreground.getSlice<PointClassification>();
    for (std::size_t i = 0; i < foreground.size(); ++i) {
        if (i % COLUMNS == 3) {
            continue;  // a NaN return: whatever its class, it has no coordinates
        }
        // The class and the world point must agree: a point classified foreground keeps both, any
        // other loses both.
        const bool kept = !classes[i].isInvalid();
        EXPECT_EQ(kept, classes[i].overlaps(PointClassification::foreground()));
        EXPECT_EQ(kept, !foreground.getSlice<WorldPoint>()[i].isInvalid());
    }
}

TEST(StaticCloudPipelineTest, ZonesMarkPointsThatTheIncludedFilterInvalidates) {
    Pipeline pipeline;
    pipeline.getCloudZoneProcessor().addExclusionZone(squareZone(0, 10));  // x, y > 0: a quarter of the ring
    Recorder recorder(pipeline);
    feed(pipeline, recorder, 0, 11);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_FALSE(recorder.included.empty());
    const Pipeline::Cloud& included = recorder.included.back();
    const auto& world = included.getSlice<WorldPoint>();
    for (std::size_t i = 0; i < included.size(); ++i) {
        // The raw cloud serves as the reference since it comes out as it went in. `feed` returned
        // after the last raw cloud, so both `back()` calls refer to the same sequence.
        const SensorCart& p = recorder.raw.back().getSlice<SensorCart>()[i];
        // No transform is set here, so sensor coordinates can be compared with the zone directly.
        // Column 4, at about (3.54, 3.54), lies in it; column 12, at about (-3.54, 3.54), does
        // not.
        const bool inZone = !p.isInvalid() && p.x > 0 && p.y > 0;
        EXPECT_EQ(world[i].isInvalid(), inZone || p.isInvalid()) << i;
    }
}

TEST(StaticCloudPipelineTest, CartesianCloudsGainTheirPolarForm) {
    Pipeline pipeline;
    Recorder recorder(pipeline);
    ytl::SoA<SensorCart, PointIntensity> layout;
    // A 3-4-5 triangle: the expected range is sqrt(9 + 16) = 5, exact in float.
    layout.push_back(SensorCart(3, 4, 0), PointIntensity(1));
    pipeline.slot(CartesianCloud(
        CloudMeta(ytl::Dim<2, 0>(1, 1), ytl::SensorID("L"), ytl::Sequence(5), ytl::TimeStamp(1)), layout));
    // One cloud is enough here, as raw clouds come out even while the background filter is still
    // learning.
    ASSERT_TRUE(recorder.waitRaw(1));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_FLOAT_EQ(recorder.raw[0].getSlice<K7Polar>()[0].range, 5.0f);
}

// The J9 road: the cloud's own Cartesian column is ignored (set wrong here); the polar column gives
// the sensor-frame point (spin about +y), the K7 converter its K7 polar form.
TEST(StaticCloudPipelineTest, J9CloudsAreConvertedThroughBothConvertersIntoTheK7Layout) {
    Pipeline pipeline;
    Recorder recorder(pipeline);
    ytl::SoA<SensorCart, J9Polar, PointIntensity> layout;
    // Range 2 with a spin of pi/2 must land at (0, 0, -2). A result near -9 would show that the
    // Cartesian column had been used.
    layout.push_back(SensorCart(-9, -9, -9), J9Polar(2, static_cast<float>(M_PI / 2), 0), PointIntensity(3));
    // The NaN range checks that an invalid return keeps its place and its intensity instead of
    // being removed, which would break the 2 by 1 layout.
    layout.push_back(SensorCart(-9, -9, -9), J9Polar(NaN, 0, 0), PointIntensity(4));
    pipeline.slot(
        J9Cloud(CloudMeta(ytl::Dim<2, 0>(2, 1), ytl::SensorID("L"), ytl::Sequence(6), ytl::TimeStamp(2)), layout));
    ASSERT_TRUE(recorder.waitRaw(1));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    const K7Cloud& raw = recorder.raw[0];
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(static_cast<const ytl::Sequence&>(raw).value, 6u);
    const SensorCart& p = raw.getSlice<SensorCart>()[0];
    // Pi/2 rounded to float has a cosine that is not exactly zero, hence a tolerance rather than
    // equality.
    EXPECT_NEAR(p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(p.y, 0.0f, 1e-6f);
    EXPECT_NEAR(p.z, -2.0f, 1e-6f);
    EXPECT_FLOAT_EQ(raw.getSlice<K7Polar>()[0].range, 2.0f);
    EXPECT_NEAR(raw.getSlice<K7Polar>()[0].verticalAngle, static_cast<float>(-M_PI / 2), 1e-6f);
    EXPECT_TRUE(std::isnan(raw.getSlice<SensorCart>()[1].x));
    EXPECT_TRUE(std::isnan(raw.getSlice<K7Polar>()[1].range));
    EXPECT_EQ(raw.getSlice<PointIntensity>()[1].intensity, 4.0f);
}

TEST(StaticCloudPipelineTest, AFailingCloudIsDroppedAndTheNextOneStillFlows) {
    ScopedLogCapture log;
    Pipeline pipeline;
    bool thrown = false;
    // Throws for the first cloud only, so the second shows whether the worker survived the
    // exception.
    auto failing = ytl::ScopedConnection(pipeline.connectRawCloud([&thrown](K7Cloud) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("subscriber failed");
        }
    }));
    Recorder recorder(pipeline);  // connected after the failing one: misses the failed cloud
    pipeline.slot(sensorCloud(0));
    pipeline.slot(sensorCloud(1));
    ASSERT_TRUE(recorder.waitRaw(1));
    // Clouds are handled one after another, so once cloud 1 is out, the failure of cloud 0 has
    // already been counted and logged.
    EXPECT_EQ(pipeline.failedClouds(), 1u);
    EXPECT_EQ(log.count("[error] StaticCloudPipeline: A cloud of '' failed and was dropped: subscriber failed"), 1u);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(static_cast<const ytl::Sequence&>(recorder.raw.back()).value, 1u);
}

TEST(StaticCloudPipelineTest, KeepsTheTwoNewestCloudsWhileTheChainIsBusyAndCountsTheDropped) {
    const DebugLogLevel debug;  // the drop is logged at debug level
    ScopedLogCapture log;
    Pipeline pipeline;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    // Holds the worker inside the raw signal of cloud 0. `wait_for` gives up the mutex while it
    // waits, so the test can take it to set `release`; the flag stays true, so later clouds pass
    // at once.
    auto blocker = ytl::ScopedConnection(pipeline.connectRawCloud([&](K7Cloud) {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    }));
    Recorder recorder(pipeline);
    pipeline.slot(sensorCloud(0));
    // Cloud 0 must have left the queue before more are pushed, or it would count as one of the
    // waiting clouds and be dropped in place of cloud 1.
    ASSERT_TRUE(waitFor(mutex, changed, [&] { return entered; }));
    pipeline.slot(sensorCloud(1));
    pipeline.slot(sensorCloud(2));
    EXPECT_EQ(pipeline.queueDroppedClouds(), 0u);  // two waiting: within the bound
    // Clouds 1 and 2 are waiting, so the third waiting cloud pushes out the oldest, cloud 1.
    pipeline.slot(sensorCloud(3));
    EXPECT_EQ(pipeline.queueDroppedClouds(), 1u);  // counted on the pushing thread, before the push returns
    {
        // Setting the flag under the mutex keeps the change from falling between the blocker's
        // check and its sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(recorder.waitRaw(3));
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // Only raw entries appear because the three processed clouds all fall within the filter's ten
    // learning clouds.
    EXPECT_EQ(recorder.order, (std::vector<std::string>{"raw0", "raw2", "raw3"}));
    EXPECT_EQ(pipeline.queueDroppedClouds(), 1u);
    EXPECT_EQ(log.count("[debug] StaticCloudPipeline: Dropped the oldest waiting cloud of '': two newer ones came "
                        "while the chain was busy (1 so far)"),
              1u);
    EXPECT_EQ(pipeline.failedClouds(), 0u);
}

TEST(StaticCloudPipelineTest, AfterStopNothingComesOut) {
    Pipeline pipeline;
    Recorder recorder(pipeline);
    feed(pipeline, recorder, 0, 1);
    pipeline.stop();
    // Each of the three input types is pushed after the stop, since each has its own `slot`
    // overload.
    pipeline.slot(sensorCloud(1));
    pipeline.slot(sensorCloud(2));
    ytl::SoA<SensorCart, J9Polar, PointIntensity> j9;
    j9.push_back(SensorCart(1, 0, 0), J9Polar(1, 0, 0), PointIntensity(1));
    pipeline.slot(
        J9Cloud(CloudMeta(ytl::Dim<2, 0>(1, 1), ytl::SensorID("L"), ytl::Sequence(3), ytl::TimeStamp(3)), j9));
    ytl::SoA<SensorCart, PointIntensity> cart;
    cart.push_back(SensorCart(1, 0, 0), PointIntensity(1));
    pipeline.slot(
        CartesianCloud(CloudMeta(ytl::Dim<2, 0>(1, 1), ytl::SensorID("L"), ytl::Sequence(4), ytl::TimeStamp(4)), cart));
    Pipeline flushed;  // a second pipeline's cloud shows the first had time to deliver
    Recorder other(flushed);
    feed(flushed, other, 0, 1);
    std::lock_guard<std::mutex> lock(recorder.mutex);
    EXPECT_EQ(recorder.raw.size(), 1u);
}

// Without a subscriber that keeps the cloud as it came, no stage copies the cloud's columns: the
// foreground filter invalidates the background points in the very column the cloud came with. A
// raw subscriber gets the cloud as it came, and so does an included subscriber that wants it, so
// the chain then writes copies; an included subscriber that wants no cloud keeps nothing and gets
// nothing.
TEST(StaticCloudPipelineTest, TheChainWritesTheColumnsInPlaceUnlessASubscriberKeepsThem) {
    // `unwanted` connects a subscriber whose second argument returns false, which must cost no
    // copy, just as having no subscriber does.
    enum class Included { none, unwanted, wanted };
    struct Case {
        const char* name;
        bool rawSubscriber;
        Included included;
    };
    for (const Case c :
         {Case{"no raw or included subscriber", false, Included::none}, Case{"raw subscriber", true, Included::none},
          Case{"included subscriber that wants no cloud", false, Included::unwanted},
          Case{"included subscriber that wants the clouds", false, Included::wanted}}) {
        // What the slots touch outlives the pipeline, whose worker is joined when it goes.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<const SensorCart*, Pipeline::Cloud>> foreground;
        std::vector<K7Cloud> raw;
        std::vector<Pipeline::Cloud> included;
        Pipeline pipeline;
        Recorder learning(pipeline);
        feed(pipeline, learning, 0, 10);  // the background model's learning, paced by its raw clouds
        ytl::ScopedConnections connections;
        connections += pipeline.connectForegroundCloud([&](Pipeline::Cloud cloud) {
            std::lock_guard<std::mutex> lock(mutex);
            // The address of the first Cartesian point identifies the column's storage. If it
            // equals the address noted before the push, the chain wrote in place.
            foreground.emplace_back(cloud.getSlice<SensorCart>().cbegin(), cloud);
            changed.notify_all();
        });
        if (c.rawSubscriber) {
            connections += pipeline.connectRawCloud([&](K7Cloud cloud) {
                std::lock_guard<std::mutex> lock(mutex);
                raw.push_back(cloud);
                changed.notify_all();
            });
        }
        if (c.included != Included::none) {
            connections += pipeline.connectIncludedCloud(
                [&](Pipeline::Cloud cloud) {
                    std::lock_guard<std::mutex> lock(mutex);
                    included.push_back(cloud);
                    changed.notify_all();
                },
                [wanted = c.included == Included::wanted] { return wanted; });
        }
        // The learning recorder subscribes to raw and included clouds, which would force copies in
        // every case.
        learning.connections.disconnectAll();
        // The first cloud after the disconnection still finds the learning slot's entry.
        std::vector<const SensorCart*> given;
        // Three clouds go through but only the last is judged, which gives the disconnection time
        // to take effect.
        for (std::uint64_t seq = 10; seq < 13; ++seq) {
            K7Cloud cloud = sensorCloud(seq);
            // The address has to be noted before the move. Moving the cloud in then leaves the
            // test without a copy of its own that could share the column.
            given.push_back(cloud.getSlice<SensorCart>().cbegin());
            pipeline.slot(std::move(cloud));
            // The unwanted subscriber is left out of the wait because it must receive nothing.
            ASSERT_TRUE(waitFor(mutex, changed, [&] {
                return foreground.size() == given.size() && (!c.rawSubscriber || raw.size() == given.size()) &&
                       (c.included != Included::wanted || included.size() == given.size());
            })) << c.name;
        }
        std::lock_guard<std::mutex> lock(mutex);
        const Pipeline::Cloud& last = foreground.back().second;
        const bool kept = c.rawSubscriber || c.included == Included::wanted;
        // The addresses must match when nobody keeps the cloud and must differ when somebody does.
        EXPECT_EQ(foreground.back().first == given.back(), !kept) << c.name;
        std::size_t invalidated = 0;
        for (std::size_t i = 0; i < last.size(); ++i) {
            // Column 3 came in invalid and is skipped, so the sum counts background points that
            // the filter itself invalidated. Without any, the address check would prove nothing
            // about writing.
            invalidated += last.getSlice<SensorCart>()[i].isInvalid() && i % COLUMNS != 3 ? 1 : 0;
        }
        EXPECT_GT(invalidated, 0u) << c.name << ": the foreground filter wrote nothing";
        if (c.included == Included::unwanted) {
            EXPECT_TRUE(included.empty()) << c.name;
        }
        const ytl::Slice<SensorCart>* keptPoints = nullptr;
        if (c.rawSubscriber && !raw.empty()) {
            keptPoints = &raw.back().getSlice<SensorCart>();
        } else if (c.included == Included::wanted && !included.empty()) {
            keptPoints = &included.back().getSlice<SensorCart>();
        }
        // Guards the dereferences that follow: `keptPoints` is null exactly when no subscriber
        // keeps the cloud, and the later checks test `kept` first.
        ASSERT_EQ(keptPoints != nullptr, kept) << c.name;
        ASSERT_TRUE(!kept || keptPoints->size() == ROWS * COLUMNS) << c.name;
        for (std::size_t i = 0; kept && i < keptPoints->size(); ++i) {
            // The kept cloud must show only its original NaN column; any other invalid point means
            // that the filter wrote into a column a subscriber holds.
            EXPECT_EQ((*keptPoints)[i].isInvalid(), i % COLUMNS == 3) << c.name << " point " << i;
        }
    }
}

TEST(StaticCloudPipelineTest, ReadsItsStagesSettingsWithoutMovingTheCaller) {
    SettingsManager settings;
    settings.pathPush("StaticCloudPipeline");
    // Both values differ from what a pipeline without settings uses, so seeing them proves that
    // they were read.
    settings.set<bool>("WeatherAlert.enabled", true);
    settings.set<bool>("ExclusionZones.enabled", false);
    // Pushing an empty element serves to read the current path from the return value; the pop
    // undoes the push before the pipeline is built.
    const std::string before = settings.pathPush("");
    settings.pathPop();
    Pipeline pipeline(settings, "L");
    EXPECT_TRUE(pipeline.getWeatherAlert().enabled());
    EXPECT_FALSE(pipeline.getCloudZoneProcessor().exclusionZonesEnabled());
    EXPECT_EQ(settings.pathPush(""), before);
}

// The background filter's reader enters sections it may not find, which creates them: it reads a
// copy, so that a later save of the live settings does not gain them.
TEST(StaticCloudPipelineTest, ReadingItsStagesSettingsAddsNothingToThem) {
    SettingsManager settings;
    settings.pathPush("StaticCloudPipeline");
    settings.set<bool>("WeatherAlert.enabled", true);
    Pipeline pipeline(settings, "L");
    // Shows that the settings were really read, so the absence of the new section below means
    // something.
    EXPECT_TRUE(pipeline.getWeatherAlert().enabled());
    EXPECT_FALSE(settings.exists("BackgroundFilter"));
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
