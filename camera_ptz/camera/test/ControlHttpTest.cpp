// The HTTP driver base against the python3 fake camera: curl first proves the fake's
// authentication, then the base must agree with it; answers, failures, admissions, the activation
// and the mends of the request pool.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/ControlHttp.h>
#include <camera_ptz/camera/HttpAddress.h>
#include <camera_ptz/camera/IO_Base.h>

#include "FakeCamera.h"
#include "HttpTestSupport.h"

using namespace ptz_camera;
using namespace ptz_test;

namespace {

// Drives a minimal subclass of the HTTP driver base against a fake camera and checks callbacks,
// the kept status, state reports and the log. Most tests activate a driver first, because a
// request before activation is not sent; the activation's own GET of the path below then appears
// in the fake's request list. Requests run on a pool reached through IO_Base::instance(), so
// outcomes are awaited through AnswerSlot or waitUntil. That pool lives only while something holds
// it, which is why some tests keep a driver just for its sake.
const std::string INFO = "/axis-cgi/param.cgi?action=list";

// The smallest HTTP driver: its device-information read is one GET, its position read is counted.
class HttpDriver : public ControlHttp {
public:
    explicit HttpDriver(const CameraConfig& cfg) : ControlHttp(cfg) {}
    using ControlHttp::cameraUrl;
    using ControlHttp::setLastError;

    void readDeviceInfo() override { httpGet(cameraUrl(INFO), nullptr); }
    // The count tells an answered activation, which reads the position once, from a silent one,
    // which must not read it.
    void readPosition(const PositionDone&) override { ++positionReads; }
    void absoluteMove(const PanTilt*, const PanTilt*, const Done&, bool) override {}
    void relativeMove(const PanTilt*, const PanTilt*, const Done&) override {}
    void setHomePosition(const Done&) override {}
    void gotoHomePosition(const Done&) override {}

    // Atomic, so that the test can read the count whichever thread ran the position read.
    std::atomic<int> positionReads{0};

protected:
    void internalPointCamera(double, double, double, double, double, double, const Done&) override {}
};

class ControlHttpTest : public ::testing::Test {
protected:
    void SetUp() override { traceAndClearLog(); }

    // Returns the driver whether or not the activation succeeded, so a test that depends on it
    // checks isStarted(). Shared ownership lets a test drop the last reference while a request is
    // still under way.
    std::shared_ptr<HttpDriver> activated(const FakeCamera& fake) {
        auto driver = std::make_shared<HttpDriver>(fake.config("test"));
        driver->activatePtzCamera(fake.config("test"));
        return driver;
    }
    // Turns the asynchronous answer into a return value. It suits only requests that get an HTTP
    // answer: a transport failure calls no callback, so those tests look at slot.calls() instead.
    static Answer get(HttpDriver& driver, const std::string& path) {
        AnswerSlot slot;
        driver.httpGet(driver.cameraUrl(path), slot.callback());
        return slot.get();
    }
    // Counts requests admitted and not yet ended, both running and queued.
    static std::size_t inFlight() { return IO_Base::instance()->inFlight(); }
};

TEST_F(ControlHttpTest, CurlAndTheDriverAgreeOnEveryAuthentication) {
    struct Case {
        const char* auth;
        const char* scheme;
    };
    for (const Case& c : {Case{"digest", "--digest"}, Case{"basic", "--basic"}}) {
        SCOPED_TRACE(c.auth);
        FakeCamera fake(c.auth);
        const std::string target = "/axis-cgi/com/ptz.cgi?query=position";
        EXPECT_EQ(fake.curlStatus(std::string(c.scheme) + " -u " + fake.user + ":" + fake.password, target), "200");
        EXPECT_EQ(fake.curlStatus(std::string(c.scheme) + " -u " + fake.user + ":wrong", target), "401");

        auto driver = activated(fake);
        EXPECT_TRUE(driver->isStarted());
        EXPECT_EQ(get(*driver, target).status, 200);

        // A 401 here shows that the camera answered and refused; a camera that never answers
        // leaves -1 instead.
        CameraConfig wrong = fake.config("test");
        wrong.password = "wrong";
        auto refused = std::make_shared<HttpDriver>(wrong);
        EXPECT_FALSE(refused->activatePtzCamera(wrong));
        EXPECT_EQ(refused->lastHttpStatus(), 401);
    }
    // Placed after the loop so that the log of both schemes is searched.
    EXPECT_TRUE(nowhereLogged("s3cret-pw"));
}

TEST_F(ControlHttpTest, AnswersReachTheCallbackAndTheStateReport) {
    struct Case {
        const char* name;
        const char* rule;
        int status;
        const char* text;
        // The code expected in lastError(): a 204 is kept as 0, while a 404 or 503 is kept as it
        // is.
        int code;
        bool emits;
    };
    const std::vector<Case> cases = {
        {"no content", "&status=204", 204, "", 0, false},
        {"not found with reason", "&status=404&reason=Not%20Found", 404, "Not Found", 404, true},
        {"empty reason gives the standard text", "&status=404&reason=", 404, "Not Found", 404, true},
        {"own reason", "&status=503&reason=Busy%20now", 503, "Busy now", 503, true},
    };
    FakeCamera fake("none");
    auto driver = activated(fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect the same 404 "Not Found" line, so without this the earlier row's line
        // could satisfy the later one.
        LogCapture::instance().clear();
        fake.rule("/answer", "status", c.rule);
        // Made after the activation and anew for each row, so that only this request's reports are
        // counted.
        const Reports reports(*driver);
        const Answer answer = get(*driver, "/answer");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_EQ(driver->lastError().code, c.code);
        EXPECT_EQ(reports.states().size(), c.emits ? 1U : 0U);
        if (c.emits) {
            EXPECT_EQ(reports.states().front().code, c.status);
            // The reason reaches the callback and the log, but the state report carries just the
            // code.
            EXPECT_EQ(reports.states().front().message, "");
            // Awaited because the answer can reach the slot before the line is in the log. The
            // text follows the bracket directly, as in "[503]Busy now".
            EXPECT_TRUE(waitUntil(
                [&] { return logged("Camera HTTP request failed [" + std::to_string(c.status) + "]" + c.text); }));
        }
    }
}

TEST_F(ControlHttpTest, TransportFailuresCallNothingAndGiveTheAdmissionBack) {
    for (const char* action : {"stall", "close"}) {
        SCOPED_TRACE(action);
        FakeCamera fake("none");
        auto driver = activated(fake);
        fake.rule("/broken", action);
        // The status left by the activation must survive, since a transport failure brings no HTTP
        // status of its own.
        const int status = driver->lastHttpStatus();
        AnswerSlot slot;
        driver->httpGet(driver->cameraUrl("/broken"), slot.callback());
        // An idle pool proves that the admission came back. It also makes the next check final, as
        // no pending request is left that could still call the slot.
        EXPECT_TRUE(waitUntil([&] { return inFlight() == 0 && logged("Camera HTTP request failed "); }));
        EXPECT_EQ(slot.calls(), 0);
        EXPECT_EQ(driver->lastHttpStatus(), status);
    }
}

// Ten requests fill the pool: four are held at the fake by the workers and six wait in the queue,
// and both kinds count. The eleventh is dropped with a log line and its callback never runs. After
// the release the ten end and a further request is admitted.
TEST_F(ControlHttpTest, TheEleventhRequestIsDroppedAndAdmittedAgainOnceOneEnds) {
    FakeCamera fake("none");
    auto driver = activated(fake);
    fake.rule(INFO, "hold");
    std::vector<std::unique_ptr<AnswerSlot>> slots;
    for (int i = 0; i < 10; ++i) {
        // Held by pointer, so that a slot keeps its address while the vector grows.
        slots.push_back(std::make_unique<AnswerSlot>());
        driver->httpGet(driver->cameraUrl(INFO), slots.back()->callback());
    }
    EXPECT_TRUE(waitUntil([&] { return fake.held() == 4; }));  // four workers
    AnswerSlot dropped;
    driver->httpGet(driver->cameraUrl(INFO), dropped.callback());
    EXPECT_TRUE(logged("Camera HTTP request queue length OVERFLOW!"));
    fake.control("/_release");
    for (auto& slot : slots) {
        EXPECT_EQ(slot->get().status, 200);
    }
    // A callback may run before its request's admission is returned, so the last ten answers alone
    // do not prove that there is room again.
    EXPECT_TRUE(waitUntil([&] { return inFlight() == 0; }));
    EXPECT_EQ(dropped.calls(), 0);
    EXPECT_EQ(get(*driver, INFO).status, 200);
}

TEST_F(ControlHttpTest, ASilentCameraIsNotStartedAfterTheWait) {
    FakeCamera fake("none");
    // Set before the activation, because the activation's own request is the one that has to
    // stall.
    fake.rule("/", "stall");
    auto driver = activated(fake);
    EXPECT_FALSE(driver->isStarted());
    EXPECT_EQ(driver->positionReads.load(), 0);
    EXPECT_TRUE(logged(fake.ip() + " initial position wait complete"));
    EXPECT_TRUE(logged(fake.ip() + " no initial position received HTTP status == -1"));
}

TEST_F(ControlHttpTest, AnAnsweredActivationStartsTheCameraAndReadsThePositionOnce) {
    FakeCamera fake("digest");
    auto driver = activated(fake);
    EXPECT_TRUE(driver->isStarted());
    EXPECT_EQ(driver->positionReads.load(), 1);
    EXPECT_TRUE(logged(fake.ip() + " initial position received"));
    // The list shows that the activation sent its one information request and that the counted
    // position read sent nothing.
    EXPECT_EQ(fake.requests(), std::vector<std::string>{INFO});
}

TEST_F(ControlHttpTest, DeviceInformationAndStateReportsFollowTheRules) {
    CameraConfig cfg;
    cfg.ip = "10.0.0.7";
    auto driver = std::make_shared<HttpDriver>(cfg);
    const Reports reports(*driver);
    // The qualified call skips HttpDriver's override, which would send a GET, and runs the base
    // version. That one reports a document built from the configured address and the still empty
    // device fields.
    driver->ControlHttp::readDeviceInfo();
    ASSERT_EQ(reports.states().size(), 1U);
    EXPECT_EQ(reports.states()[0].code, 0);
    const std::string document = reports.states()[0].details;
    EXPECT_EQ(document, "{\"ip\":\"10.0.0.7\",\"device_info\":{\"manufacturer\":\"\",\"model\":\"\","
                        "\"firmware_ver\":\"\",\"hw_id\":\"\",\"ser_num\":\"\"}}\n");

    // A 200 is stored as code 0 with its message and sends no report. Empty details do not erase
    // the earlier document, so the 500 below, which does send a report, still carries it.
    driver->setLastError(200, "fine", "");
    EXPECT_EQ(reports.states().size(), 1U);
    EXPECT_EQ(driver->lastError().code, 0);
    EXPECT_EQ(driver->lastError().message, "fine");
    EXPECT_EQ(driver->lastError().details, document);
    driver->setLastError(500, "", "");
    ASSERT_EQ(reports.states().size(), 2U);
    EXPECT_EQ(reports.states()[1].code, 500);
    EXPECT_EQ(reports.states()[1].details, document);
}

TEST_F(ControlHttpTest, OperationsHttpCamerasLackSendNothingAndCallNothing) {
    FakeCamera fake("none");
    auto driver = activated(fake);
    int calls = 0;
    const ControlInterface::Done done = [&calls](bool) { ++calls; };
    PanTilt p;
    float area = 1.0f;
    driver->geoMove(&p, &p, &area, &area, done);
    driver->continuousMove(p, done, 5);
    driver->shutDown(true);
    // Qualified for the same reason as readDeviceInfo above: the override only counts, and the
    // base version is the one under test.
    driver->ControlHttp::readPosition([&calls](MoveStatus&, MoveStatus&, const PanTilt&, const PanTilt&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(fake.requests(), std::vector<std::string>{INFO});
}

TEST_F(ControlHttpTest, ARequestBeforeAnyActivationIsNotSent) {
    FakeCamera fake("none");
    // Built without activated(), so httpGet logs and returns with nothing queued, and the checks
    // need no waiting.
    auto driver = std::make_shared<HttpDriver>(fake.config("test"));
    AnswerSlot slot;
    driver->httpGet(driver->cameraUrl(INFO), slot.callback());
    EXPECT_TRUE(logged("HTTP request before the camera's activation, not sent"));
    EXPECT_EQ(slot.calls(), 0);
    EXPECT_TRUE(fake.requests().empty());
}

// A row with a null authority must be refused. The characters '/', '?', '#' and '@' would end or
// shift the host part of a URL. A bare "fe80::1" gains brackets because its colons would otherwise
// read as a port separator. Ports must lie between 1 and 65535, which rules out 0, 70000 and an
// empty one.
TEST(HttpAddressTest, OnlyHostNamesAndIpLiteralsEnterAUrl) {
    struct Case {
        const char* address;
        const char* authority;  // null: refused
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", "192.168.1.20"},
        {"camera-7.local:8080", "camera-7.local:8080"},
        {"fe80::1", "[fe80::1]"},
        {"[2001:db8::5]:8443", "[2001:db8::5]:8443"},
        {"[2001:db8::5]", "[2001:db8::5]"},
        {"10.0.0.1/admin", nullptr},
        {"10.0.0.1?x=1", nullptr},
        {"10.0.0.1#frag", nullptr},
        {"evil@10.0.0.1", nullptr},
        {"10.0.0.1 x", nullptr},
        {"", nullptr},
        {"host:0", nullptr},
        {"host:70000", nullptr},
        {"host:", nullptr},
        {"fe80::1%eth0", nullptr},
        {"[fe80::1]x", nullptr},
        {"[nonsense]", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const boost::optional<std::string> authority = urlAuthority(c.address);
        EXPECT_EQ(authority.has_value(), c.authority != nullptr);
        // Both sides are tested so that a row with the wrong outcome fails above without reading
        // an empty optional or comparing with a null pointer.
        if (authority && c.authority) {
            EXPECT_EQ(*authority, c.authority);
        }
    }
}

TEST(HttpAddressTest, RequestUrlsWriteIpv6LiteralsInBrackets) {
    CameraConfig cfg;
    cfg.ip = "2001:db8::7";
    EXPECT_EQ(HttpDriver(cfg).cameraUrl("/x?y=1"), "http://[2001:db8::7]/x?y=1");
    cfg.ip = "cam.example:8080";
    EXPECT_EQ(HttpDriver(cfg).cameraUrl("/x"), "http://cam.example:8080/x");
}

TEST_F(ControlHttpTest, ACameraAddressThatWouldChangeTheRequestIsRefused) {
    FakeCamera fake("none");
    auto good = activated(fake);  // keeps the pool
    CameraConfig cfg = fake.config("test");
    // Put into a URL unchecked, this would make /_quit the requested path and turn the real path
    // into its query. The single request expected below belongs to the good driver.
    cfg.ip = fake.ip() + "/_quit?";
    auto driver = std::make_shared<HttpDriver>(cfg);
    EXPECT_FALSE(driver->activatePtzCamera(cfg));
    EXPECT_TRUE(logged("Camera address is no host name or IP literal, request not sent"));
    EXPECT_EQ(fake.requests(), std::vector<std::string>{INFO});
}

TEST_F(ControlHttpTest, AnAnswerToAReleasedCameraIsDroppedAndThePoolEndsOffItsThreads) {
    FakeCamera fake("none");
    auto driver = activated(fake);
    // Only a weak pointer is kept; a strong one in the test would keep the pool alive and the wait
    // for its end would fail.
    const std::weak_ptr<IO_Base> pool = IO_Base::instance();
    fake.rule(INFO, "hold");
    AnswerSlot slot;
    driver->httpGet(driver->cameraUrl(INFO), slot.callback());
    // The request must have reached the fake before the driver goes, so that its answer arrives
    // for a camera that no longer exists.
    ASSERT_TRUE(waitUntil([&] { return fake.held() == 1; }));
    const std::weak_ptr<HttpDriver> camera = driver;
    driver.reset();
    // Expiring at once shows that the running request does not keep the driver alive.
    EXPECT_TRUE(camera.expired());
    fake.control("/_release");
    // The held request's task was the pool's last holder: it ends off the worker that ran it.
    EXPECT_TRUE(waitUntil([&] { return pool.expired(); }));
    EXPECT_EQ(slot.calls(), 0);
}

TEST_F(ControlHttpTest, EveryAdmittedTaskGivesItsAdmissionBackHoweverItEnds) {
    FakeCamera fake("none");
    // A pool of the test's own, so that its count is not mixed with a driver's requests.
    const auto pool = std::make_shared<IO_Base>(1000, 1);
    for (int i = 0; i < 3; ++i) {
        // An exception that left a worker's thread function would end the process, so the pool has
        // to catch it and still return the admission.
        pool->enqueTask([] { throw std::runtime_error("task failed"); });
        ASSERT_TRUE(waitUntil([&] { return pool->inFlight() == 0; }));
        // Here the request itself succeeds and the callback throws on receiving the answer, which
        // is another way for a task to end.
        pool->httpGetSimpleAuth(
            fake.origin() + INFO, [](int, std::string) { throw std::runtime_error("boom"); }, "", "");
        ASSERT_TRUE(waitUntil([&] { return pool->inFlight() == 0; }));
    }
    EXPECT_TRUE(logged("HTTP GET error boom"));
    EXPECT_FALSE(logged("OVERFLOW"));
    std::atomic<bool> ran{false};
    // After six thrown exceptions, two in each of three rounds, a plain task must still find a
    // working thread.
    pool->enqueTask([&ran] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

}  // namespace
