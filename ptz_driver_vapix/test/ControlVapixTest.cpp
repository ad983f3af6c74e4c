// The VAPIX driver: the reply parser's table, then the driver against the python3 fake camera
// (digest credentials, the CGI paths): URLs and queries, position replies, the device information,
// the home preset and the mends of the move and position handlers.

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ptz_driver_vapix/ControlVapix.h>

#include "FakeCamera.h"
#include "HttpTestSupport.h"

using namespace ptz_camera;
using namespace ptz_test;

namespace {

const std::string PTZ = "/axis-cgi/com/ptz.cgi";
const std::string POSITION = "/axis-cgi/com/ptz.cgi?query=position";

// Reaches the reply handlers without the pool.
class Vapix : public ControlVapix {
public:
    using ControlVapix::ControlVapix;
    using ControlVapix::onAbsoluteMove;
    using ControlVapix::onDeviceInfo;
    using ControlVapix::onPositionRead;
};

// Lets a URL pass as a single value inside another query, where its own ?, & and = would otherwise
// split it. "ptz.cgi?pan=" becomes "ptz.cgi%3Fpan%3D"; other characters stay as they are.
std::string encoded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += (c == '?' || c == '&' || c == '=') ? (c == '?' ? "%3F" : c == '&' ? "%26" : "%3D") : std::string(1, c);
    }
    return out;
}

TEST(ParseVapixReplyTest, LinesGiveKeysAndValues) {
    struct Case {
        const char* name;
        const char* body;
        const char* key;
        const char* value;  // null: key missing
        const char* text;
    };
    // The text column shows what the map loses: the piece after a blank, the overwritten line and
    // the line with no value. A carriage return shows up there as a second blank at the end.
    const std::vector<Case> cases = {
        {"position lines", "pan=10.5\ntilt=-3.25\n", "tilt", "-3.25", "pan 10.5 tilt -3.25 "},
        {"carriage returns", "zoom=1250\r\n", "zoom", "1250", "zoom 1250  "},
        {"value ends at a blank", "root.Brand.ProdNbr=AB 12\n", "root.Brand.ProdNbr", "AB",
         "root.Brand.ProdNbr AB 12 "},
        {"later line overwrites", "pan=1\npan=2\n", "pan", "2", "pan 1 pan 2 "},
        {"line without separator", "pan\n", "pan", nullptr, "pan "},
        {"neighbouring separators", "pan==3\n", "pan", "", "pan  3 "},
        {"empty body", "", "pan", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        const auto values = ControlVapix::parseVapixReply(c.body, text);
        const auto found = values.find(c.key);
        // Tells a missing key from an empty value: "pan" alone sets no key, while "pan==3" sets
        // one with an empty value.
        ASSERT_EQ(found != values.end(), c.value != nullptr);
        if (c.value != nullptr) {
            EXPECT_EQ(found->second, c.value);
        }
        EXPECT_EQ(text, c.text);
    }
}

class ControlVapixTest : public ::testing::Test {
protected:
    // Some tests search for the driver's debug lines and others require that a line is absent, so
    // each starts with those lines enabled and an empty log.
    void SetUp() override { traceAndClearLog(); }

    // Returns a driver whose activation requests are finished, so a test can add rules or count
    // requests without activation getting in between.
    std::shared_ptr<Vapix> activated(const FakeCamera& fake) {
        auto driver = std::make_shared<Vapix>(fake.config("vapix"));
        EXPECT_TRUE(driver->activatePtzCamera(fake.config("vapix")));
        EXPECT_TRUE(waitUntil([&] { return axes(*driver) == UNKNOWN; }));  // the position read
        return driver;
    }
};

TEST_F(ControlVapixTest, ActivationReadsTheDeviceInformationAndThePosition) {
    FakeCamera fake("digest");
    auto driver = std::make_shared<Vapix>(fake.config("vapix"));
    // Connected before the activation, so that the first report is caught as well.
    const Reports reports(*driver);
    EXPECT_TRUE(driver->activatePtzCamera(fake.config("vapix")));
    ASSERT_TRUE(waitUntil([&] { return axes(*driver) == UNKNOWN; }));
    const ControlInterface::DeviceInfo info = driver->deviceInfoCopy();
    EXPECT_EQ(info.manufacturer, "VENDOR");
    EXPECT_EQ(info.model, "VP-10");
    EXPECT_EQ(info.firmware_ver, "10.12.1");
    EXPECT_EQ(info.ser_num, "00000A000001");
    EXPECT_EQ(info.hw_id, "7A1");
    PanTilt position;
    axes(*driver, &position);
    // 10.5, -3.25 and 1.25 are exact in a float. The handler converts through float, so a value
    // such as 0.1 would fail a comparison as double.
    EXPECT_DOUBLE_EQ(position.pan, 10.5);
    EXPECT_DOUBLE_EQ(position.tilt, -3.25);
    EXPECT_DOUBLE_EQ(position.zoom, 1.25);
    ASSERT_FALSE(reports.states().empty());
    EXPECT_NE(reports.states().front().details.find("\"model\":\"VP-10\""), std::string::npos);
    // The activation logged in with these credentials at the most detailed log setting, and the
    // password must still not appear.
    EXPECT_TRUE(nowhereLogged(fake.password));
}

TEST_F(ControlVapixTest, MovesSendTheirQueries) {
    FakeCamera fake("digest");
    auto driver = activated(fake);
    Outcome absolute;
    const PanTilt target{10.5, -3.0, 0.0125};
    driver->absoluteMove(&target, nullptr, absolute.done(), false);
    ASSERT_TRUE(waitUntil([&] { return absolute.calls == 1; }));
    EXPECT_EQ(absolute.successes, 1);
    PanTilt position;
    // Waits for the state itself, because done runs before the target is stored. The exact
    // comparison works since the driver keeps the caller's own double, not a value converted from
    // camera steps.
    EXPECT_TRUE(waitUntil([&] { return axes(*driver, &position) == UNKNOWN && position.zoom == 0.0125; }));
    EXPECT_DOUBLE_EQ(position.pan, 10.5);

    Outcome relative;
    const PanTilt step{-1.0, 2.5, 0.001};
    driver->relativeMove(&step, nullptr, relative.done());
    // Five requests: two from the activation, the absolute move, the relative move and the
    // position read that follows it. Waiting for that read fixes its index before the home request
    // is sent.
    ASSERT_TRUE(waitUntil([&] { return relative.calls == 1 && fake.requests().size() == 5; }));
    Outcome home;
    driver->gotoHomePosition(home.done());
    ASSERT_TRUE(waitUntil([&] { return home.calls == 1 && fake.requests().size() == 6; }));
    const std::vector<std::string> requests = fake.requests();
    // Zoom is sent in camera steps: 0.0125 * 1000 gives 12.5, and the relative step of 0.001 gives
    // 1.
    EXPECT_EQ(requests[2], PTZ + "?pan=10.5&tilt=-3&zoom=12.5");
    EXPECT_EQ(requests[3], PTZ + "?rpan=-1&rtilt=2.5&rzoom=1");
    EXPECT_EQ(requests[5], PTZ + "?gotoserverpresetname=PellinPreset&move=home");
    EXPECT_EQ(requests[4], POSITION);  // the relative move's read
}

TEST_F(ControlVapixTest, ARefusedMoveKeepsThePositionAndTheAxesMoving) {
    FakeCamera fake("digest");
    auto driver = activated(fake);
    // Set after the activation, and it names the pan parameter, so only the absolute move is
    // refused and the position query is not.
    fake.rule(encoded(PTZ + "?pan="), "status", "&status=400&reason=Bad%20Request");
    Outcome outcome;
    const PanTilt target{50.0, 5.0, 1.0};
    driver->absoluteMove(&target, nullptr, outcome.done(), false);
    // done runs before the axes are set, so the call count alone would not prove the handler has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1 && axes(*driver) == MOVING; }));
    EXPECT_EQ(outcome.successes, 0);
    PanTilt position;
    axes(*driver, &position);
    // Still the pan from the activation's read, not the 50.0 that was refused.
    EXPECT_DOUBLE_EQ(position.pan, 10.5);
    // The handler writes this line for accepted moves only.
    EXPECT_FALSE(logged(" ABSMOVE ["));
}

TEST_F(ControlVapixTest, TheHomePresetIsSetOneRequestAfterTheOther) {
    FakeCamera fake("digest");
    auto driver = activated(fake);
    // Holding the preset's answer makes the order visible: as long as it is held, the preset must
    // remain the last request received.
    fake.rule(encoded("/axis-cgi/com/ptzconfig.cgi?setserverpresetname"), "hold");
    Outcome outcome;
    driver->setHomePosition(outcome.done());
    ASSERT_TRUE(waitUntil([&] { return fake.held() == 1; }));
    EXPECT_EQ(fake.requests().back(), "/axis-cgi/com/ptzconfig.cgi?setserverpresetname=PellinPreset&home=yes");
    fake.control("/_release");
    // Waits for at least one call rather than exactly one, so that a second call of done would be
    // caught by the count below.
    ASSERT_TRUE(waitUntil([&] { return outcome.calls >= 1 && logged(" HomeTimeout(-1) [204] Success"); }));
    EXPECT_EQ(fake.requests().back(), "/axis-cgi/com/ptzconfig.cgi?home_timeout=-1");
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.successes, 1);

    // The preset still succeeds and only the time-out request fails, which is enough for the
    // combined result to be false.
    fake.rule(encoded("/axis-cgi/com/ptzconfig.cgi?home_timeout"), "status", "&status=500&reason=");
    Outcome failed;
    driver->setHomePosition(failed.done());
    ASSERT_TRUE(waitUntil([&] { return failed.calls == 1; }));
    EXPECT_EQ(failed.successes, 0);
}

// The handler is called directly, so no camera is needed. One good reply sets a known position,
// and the two bad ones must not change it.
TEST_F(ControlVapixTest, PositionRepliesAreStoredWholeOrNotAtAll) {
    CameraConfig cfg;
    cfg.ip = "10.0.0.9";
    auto driver = std::make_shared<Vapix>(cfg);
    std::atomic<int> calls{0};
    const ControlInterface::PositionDone done = [&calls](MoveStatus&, MoveStatus&, const PanTilt&, const PanTilt&) {
        ++calls;
    };
    driver->onPositionRead(200, "pan=10.5\ntilt=-3.25\nzoom=1250\n", done);
    EXPECT_EQ(calls, 1);
    // Pan and tilt would convert, but zoom is missing. Storing values one by one would leave pan
    // at 20 beside the old zoom.
    driver->onPositionRead(200, "pan=20\ntilt=7\n", done);
    EXPECT_TRUE(logged(" POSITION response parse error "));
    // An empty body already fails at pan; the callback count stays at 1.
    driver->onPositionRead(401, "", done);
    EXPECT_EQ(calls, 1);
    PanTilt position;
    EXPECT_EQ(axes(*driver, &position), UNKNOWN);
    EXPECT_DOUBLE_EQ(position.pan, 10.5);
    EXPECT_DOUBLE_EQ(position.tilt, -3.25);
    EXPECT_DOUBLE_EQ(position.zoom, 1.25);
}

TEST_F(ControlVapixTest, DeviceInformationOnlyFromA200) {
    CameraConfig cfg;
    cfg.ip = "10.0.0.9";
    auto driver = std::make_shared<Vapix>(cfg);
    const Reports reports(*driver);
    // The body holds a usable model, so it is the status alone that keeps it from being stored or
    // reported.
    driver->onDeviceInfo(204, "root.Brand.ProdNbr=XY\n");
    EXPECT_EQ(driver->deviceInfoCopy().model, "");
    EXPECT_TRUE(reports.states().empty());
    driver->onDeviceInfo(200, "root.Brand.ProdNbr=AB 12\n");
    // The value ends at its first blank, so "AB 12" is stored as "AB".
    EXPECT_EQ(driver->deviceInfoCopy().model, "AB");
    // The accepted reply has no brand line, and a missing key gives an empty field.
    EXPECT_EQ(driver->deviceInfoCopy().manufacturer, "");
    EXPECT_EQ(reports.states().size(), 1U);
}

TEST_F(ControlVapixTest, NullAndNonFiniteTargetsSendNothing) {
    FakeCamera fake("none");
    auto driver = activated(fake);
    const std::size_t before = fake.requests().size();
    Outcome outcome;
    driver->absoluteMove(nullptr, nullptr, outcome.done(), false);
    driver->relativeMove(nullptr, nullptr, outcome.done());
    // One infinite axis is enough to refuse the whole target.
    const PanTilt bad{1.0, std::numeric_limits<double>::infinity(), 1.0};
    driver->absoluteMove(&bad, nullptr, outcome.done(), false);
    // Can be checked without waiting: all three calls return before anything is queued, and none
    // of them calls done.
    EXPECT_EQ(fake.requests().size(), before);
    EXPECT_EQ(outcome.calls, 0);
}

}  // namespace

namespace {

class VapixSeam : public ControlVapix {
public:
    using ControlVapix::ControlVapix;
    using ControlVapix::onAbsoluteMove;
};

// The move handler's axis-state rule, driven without the pool: success is 200 or 204.
TEST(VapixAxisStatesTest, AMoveEndsUnknownOnlyWhenItSucceeded) {
    // The driver has read no position, so pan starts at 0; the target's 30.0 then shows whether
    // the handler stored it.
    struct Case {
        int status;
        MoveStatus axes;
        double pan;  // 0: the position stayed
    };
    for (const Case& c :
         {Case{200, UNKNOWN, 30.0}, Case{204, UNKNOWN, 30.0}, Case{401, MOVING, 0.0}, Case{500, MOVING, 0.0}}) {
        SCOPED_TRACE(c.status);
        auto camera = std::make_shared<VapixSeam>(CameraConfig());
        Outcome outcome;
        // Runs the whole handler on this thread, so the checks below need no waiting.
        camera->onAbsoluteMove(c.status, "", PanTilt{30.0, 1.0, 2.0}, outcome.done());
        PanTilt position;
        EXPECT_EQ(axes(*camera, &position), c.axes);
        EXPECT_DOUBLE_EQ(position.pan, c.pan);
        // done has to agree with the axes: true exactly when they end UNKNOWN.
        EXPECT_EQ(outcome.successes, c.axes == UNKNOWN ? 1 : 0);
    }
}

}  // namespace
