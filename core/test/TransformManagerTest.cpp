/*
 * Exercises a graph of named frames whose links carry poses over time: a lookup walks the path
 * between two frames, composes the links and inverts those taken backwards. Setting a link returns
 * nothing, so refusals are read from the captured log, while a lookup returns a code and resets
 * its output pose on failure. A link set with stamp 0 is static, and other stamps build a series
 * in nanoseconds that the lookup method reads. Further tests remove and rename frames, pass the
 * graph through settings, and rebuild it while two threads read.
 */
#include <core/TransformManager.h>
#include <core/TransformSettings.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <sstream>
#include <thread>

using namespace varnello;
using TM = TransformManager;

namespace {

// The yaw is in radians. The stamp belongs to the pose itself and is separate from the stamp
// passed to setTransform, which places the pose in the link's series.
Pose makePose(float x, float y, float z, float yaw, int64_t stamp = 0) {
    Pose pose;
    pose.setPosition(x, y, z);
    pose.setOrientationFromExtrinsicYPR(yaw, 0.0f, 0.0f);
    pose.setStamp(stamp);
    return pose;
}

// Only the transforms are compared, so stamps may differ. Eigen's isApprox scales the tolerance
// with the size of the matrices, while the second test is absolute.
bool samePose(const Pose& a, const Pose& b, float tolerance = 1e-5f) {
    return a.toTransform().isApprox(b.toTransform(), tolerance) ||
           (a.toTransform() - b.toTransform()).norm() < tolerance;
}

// This is the state in which a failed lookup leaves its output; the stamp is checked here because
// samePose ignores it.
bool isIdentity(const Pose& pose) { return samePose(pose, Pose()) && pose.stamp() == 0; }

}  // namespace

TEST(TransformManagerLookup, ResultCodesOfTheSimpleCases) {
    TM manager;
    // The output starts away from identity and with a stamp of 5, so that a lookup which leaves it
    // alone is noticed.
    Pose out = makePose(1, 1, 1, 1, 5);
    EXPECT_EQ(manager.getTransform(L"A", L"A", out), TM::Success);
    EXPECT_TRUE(isIdentity(out));
    // NoFrames is kept for an empty graph. Once there are frames, an unknown name and two frames
    // without a path between them both give NotFound.
    EXPECT_EQ(manager.getTransform(L"A", L"B", out), TM::NoFrames);

    manager.setTransform(L"A", L"B", makePose(1, 0, 0, 0), 0);
    manager.setTransform(L"C", L"D", makePose(0, 1, 0, 0), 0);
    // The capture starts after the links are set, so the empty log at the end shows that these
    // failed lookups are silent.
    ScopedLogCapture log;
    EXPECT_EQ(manager.getTransform(L"A", L"x", out), TM::NotFound);
    EXPECT_EQ(manager.getTransform(L"A", L"C", out), TM::NotFound);
    EXPECT_EQ(manager.getTransform(L"a", L"B", out), TM::NotFound);  // names are case-sensitive
    EXPECT_TRUE(isIdentity(out));
    EXPECT_TRUE(log.messages().empty());
}

TEST(TransformManagerLookup, LinkAnswersBothDirections) {
    TM manager;
    const Pose p = makePose(1, 2, 3, 0.5f);
    manager.setTransform(L"A", L"B", p, 0);
    // A link set with stamp 0 is static: each method must give the same pose for a request at 0 as
    // for one 5000 s later, and the opposite direction is served by inverting that one link.
    for (const auto method : {TM::MostRecent, TM::Extrapolated, TM::Interpolated}) {
        for (const int64_t stamp : {int64_t(0), int64_t(77), int64_t(5000000000000)}) {
            Pose out;
            ASSERT_EQ(manager.getTransform(L"A", L"B", stamp, method, out), TM::Success);
            EXPECT_TRUE(samePose(out, p));
            ASSERT_EQ(manager.getTransform(L"B", L"A", stamp, method, out), TM::Success);
            EXPECT_TRUE(samePose(out, p.toInversePose()));
        }
    }
    EXPECT_EQ(manager.getFrames(), (std::vector<std::wstring>{L"A", L"B"}));
}

TEST(TransformManagerLookup, PathsComposeAndCyclesAreRefused) {
    TM manager;
    const Pose p1 = makePose(1, 0, 0, 0.3f);
    const Pose p2 = makePose(0, 2, 1, -1.1f);
    manager.setTransform(L"A", L"B", p1, 0);
    manager.setTransform(L"B", L"C", p2, 0);

    // The pose from A to B applies first and therefore stands on the right of the product.
    const Pose composed(Eigen::Affine3f(p2.toTransform() * p1.toTransform()), 0);
    Pose out;
    ASSERT_EQ(manager.getTransform(L"A", L"C", out), TM::Success);
    EXPECT_TRUE(samePose(out, composed));
    ASSERT_EQ(manager.getTransform(L"C", L"A", out), TM::Success);
    EXPECT_TRUE(samePose(out, composed.toInversePose()));
    // Only a path through another frame counts as indirect; A and B are linked directly, which is
    // why their link may be set again further down.
    EXPECT_TRUE(manager.indirectConnectionExists(L"A", L"C"));
    EXPECT_FALSE(manager.indirectConnectionExists(L"A", L"B"));

    {
        ScopedLogCapture log;
        // A to C would close a cycle over B, and the other two link a frame to itself. Each
        // refusal logs one message, which makes three, and the refused Z must not stay behind as a
        // frame.
        manager.setTransform(L"A", L"C", makePose(9, 9, 9, 0), 0);
        manager.setTransform(L"B", L"B", makePose(9, 9, 9, 0), 0);
        manager.setTransform(L"Z", L"Z", makePose(9, 9, 9, 0), 0);
        EXPECT_TRUE(
            log.contains("which already have an indirect connection.This new inputted transform will be ignored."));
        EXPECT_EQ(log.messages().size(), 3u);
    }
    ASSERT_EQ(manager.getTransform(L"A", L"C", out), TM::Success);
    EXPECT_TRUE(samePose(out, composed));
    EXPECT_FALSE(manager.hasFrame(L"Z"));

    // Setting an existing direct link again is no cycle: at the same stamp 0 the new pose takes
    // the place of the old one.
    const Pose p1b = makePose(5, 0, 0, 0);
    manager.setTransform(L"A", L"B", p1b, 0);
    ASSERT_EQ(manager.getTransform(L"A", L"B", out), TM::Success);
    EXPECT_TRUE(samePose(out, p1b));
}

TEST(TransformManagerSeries, LookupByTimeAndMethod) {
    TM manager;
    const Pose at100 = makePose(0, 0, 0, 0.0f);
    const Pose at200 = makePose(10, 20, 0, 1.0f);
    manager.setTransform(L"A", L"B", at100, 100);
    manager.setTransform(L"A", L"B", at200, 200);

    struct Case {
        int64_t stamp;
        TM::InterpolationMethod method;
        TM::TransformManagerResult result;
        float x;       // expected position x (y is twice x)
        float yaw;     // expected yaw
        int64_t time;  // expected stamp of the result
    };
    // One nanosecond more than 10 s past the newest entry, where even Extrapolated gives up.
    const int64_t late = 200 + 10000000000LL + 1;
    // Halfway, at 150, x is 5 and yaw 0.5; at 250 the slope runs on to 15 and 1.5. Extrapolation
    // only works forwards, so 50 is out of range. MostRecent takes the entry at 200 whatever the
    // request and stamps the result with the later of the two times: 200 for a request of 150, 250
    // for one of 250.
    const Case cases[] = {
        {150, TM::Extrapolated, TM::Success, 5.0f, 0.5f, 150},
        {150, TM::Interpolated, TM::Success, 5.0f, 0.5f, 150},
        {150, TM::MostRecent, TM::Success, 10.0f, 1.0f, 200},
        {200, TM::Interpolated, TM::Success, 10.0f, 1.0f, 200},
        {100, TM::Extrapolated, TM::Success, 0.0f, 0.0f, 100},
        {50, TM::Extrapolated, TM::TimeOutOfRange, 0.0f, 0.0f, 0},
        {50, TM::MostRecent, TM::Success, 10.0f, 1.0f, 200},
        {250, TM::Interpolated, TM::TimeOutOfRange, 0.0f, 0.0f, 0},
        {250, TM::Extrapolated, TM::Success, 15.0f, 1.5f, 250},
        {250, TM::MostRecent, TM::Success, 10.0f, 1.0f, 250},
        {late, TM::Extrapolated, TM::TimeOutOfRange, 0.0f, 0.0f, 0},
        {late, TM::Interpolated, TM::TimeOutOfRange, 0.0f, 0.0f, 0},
    };
    // Failed rows pass through the same checks, because a reset pose has zero position, yaw and
    // stamp, just as those rows expect.
    for (const auto& c : cases) {
        Pose out;
        ASSERT_EQ(manager.getTransform(L"A", L"B", c.stamp, c.method, out), c.result) << c.stamp << " " << c.method;
        EXPECT_NEAR(out.position().x(), c.x, 1e-4f) << c.stamp << " " << c.method;
        EXPECT_NEAR(out.position().y(), 2.0f * c.x, 1e-4f);
        EXPECT_NEAR(out.toRotationExtrinsicYPR()[0], c.yaw, 1e-5f) << c.stamp << " " << c.method;
        EXPECT_NEAR(out.orientation().norm(), 1.0f, 1e-6f);
        EXPECT_EQ(out.stamp(), c.time) << c.stamp << " " << c.method;
    }

    ScopedLogCapture log;
    Pose out;
    manager.getTransform(L"A", L"B", 250, TM::Interpolated, out);
    EXPECT_TRUE(log.contains("Transform time out of range using Interpolated.  Likely sensor data"));

    // The search details are logged at trace level only. The logging manager is a singleton shared
    // with the other tests, so the former level is put back straight after the lookup.
    const LogLevel level = LoggingManager::getInstance().getDefaultLogLevel();
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    manager.getTransform(L"A", L"B", 150, TM::Interpolated, out);
    LoggingManager::getInstance().setDefaultLogLevel(level);
    for (const char* line :
         {"Searching for pose with time 150", "Pose before                  100", "Pose after                   200"}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

TEST(TransformManagerSeries, NanosecondStampsInterpolateExactly) {
    TM manager;
    // Stamps of this size lie between 2^60 and 2^61, where a double can only step by 256, hence
    // the tolerance on the returned stamp. A float would step by about 137 s and merge the two
    // entries.
    const int64_t t0 = 1700000000123456789LL;
    const int64_t t1 = t0 + 100000000LL;  // 0.1 s later
    manager.setTransform(L"vehicle", L"world", makePose(0, 0, 0, 0), t0);
    manager.setTransform(L"vehicle", L"world", makePose(1, 0, 0, 0), t1);
    // A quarter of the way, 25 ms into 100 ms, so x is 0.25.
    const int64_t request = t0 + 25000000LL;
    Pose out;
    ASSERT_EQ(manager.getTransform(L"vehicle", L"world", request, TM::Interpolated, out), TM::Success);
    EXPECT_NEAR(std::llabs(out.stamp() - request), 0, 256);  // within the resolution of the series keys
    EXPECT_NEAR(out.position().x(), 0.25f, 1e-3f);
}

TEST(TransformManagerSeries, StaticAndSingleEntrySeries) {
    TM manager;
    // The pose's own stamp of 99 does not make the link time-stamped; the 0 passed to setTransform
    // decides that.
    const Pose fixed = makePose(3, 0, 0, 0.2f, 99);
    manager.setTransform(L"camera", L"world", fixed, 0);
    for (const auto method : {TM::Extrapolated, TM::Interpolated}) {
        Pose out;
        EXPECT_EQ(manager.getTransform(L"camera", L"world", 123456, method, out), TM::Success);
        EXPECT_TRUE(samePose(out, fixed));
        EXPECT_EQ(out.stamp(), 123456);  // the latest of the request and the pose's own stamp
    }

    // A single time-stamped entry cannot serve a later time except by MostRecent.
    manager.setTransform(L"ins", L"world", makePose(1, 0, 0, 0), 1000);
    // The request is well within 10 s of the entry, but one entry gives no slope to extend and no
    // second end to interpolate towards.
    for (const auto method : {TM::Extrapolated, TM::Interpolated}) {
        Pose out;
        EXPECT_EQ(manager.getTransform(L"ins", L"world", 2000, method, out), TM::TimeOutOfRange);
        EXPECT_TRUE(isIdentity(out));
    }
    Pose out;
    EXPECT_EQ(manager.getTransform(L"ins", L"world", 2000, TM::MostRecent, out), TM::Success);

    // Once a stamped pose joins a static one, the time rules apply to both entries.
    manager.setTransform(L"camera", L"world", makePose(5, 0, 0, 0.2f), 1000);
    // The static pose now acts as an entry at time 0 with x = 3, so 500 lies halfway to x = 5 at
    // 1000.
    ASSERT_EQ(manager.getTransform(L"camera", L"world", 500, TM::Interpolated, out), TM::Success);
    EXPECT_NEAR(out.position().x(), 4.0f, 1e-4f);
}

TEST(TransformManagerSeries, TrimmingKeepsTheWindow) {
    struct Case {
        int64_t last;
        std::vector<int64_t> kept;
    };
    // In the first case 0 and 1 are dropped, while 2 stays although it is 20000000001 ns older
    // than the newest entry. In the second case 5 s is too short a span to drop anything.
    const Case cases[] = {
        {20000000003LL, {2, 20000000003LL}},
        {5000000000LL, {0, 1, 2, 5000000000LL}},
    };
    for (const auto& c : cases) {
        TM manager;
        for (const int64_t stamp : {int64_t(0), int64_t(1), int64_t(2), c.last}) {
            manager.setTransform(L"A", L"B", makePose(static_cast<float>(stamp % 7), 0, 0, 0), stamp);
        }
        for (const int64_t stamp : {int64_t(0), int64_t(1), int64_t(2)}) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), stamp) != c.kept.end();
            Pose out;
            // Interpolated refuses a time before the first entry, so success means that the series
            // still reaches back to this stamp. The probe works only because trimming takes the
            // oldest entries first: a gap in the middle would be interpolated over.
            const auto result = manager.getTransform(L"A", L"B", stamp, TM::Interpolated, out);
            EXPECT_EQ(result == TM::Success, kept) << "stamp " << stamp << " with newest " << c.last;
        }
    }
}

TEST(TransformManagerSeries, ComposedStampIsTheLatestUsed) {
    TM manager;
    // The pose carries its own stamp of 10 on a static link, so it takes part in the choice of the
    // latest stamp.
    manager.setTransform(L"A", L"B", makePose(1, 0, 0, 0, 10), 0);
    manager.setTransform(L"B", L"C", makePose(1, 0, 0, 0), 30);
    manager.setTransform(L"B", L"C", makePose(2, 0, 0, 0), 40);
    Pose out;
    // The latest of the request 5, the static pose's 10 and the newest entry's 40 is 40.
    ASSERT_EQ(manager.getTransform(L"A", L"C", 5, TM::MostRecent, out), TM::Success);
    EXPECT_EQ(out.stamp(), 40);
    // The second link is interpolated halfway between 30 and 40 to x = 1.5, and the static link
    // adds 1. The stamp is 35, as the static pose's 10 is older.
    ASSERT_EQ(manager.getTransform(L"A", L"C", 35, TM::Interpolated, out), TM::Success);
    EXPECT_EQ(out.stamp(), 35);
    EXPECT_NEAR(out.position().x(), 2.5f, 1e-5f);
}

TEST(TransformManagerFrames, RemovingAFrameRelinksItsNeighbours) {
    TM manager;
    const Pose ab = makePose(1, 0, 0, 0.4f);
    const Pose bc = makePose(0, 3, 0, -0.2f);
    manager.setTransform(L"A", L"B", ab, 0);
    manager.setTransform(L"B", L"C", bc, 0);
    manager.setTransform(L"D", L"C", makePose(1, 1, 1, 0), 0);
    Pose before;
    ASSERT_EQ(manager.getTransform(L"A", L"C", before), TM::Success);

    // B lies between A and C, so its two links are folded into one direct link with the composed
    // pose. The lookup result must stay the same, and the connection no longer counts as indirect.
    EXPECT_EQ(manager.removeFrame(L"B"), TM::Success);
    EXPECT_EQ(manager.getFrames(), (std::vector<std::wstring>{L"A", L"C", L"D"}));
    Pose after;
    ASSERT_EQ(manager.getTransform(L"A", L"C", after), TM::Success);
    EXPECT_TRUE(samePose(after, before));
    EXPECT_FALSE(manager.indirectConnectionExists(L"A", L"C"));

    // D hangs on a single link, so there are no neighbours to join and it simply disappears.
    EXPECT_EQ(manager.removeFrame(L"D"), TM::Success);
    EXPECT_EQ(manager.getFrames(), (std::vector<std::wstring>{L"A", L"C"}));
    EXPECT_EQ(manager.removeFrame(L"nothing"), TM::NotFound);
}

// The frames a hub links renumber when an earlier one goes: each removal leaves the others with
// their own poses (the sensors of one site, removed one by one from the front).
TEST(TransformManagerFrames, RemovingEarlierFramesKeepsTheLaterOnesAndTheirPoses) {
    TM manager;
    const int count = 12;
    for (int i = 0; i < count; ++i) {
        // Each frame's x is its own number, so a pose picked up from a shifted neighbour shows at
        // once: f3 must still read 3 after f0 to f2 are gone.
        manager.setTransform(L"f" + std::to_wstring(i), L"world", makePose(static_cast<float>(i), 0, 0, 0), 0);
    }
    // The loop stops one short, so that there is a frame left to check after each removal.
    for (int gone = 0; gone < count - 1; ++gone) {
        SCOPED_TRACE(gone);
        ASSERT_EQ(manager.removeFrame(L"f" + std::to_wstring(gone)), TM::Success);
        EXPECT_FALSE(manager.hasFrame(L"f" + std::to_wstring(gone)));
        for (int kept = gone + 1; kept < count; ++kept) {
            Pose pose;
            ASSERT_EQ(manager.getTransform(L"f" + std::to_wstring(kept), L"world", pose), TM::Success);
            EXPECT_FLOAT_EQ(pose.position().x(), static_cast<float>(kept));
        }
    }
}

TEST(TransformManagerFrames, RenamingRefusesNamesInUse) {
    TM manager;
    EXPECT_EQ(manager.updateFrameName(L"A", L"B"), TM::NotFound);
    manager.setTransform(L"A", L"B", makePose(1, 0, 0, 0), 0);
    ScopedLogCapture log;
    // A name in use gives the same NotFound as an unknown frame; only the warning in the log tells
    // the two apart.
    EXPECT_EQ(manager.updateFrameName(L"A", L"B"), TM::NotFound);
    EXPECT_TRUE(log.contains("[warn]"));
    EXPECT_EQ(manager.updateFrameName(L"missing", L"C"), TM::NotFound);
    // Renaming a frame to its own name succeeds, so the frame itself must not count as a user of
    // that name.
    EXPECT_EQ(manager.updateFrameName(L"A", L"A"), TM::Success);
    EXPECT_EQ(manager.updateFrameName(L"A", L"lidar"), TM::Success);
    // The renamed frame keeps its place in the order and its links.
    EXPECT_EQ(manager.getFrames(), (std::vector<std::wstring>{L"lidar", L"B"}));
    Pose out;
    EXPECT_EQ(manager.getTransform(L"lidar", L"B", out), TM::Success);
    EXPECT_TRUE(samePose(out, makePose(1, 0, 0, 0)));
}

TEST(TransformManagerFrames, OriginsAreKeptApartFromTheGraph) {
    TM manager;
    std::string label = "untouched";
    Pose pose = makePose(7, 7, 7, 0);
    // Unlike a failed getTransform, which resets its output, a failed getOrigin leaves the label
    // as the caller set it.
    EXPECT_FALSE(manager.getOrigin(L"site", label, pose));
    EXPECT_EQ(label, "untouched");
    manager.setOrigin(L"site", "WGS84", makePose(1, 2, 3, 0));
    EXPECT_TRUE(manager.getOrigin(L"site", label, pose));
    EXPECT_EQ(label, "WGS84");
    EXPECT_TRUE(samePose(pose, makePose(1, 2, 3, 0)));
    EXPECT_FALSE(manager.hasFrame(L"site"));

    // Loading replaces the whole content: settings without links still succeed, and the origins
    // set before are gone.
    EXPECT_EQ(manager.loadTransforms(SettingsManager()), TM::Success);
    EXPECT_FALSE(manager.getOrigin(L"site", label, pose));
}

class TransformManagerSettings : public ::testing::Test {
protected:
    // The rotation is identity and only x varies, so poses along a path add up as plain numbers.
    static std::string linkXml(const std::string& from, const std::string& to, const std::string& x) {
        return "<Transform><fromFrameName>" + from + "</fromFrameName><toFrameName>" + to +
               "</toFrameName><Position><x>" + x +
               "</x><y>0</y><z>0</z></Position><orientationMethod>quaternion</orientationMethod>"
               "<Quaternion><w>1</w><x>0</x><y>0</y><z>0</z></Quaternion></Transform>";
    }

    static SettingsManager storeFrom(const std::string& transforms) {
        SettingsManager settings;
        std::istringstream in("<Settings><Transforms>" + transforms + "</Transforms></Settings>");
        // EXPECT is used since the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(settings.loadStream(in, SettingsManager::XML)) << settings.getLastError();
        return settings;
    }
};

TEST_F(TransformManagerSettings, StoreWritesEachLinkOnceFromTheLaterFrame) {
    TM manager;
    SettingsManager settings;
    // An empty graph reports NotFound and must not leave an empty section in the settings.
    EXPECT_EQ(manager.storeTransforms(settings, true), TM::NotFound);
    EXPECT_FALSE(settings.exists("Transforms"));

    const Pose p = makePose(1, 2, 3, 0.5f);
    manager.setTransform(L"A", L"B", p, 0);
    EXPECT_EQ(manager.storeTransforms(settings, true), TM::Success);
    settings.pathPush("Transforms");
    ASSERT_EQ(settings.getChildCount("Transform"), 1);
    settings.pathPush("Transform", 0, nullptr);
    // B joined the graph after A, so the link is written from B to A and its pose is the inverse
    // of the one that was set.
    EXPECT_EQ(settings.get<std::string>("fromFrameName"), "B");
    EXPECT_EQ(settings.get<std::string>("toFrameName"), "A");
    EXPECT_TRUE(samePose(getPose(settings), p.toInversePose(), 1e-5f));
}

TEST_F(TransformManagerSettings, LoadAndStoreRoundTrip) {
    // The names hold an accented letter as the UTF-8 bytes C3 A9, which must come back as the
    // single wide character 00E9. The third link joins two frames already connected over world and
    // is therefore ignored.
    const SettingsManager source =
        storeFrom(linkXml("lidar \xC3\xA9t\xC3\xA9", "world", "4") + linkXml("camera", "world", "-2") +
                  linkXml("camera", "lidar \xC3\xA9t\xC3\xA9", "0"));
    TM manager;
    ScopedLogCapture log;
    const LogLevel level = LoggingManager::getInstance().getDefaultLogLevel();
    // The message for each loaded link appears at debug level, so the level is lowered for the
    // load and then restored.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    EXPECT_EQ(manager.loadTransforms(source), TM::Success);
    LoggingManager::getInstance().setDefaultLogLevel(level);
    EXPECT_TRUE(log.contains("Loaded transform from camera to world"));
    EXPECT_TRUE(log.contains("which already have an indirect connection"));  // the third link closes a cycle
    // Frames are listed in the order in which the links first name them.
    EXPECT_EQ(manager.getFrames(), (std::vector<std::wstring>{L"lidar \u00e9t\u00e9", L"world", L"camera"}));

    SettingsManager stored;
    ASSERT_EQ(manager.storeTransforms(stored, false), TM::Success);
    TM reloaded;
    ASSERT_EQ(reloaded.loadTransforms(stored), TM::Success);
    Pose original;
    Pose copy;
    ASSERT_EQ(manager.getTransform(L"camera", L"lidar \u00e9t\u00e9", original), TM::Success);
    ASSERT_EQ(reloaded.getTransform(L"camera", L"lidar \u00e9t\u00e9", copy), TM::Success);
    EXPECT_TRUE(samePose(original, copy));
    // Camera to world is -2 and lidar to world is 4, so camera to lidar is -2 - 4 = -6. The
    // ignored third link would have given 0.
    EXPECT_NEAR(copy.position().x(), -6.0f, 1e-5f);
}

TEST_F(TransformManagerSettings, StoreWithoutClearDropsSurplusLinks) {
    // Three links are already present and only one is stored, so the two left over must be removed
    // even though clearing is off; otherwise the next load would bring them back.
    SettingsManager settings = storeFrom(linkXml("a", "b", "1") + linkXml("b", "c", "1") + linkXml("c", "d", "1"));
    TM manager;
    manager.setTransform(L"A", L"B", makePose(1, 0, 0, 0), 0);
    ASSERT_EQ(manager.storeTransforms(settings, false), TM::Success);
    settings.pathResetToRoot();
    settings.pathPush("Transforms");
    EXPECT_EQ(settings.getChildCount("Transform"), 1);
    settings.pathPop();

    TM reloaded;
    ASSERT_EQ(reloaded.loadTransforms(settings), TM::Success);
    // B comes first because the stored link runs from B to A.
    EXPECT_EQ(reloaded.getFrames(), (std::vector<std::wstring>{L"B", L"A"}));
}

TEST_F(TransformManagerSettings, TheReaderTakesTheLinksInTheirOrderAndLeavesTheCursor) {
    SettingsManager settings = storeFrom(linkXml("a", "b", "1") + linkXml("b \xC3\xA9", "c", "-3"));
    // The reader has to move within the settings to reach the links, so the caller's position is
    // noted to show that it is restored.
    const std::string cursor = settings.path();
    const std::vector<TransformLinkSettings> links = readTransformLinks(settings);
    EXPECT_EQ(settings.path(), cursor);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].from, L"a");
    EXPECT_EQ(links[1].from, L"b \u00e9");
    EXPECT_EQ(links[1].to, L"c");
    EXPECT_NEAR(links[1].pose.position().x(), -3.0f, 1e-6f);

    // The links are written and read again without a manager between them, so order, wide names
    // and poses depend on these two functions alone.
    SettingsManager written;
    writeTransformLinks(written, links, false);
    const std::vector<TransformLinkSettings> again = readTransformLinks(written);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].from, links[1].from);
    EXPECT_TRUE(samePose(again[1].pose, links[1].pose));
    EXPECT_TRUE(readTransformLinks(SettingsManager()).empty());
}

TEST_F(TransformManagerSettings, FailedLoadLeavesTheManagerAsItWas) {
    TM manager;
    manager.setTransform(L"A", L"B", makePose(1, 0, 0, 0), 0);
    manager.setOrigin(L"A", "origin", Pose());

    // This link has no toFrameName. It follows a valid one from p to q, so a load that applied
    // links as it read them would leave p and q in the graph.
    const std::string brokenLink = "<Transform><fromFrameName>x</fromFrameName><Position><x>1</x><y>0</y><z>0</z>"
                                   "</Position><orientationMethod>quaternion</orientationMethod><Quaternion><w>1</w>"
                                   "<x>0</x><y>0</y><z>0</z></Quaternion></Transform>";
    EXPECT_ANY_THROW(manager.loadTransforms(storeFrom(linkXml("p", "q", "1") + brokenLink)));
    try {
        // The byte FF cannot occur in UTF-8, so converting the name to wide characters has to
        // throw.
        manager.loadTransforms(storeFrom(linkXml("p", "bad \xFF name", "1")));
        ADD_FAILURE() << "invalid UTF-8 accepted";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "bad conversion");
    }
    EXPECT_EQ(manager.getFrames(), (std::vector<std::wstring>{L"A", L"B"}));
    std::string label;
    Pose pose;
    // A successful load drops the origins, so finding this one shows that the failed loads did not
    // clear anything first.
    EXPECT_TRUE(manager.getOrigin(L"A", label, pose));
}

TEST(TransformManagerConcurrency, LookupsSeeWholeGraphsWhileItIsRebuilt) {
    TM manager;
    const Pose mount = makePose(1, 0, 0, 0.1f);
    const Pose site = makePose(0, 5, 0, -0.3f);
    const Pose expected(Eigen::Affine3f(site.toTransform() * mount.toTransform()), 0);
    const auto build = [&] {
        manager.setTransform(L"lidar", L"vehicle", mount, 0);
        manager.setTransform(L"vehicle", L"world", site, 0);
    };
    build();

    std::atomic<bool> done{false};
    // Readers only count mismatches, and the single check runs after both have been joined. An
    // ASSERT that returned while they ran would destroy joinable threads and end the program.
    std::atomic<int> wrong{0};
    std::atomic<int> started{0};
    const auto reader = [&] {
        ++started;
        while (!done.load()) {
            Pose out;
            const auto result = manager.getTransform(L"lidar", L"world", out);
            // During a rebuild a lookup may fail because a frame is gone or renamed for a moment,
            // but then its output must be reset. If it succeeds, the pose must be the full
            // product; any other mix means that it saw a half-changed graph.
            if (result == TM::Success ? !samePose(out, expected, 1e-4f) : !isIdentity(out)) {
                ++wrong;
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // Waiting until both readers run keeps the rebuilds from finishing before there is any lookup
    // to disturb.
    while (started.load() < 2) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 1000; ++round) {
        manager.removeFrame(L"vehicle");  // re-links lidar to world directly
        // While the frame is called lidar2, lookups of lidar fail; once the name is back they must
        // find the same pose through the direct link.
        manager.updateFrameName(L"lidar", L"lidar2");
        manager.updateFrameName(L"lidar2", L"lidar");
        manager.removeFrame(L"lidar");
        manager.removeFrame(L"world");
        build();
    }
    // The flag must be set before the joins, as the readers loop until they see it.
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(wrong.load(), 0);
}
