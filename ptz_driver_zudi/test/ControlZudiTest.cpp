// The ZUDI driver against the python3 fake camera (RCP+ with BICOM payloads checked field by
// field, digest credentials): activation with the device-information chain, the moves' payloads,
// the zoom correction, the software home and the failure paths.

#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <camera_ptz/camera/IO_Base.h>
#include <ptz_driver_zudi/ControlZudi.h>

#include "FakeCamera.h"
#include "HttpTestSupport.h"

using namespace ptz_camera;
using namespace ptz_test;

namespace {

// Start of a position write; the sixteen digits of the target follow it, so it serves as a prefix
// for both fake camera rules and request lookups.
const std::string WRITE = "/rcp.xml?command=0x09A5&type=P_OCTET&direction=WRITE&num=1&payload=0x81000601D003";
const std::string READ = "/rcp.xml?command=0x09A5&type=P_OCTET&direction=WRITE&payload=0x80000601D001";
const std::string EXTENT = "/rcp.xml?command=0x09A5&type=P_OCTET&direction=WRITE&payload=0x81000601200B";

// Percent-encodes everything but letters and digits, so that a path or an XML body can travel
// inside a fake camera rule without its & or ? being taken for a separator: / becomes %2F.
std::string encoded(const std::string& text) {
    std::string out;
    // isalnum is undefined for negative values other than EOF, and a negative char would print
    // more than two hex digits; unsigned char avoids both.
    for (const unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Makes the loading of the model table and its use on one driver callable from the fixture.
class Zudi : public ControlZudi {
public:
    using ControlZudi::ControlZudi;
    using ControlZudi::parseCameraModelData;
    using ControlZudi::setCameraModelData;
};

class ControlZudiTest : public ::testing::Test {
protected:
    void SetUp() override {
        traceAndClearLog();
        // HOME-NONE is an entry without the software home member, which the driver tells apart
        // from an entry with false. The table is loaded through the class before a test makes its
        // driver; setCameraModelData later applies it to that driver.
        boost::property_tree::ptree models;
        std::istringstream json(R"({"HOME-ON":{"software_home_position":true},)"
                                R"("HOME-OFF":{"software_home_position":false},"HOME-NONE":{"pan_gain":1}})");
        boost::property_tree::read_json(json, models);
        Zudi::parseCameraModelData(models);
    }

    /// An activated driver whose model is `model`, once its device information is published.
    std::shared_ptr<Zudi> activated(const FakeCamera& fake, const std::string& model = "HOME-ON") {
        CameraConfig cfg = fake.config("zudi-bicom");
        cfg.camera_model = model;
        auto driver = std::make_shared<Zudi>(cfg);
        // The recorder is attached before activation, or states published during it could be
        // missed. A second call replaces it, so reported() speaks of the driver activated last.
        reports_ = std::make_unique<Reports>(*driver);
        driver->setCameraModelData();
        EXPECT_TRUE(driver->activatePtzCamera(cfg));
        // The activation's position read is handled before the test moves the camera.
        EXPECT_TRUE(
            waitUntil([&] { return reported("device_info") && (!driver->isStarted() || reported("ptz_state")); }));
        return driver;
    }
    // Searches the states recorded so far, not just the newest, so a member counts once it has
    // appeared in one of them.
    bool reported(const std::string& member) const {
        for (const PtzCameraState& state : reports_->states()) {
            if (state.details.find(member) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Returns what follows the prefix in each matching request, in the order the fake lists them:
    // for WRITE that is the position data alone, such as 8886177004B00000. For READ, a whole
    // request, the pieces are empty and only their number matters.
    static std::vector<std::string> startingWith(const FakeCamera& fake, const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& request : fake.requests()) {
            if (request.rfind(prefix, 0) == 0) {
                found.push_back(request.substr(prefix.size()));
            }
        }
        return found;
    }
    static std::vector<std::string> positionReads(const FakeCamera& fake) { return startingWith(fake, READ); }

    std::unique_ptr<Reports> reports_;
};

TEST_F(ControlZudiTest, ActivationReadsTheDeviceAndThePosition) {
    FakeCamera fake("digest");
    auto driver = activated(fake);
    const ControlInterface::DeviceInfo info = driver->deviceInfoCopy();
    EXPECT_EQ(info.manufacturer, "BOSCH");
    EXPECT_EQ(info.model, "VD-DOME-20");
    EXPECT_EQ(info.hw_id, "HW-0042");
    EXPECT_EQ(info.firmware_ver, "56.78.3412");
    EXPECT_EQ(info.ser_num, "01a2b3c");
    // activated() waits for the device information and the position but not for the zoom extent,
    // so the correction needs a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return driver->zoomCorrection() == 40.0f; }));
    PanTilt position;
    EXPECT_TRUE(waitUntil([&] { return axes(*driver, &position) == UNKNOWN; }));
    EXPECT_DOUBLE_EQ(position.pan, 180.0);
    EXPECT_DOUBLE_EQ(position.zoom, 1.0);
    EXPECT_TRUE(nowhereLogged(fake.password));
}

TEST_F(ControlZudiTest, AnAbsoluteMoveWritesTheSamplePayloadAndStoresTheAnswer) {
    FakeCamera fake("digest", "2710");  // extent 10000: correction 100
    auto driver = activated(fake);
    ASSERT_TRUE(waitUntil([&] { return driver->zoomCorrection() == 100.0f; }));
    Outcome outcome;
    // The move's zoom is a fraction that the correction turns into units: 0.127 * 100 = 12.7, cut
    // to 12 and sent as 1200 = 04B0. The answer is stored in units, so the position shows zoom 12,
    // not 0.12.
    const PanTilt target{-10.5, 30.0, 0.127};
    driver->absoluteMove(&target, nullptr, outcome.done(), false);
    ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1; }));
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(startingWith(fake, WRITE), std::vector<std::string>{"8886177004B00000"});
    PanTilt position;
    EXPECT_TRUE(waitUntil([&] { return axes(*driver, &position) == UNKNOWN && position.zoom == 12.0; }));
    EXPECT_DOUBLE_EQ(position.pan, -10.5);
    EXPECT_DOUBLE_EQ(position.tilt, 30.0);
}

TEST_F(ControlZudiTest, TheZoomCorrectionScalesMovesAndTheSoftwareHome) {
    FakeCamera fake("digest", "0FA0");  // 4000 steps: correction 40
    auto driver = activated(fake);
    ASSERT_TRUE(waitUntil([&] { return driver->zoomCorrection() == 40.0f; }));
    Outcome move;
    const PanTilt target{0.0, 0.0, 0.5};
    driver->absoluteMove(&target, nullptr, move.done(), false);
    PanTilt position;
    // setHomePosition stores the position last known, so the move's answer must have arrived
    // before that call.
    ASSERT_TRUE(waitUntil([&] { return axes(*driver, &position) == UNKNOWN && position.zoom == 20.0; }));
    Outcome stored;
    driver->setHomePosition(stored.done());
    EXPECT_EQ(stored.calls, 1);
    EXPECT_EQ(stored.successes, 1);
    EXPECT_DOUBLE_EQ(driver->configCopy().control.home_zoom, 0.5);
    Outcome home;
    driver->gotoHomePosition(home.done());
    ASSERT_TRUE(waitUntil([&] { return home.calls == 1; }));
    EXPECT_EQ(home.successes, 1);
    // Both moves send 2000 = 07D0: 0.5 * 40 = 20 units go out, 20 / 40 = 0.5 is stored as the
    // home, and the home move multiplies by 40 again.
    EXPECT_EQ(startingWith(fake, WRITE), (std::vector<std::string>{"0000232807D00000", "0000232807D00000"}));
    EXPECT_TRUE(logged(" GotoHomePosition [SW] SUCCESS"));
}

TEST_F(ControlZudiTest, AnUnusableZoomExtentKeepsTheCorrection) {
    struct Case {
        const char* name;
        std::string extent;  // the fake's extent digits, or a whole reply value below
        std::string value;
    };
    // The extent stands in octets 6 and 7, after a six-octet header, so seven octets lack its low
    // half. An extent of 0 would make the correction 0, by which setHomePosition divides.
    const std::vector<Case> cases = {
        {"extent of 0", "0000", ""},
        {"fewer than eight octets", "0FA0", "81 00 06 01 20 0B 0F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the warning of the former case would end the wait below at once.
        LogCapture::instance().clear();
        FakeCamera fake("none", c.extent);
        if (!c.value.empty()) {
            fake.rule(encoded(EXTENT), "status",
                      "&status=200&body=" + encoded("<rcp><result><str>" + c.value + "</str></result></rcp>"));
        }
        auto driver = activated(fake);
        EXPECT_TRUE(waitUntil([&] { return logged("Cannot use focal length value "); }));
        EXPECT_EQ(driver->zoomCorrection(), 100.0f);
        Outcome stored;
        driver->setHomePosition(stored.done());
        // Zoom 1 over the kept correction of 100 is 0.01.
        EXPECT_DOUBLE_EQ(driver->configCopy().control.home_zoom, 0.01);
    }
}

TEST_F(ControlZudiTest, ARefusedPositionWriteLeavesTheAxesMoving) {
    FakeCamera fake("digest");
    auto driver = activated(fake);
    // Set after activation and only for writes, so the driver starts normally and position reads
    // are still answered. Without target digits the rule covers the later home move as well.
    fake.rule(encoded(WRITE), "unauth");
    Outcome outcome;
    const PanTilt target{1.0, 2.0, 0.1};
    driver->absoluteMove(&target, nullptr, outcome.done(), false);
    // With the write refused nothing tells where the camera stands, so the axes stay MOVING
    // although the callback has already reported the failure.
    ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1 && axes(*driver) == MOVING; }));
    EXPECT_EQ(outcome.successes, 0);
    EXPECT_TRUE(logged(" ABS POSITION MOVE FAILED HAS NO PTZ REPLY"));

    Outcome home;  // the software home passes the move's outcome on
    driver->gotoHomePosition(home.done());
    ASSERT_TRUE(waitUntil([&] { return home.calls == 1; }));
    EXPECT_EQ(home.successes, 0);
    EXPECT_TRUE(logged(" GotoHomePosition [SW] FAILED"));
}

TEST_F(ControlZudiTest, TheSoftwareHomeFollowsTheCameraModel) {
    struct Case {
        const char* model;
        const char* warning;  // null: nothing logged
    };
    // An entry with false asks for a home to be set first, an entry without the member calls for
    // the software home, and an unknown model has no entry at all. In each case the callback stays
    // uncalled and no write goes out.
    for (const Case& c :
         {Case{"HOME-OFF", "SET HOME POSITION FIRST"}, Case{"HOME-NONE", "UNAVAILABLE: USE SOFTWARE HOME POSITION"},
          Case{"NO-SUCH-MODEL", nullptr}}) {
        SCOPED_TRACE(c.model);
        LogCapture::instance().clear();
        FakeCamera fake("none");
        auto driver = activated(fake, c.model);
        Outcome home;
        driver->gotoHomePosition(home.done());
        if (c.warning != nullptr) {
            EXPECT_TRUE(logged(c.warning));
        }
        EXPECT_EQ(home.calls, 0);
        EXPECT_TRUE(startingWith(fake, WRITE).empty());
    }
    // Not started: no request, no line, no callback.
    auto idle = std::make_shared<Zudi>(CameraConfig());
    Outcome home;
    LogCapture::instance().clear();
    idle->gotoHomePosition(home.done());
    EXPECT_EQ(home.calls, 0);
    EXPECT_FALSE(logged("HOME"));
}

TEST_F(ControlZudiTest, SetHomePositionWithoutACallbackStoresAndReturns) {
    auto driver = std::make_shared<Zudi>(CameraConfig());
    // An empty Done must be skipped, not called, and the home is stored even though the driver was
    // never activated. With the correction still at its starting 100, the 0.01 below is a zoom of
    // one unit.
    EXPECT_NO_THROW(driver->setHomePosition(ControlInterface::Done()));
    EXPECT_DOUBLE_EQ(driver->configCopy().control.home_pan, 0.0);
    EXPECT_DOUBLE_EQ(driver->configCopy().control.home_zoom, 0.01);
}

TEST_F(ControlZudiTest, RelativeMovesAndShortPositionAnswers) {
    FakeCamera fake("none", "2710");
    auto driver = activated(fake);
    ASSERT_TRUE(waitUntil([&] { return driver->zoomCorrection() == 100.0f && axes(*driver) == UNKNOWN; }));
    Outcome outcome;
    // Pan 180 + 10 = 190 goes out as 19000 = 4A38, and tilt 95 becomes 90, sent as 0. The zoom
    // step of 0.5 adds 20 units, not the 50 that the correction of 100 would give: 1 + 20 = 21,
    // sent as 2100 = 0834.
    const PanTilt delta{10.0, 95.0, 0.5};  // from 180, 0, 1: pan wraps, tilt clamped, zoom + 20 units
    driver->relativeMove(&delta, nullptr, outcome.done());
    // One read belongs to the activation, the second follows the relative move.
    ASSERT_TRUE(waitUntil([&] { return outcome.calls == 1 && positionReads(fake).size() == 2; }));
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_EQ(startingWith(fake, WRITE), std::vector<std::string>{"4A38000008340000"});

    // Ten octets end after the tilt, two short of a position, so the answer must change neither
    // the axes nor the published states.
    fake.rule(encoded(READ), "status",
              "&status=200&body=" + encoded("<rcp><result><str>80 00 06 01 D0 01 00 00 23 28</str></result></rcp>"));
    const std::size_t before = reports_->states().size();
    std::atomic<int> calls{0};
    LogCapture::instance().clear();
    driver->readPosition([&calls](MoveStatus&, MoveStatus&, const PanTilt&, const PanTilt&) { ++calls; });
    EXPECT_TRUE(waitUntil([&] { return logged(" POSITION [no data]"); }));
    EXPECT_EQ(axes(*driver), UNKNOWN);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(reports_->states().size(), before);
}

TEST_F(ControlZudiTest, AFailedStepEndsTheDeviceChainUnpublished) {
    FakeCamera fake("none");
    fake.rule(encoded("/rcp.xml?command=0x002E"), "status", "&status=404&reason=Not%20Found");
    // activated() cannot serve here: it waits for device_info, which this chain never publishes.
    CameraConfig cfg = fake.config("zudi-bicom");
    auto driver = std::make_shared<Zudi>(cfg);
    const Reports reports(*driver);
    driver->activatePtzCamera(cfg);  // started or not, as the last answer within the wait decides
    EXPECT_TRUE(waitUntil([&] { return logged("Camera HTTP request failed [404]Not Found"); }));
    // The model is read before the failing command and stays stored; the hardware id is still
    // empty because the chain stopped there.
    EXPECT_EQ(driver->deviceInfoCopy().model, "VD-DOME-20");
    EXPECT_EQ(driver->deviceInfoCopy().hw_id, "");
    for (const PtzCameraState& state : reports.states()) {
        EXPECT_EQ(state.details.find("device_info"), std::string::npos);
    }
}

TEST_F(ControlZudiTest, NullTargetsSendNothing) {
    FakeCamera fake("none");
    auto driver = activated(fake);
    const std::size_t before = fake.requests().size();
    Outcome outcome;
    driver->absoluteMove(nullptr, nullptr, outcome.done(), false);
    driver->relativeMove(nullptr, nullptr, outcome.done());
    // A NaN in one axis is enough to refuse the whole target before anything is sent; like the
    // null targets it is dropped without a callback.
    const PanTilt bad{std::nan(""), 0.0, 1.0};
    driver->absoluteMove(&bad, nullptr, outcome.done(), false);
    EXPECT_EQ(fake.requests().size(), before);
    EXPECT_EQ(outcome.calls, 0);
}

}  // namespace

namespace {

// Several cameras with requests in flight while cameras are released and activated again, and the
// zoom correction read (by moves and the software home) while extent replies write it: the run
// ThreadSanitizer checks. Every answer reaches a live camera or is dropped.
TEST_F(ControlZudiTest, CamerasComeAndGoWhileTheirRequestsAreInFlight) {
    FakeCamera fake("none");
    std::vector<std::shared_ptr<Zudi>> cameras;
    for (int i = 0; i < 3; ++i) {
        // Activated directly and not through activated(), whose waiting would let the requests
        // finish.
        cameras.push_back(std::make_shared<Zudi>(fake.config("zudi-bicom")));
        cameras.back()->activatePtzCamera(fake.config("zudi-bicom"));
    }
    Outcome outcome;
    for (int round = 0; round < 4; ++round) {
        for (const auto& camera : cameras) {
            const PanTilt target{round * 10.0, 5.0, 0.2};
            camera->absoluteMove(&target, nullptr, outcome.done(), false);
            camera->readDeviceInfo();
            camera->setHomePosition(ControlInterface::Done());
        }
        // Rounds 0 to 3 replace cameras 0, 1, 2 and 0 again, right after the old one was given its
        // requests, so answers can arrive for a driver that is gone.
        cameras[static_cast<std::size_t>(round) % cameras.size()] = std::make_shared<Zudi>(fake.config("zudi-bicom"));
        cameras[static_cast<std::size_t>(round) % cameras.size()]->activatePtzCamera(fake.config("zudi-bicom"));
    }
    // Held weakly, so that the test does not keep the pool alive itself; it expires only after its
    // last owner has let go.
    const std::weak_ptr<IO_Base> pool = IO_Base::instance();
    cameras.clear();
    EXPECT_TRUE(waitUntil([&] { return pool.expired(); }));
    // No exact count can be expected, since answers for released cameras may be dropped.
    EXPECT_GT(outcome.calls.load(), 0);
}

}  // namespace

namespace {

// Opens the reply handlers, so a test can hand them a status and a body directly with no camera in
// between.
class ZudiSeam : public ControlZudi {
public:
    using ControlZudi::ControlZudi;
    using ControlZudi::onPositionRead;
    using ControlZudi::onPositionWrite;
    using ControlZudi::onRelativeMove;
};

// The axis-state rules of the reply handlers, driven without the pool.
TEST(ZudiAxisStatesTest, EachReplyLeavesTheAxesAsItsRuleSays) {
    const std::string answer = "<rcp><result><str>81 00 06 01 D0 03 88 86 17 70 04 B0</str></result></rcp>";
    struct Case {
        const char* name;
        void (*reply)(ZudiSeam& camera, const std::string& answer, Outcome& outcome);
        MoveStatus axes;
        int successes;
    };
    // A position write answered with 200 counts as a success even when the body holds no position,
    // but its axes become UNKNOWN only when one was read: compare the first and third case. A
    // relative move's 200 gives UNKNOWN without a body to parse.
    const std::vector<Case> cases = {
        {"position write answered",
         [](ZudiSeam& c, const std::string& a, Outcome& o) { c.onPositionWrite(200, a, o.done()); }, UNKNOWN, 1},
        {"position write refused",
         [](ZudiSeam& c, const std::string& a, Outcome& o) { c.onPositionWrite(401, a, o.done()); }, MOVING, 0},
        {"position write without a position",
         [](ZudiSeam& c, const std::string&, Outcome& o) { c.onPositionWrite(200, "", o.done()); }, MOVING, 1},
        {"relative move without a callback",
         [](ZudiSeam& c, const std::string&, Outcome&) { c.onRelativeMove(200, ControlInterface::Done()); }, UNKNOWN,
         0},
        {"position read of no data",
         [](ZudiSeam& c, const std::string&, Outcome&) { c.onPositionRead("", ControlInterface::PositionDone()); },
         UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new camera for each case, so no axis state carries over.
        auto camera = std::make_shared<ZudiSeam>(CameraConfig());
        Outcome outcome;
        c.reply(*camera, answer, outcome);
        EXPECT_EQ(axes(*camera), c.axes);
        EXPECT_EQ(outcome.successes, c.successes);
    }
}

}  // namespace
