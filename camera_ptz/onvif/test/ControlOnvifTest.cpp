#include <camera_ptz/onvif/ControlOnvif.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <logging_manager/testing/LogCapture.h>

#include "FakeCamera.h"

namespace ptz_camera {
namespace {

using namespace std::chrono_literals;
using onvif_test::FakeCamera;
using onvif_test::Record;

// The using declarations make these base members callable from the tests and take over the base's
// constructors; no behaviour is added.
class TestDriver : public ControlOnvif {
public:
    using ControlInterface::setCameraModelData;
    using ControlOnvif::ControlOnvif;
    using ControlOnvif::internalPointCamera;
};

// The default credentials are the ones the fake accepts after a reset. A test that uses another
// password has to tell the fake as well, or its digest check fails.
CameraConfig cameraConfig(const std::string& ip, const std::string& user = "admin",
                          const std::string& password = "secret") {
    CameraConfig cfg;
    cfg.name = "cam";
    cfg.type = CameraType(std::string("ONVIF"));
    cfg.ip = ip;
    cfg.user_name = user;
    cfg.password = password;
    return cfg;
}

// A boolean callback and its bounded wait.
struct Outcome {
    // The promise is shared with the callback, so a callback arriving after this object is gone
    // still writes to live memory.
    std::shared_ptr<std::promise<bool>> promise = std::make_shared<std::promise<bool>>();
    std::future<bool> future = promise->get_future();
    ControlInterface::Done done() const {
        // Copies the pointer instead of capturing this, for the same lifetime reason. The callback
        // may run once only: a second set_value throws.
        auto p = promise;
        return [p](bool ok) { p->set_value(ok); };
    }
    // 0: false, 1: true, -1: no call within the bound.
    int wait(std::chrono::milliseconds bound = 8s) {
        // Running out of time leaves the future untouched, so wait can be called again. Once it
        // has returned 0 or 1 the future is used up, and no further wait is allowed.
        if (future.wait_for(bound) != std::future_status::ready) {
            return -1;
        }
        return future.get() ? 1 : 0;
    }
};

// Returns the first match as a pointer into the caller's vector, so that vector must outlive the
// result; null when the operation was not requested.
const Record* find(const std::vector<Record>& records, const std::string& op) {
    for (const Record& r : records) {
        if (r.op == op) {
            return &r;
        }
    }
    return nullptr;
}

// Holds the server shared by the tests and brings it and the log capture back to a known state
// before each one.
class ControlOnvifTest : public ::testing::Test {
protected:
    // The server is made once for the suite and released in TearDownTestSuite, so its settings
    // survive from test to test unless SetUp resets them.
    static void SetUpTestSuite() { fake_ = std::make_unique<FakeCamera>(); }
    static void TearDownTestSuite() { fake_.reset(); }
    void SetUp() override {
        // Several tests look for debug lines such as a request's SUCCESS, which a higher level
        // would suppress.
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
        fake_->control(R"({"camera": 0, "reset": true})");
        fake_->control(R"({"camera": 1, "reset": true})");
        // Cleared last, so that searches in the log find only lines written from here on.
        LogCapture::instance().clear();
    }
    static std::vector<std::string> warnings() {
        return LogCapture::instance().messagesOf("warn", "ptz_camera::ONVIF");
    }
    // True when at least one captured line of that level contains the part; the position within
    // the line does not matter.
    static bool logged(const std::string& level, const std::string& part) {
        for (const auto& line : LogCapture::instance().messagesOf(level, "ptz_camera::ONVIF")) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static std::unique_ptr<FakeCamera> fake_;
};

// A static data member needs this definition outside the class. It is null until SetUpTestSuite
// fills it.
std::unique_ptr<FakeCamera> ControlOnvifTest::fake_;

TEST_F(ControlOnvifTest, ActivationRunsTheSequenceWithTheRightSecurity) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    const auto records = fake_->records();
    // The comparison is exact, so an additional, missing, repeated or reordered request fails the
    // test. GetConfigurationOptions appears twice, once on each side of SetConfiguration.
    const std::vector<std::string> expected = {"GetSystemDateAndTime",
                                               "SetSystemDateAndTime",
                                               "GetDeviceInformation",
                                               "GetCapabilities",
                                               "GetProfiles",
                                               "GetConfigurations",
                                               "GetConfigurationOptions",
                                               "SetConfiguration",
                                               "GetConfigurationOptions",
                                               "GetStreamUri"};
    EXPECT_EQ(FakeCamera::ops(records), expected);
    for (const Record& r : records) {
        EXPECT_TRUE(r.soap12) << r.op;
        // These two requests go out without credentials; the others must carry a security header
        // whose digest the fake could verify.
        const bool unsecured = r.op == "GetSystemDateAndTime" || r.op == "GetCapabilities";
        EXPECT_EQ(r.security, !unsecured) << r.op;
        EXPECT_EQ(r.digest_ok, !unsecured) << r.op;
    }
    // SetConfiguration sends back the whole configuration with the generic default space.
    const Record* set = find(records, "SetConfiguration");
    // The lines below dereference the pointer, so a missing request has to end the test here.
    ASSERT_NE(set, nullptr);
    EXPECT_NE(set->body.find("PositionGenericSpace"), std::string::npos);
    // Elements that have nothing to do with the default space must come back as well: sending only
    // the changed part would lose the camera's time-out and limits.
    EXPECT_NE(set->body.find("DefaultPTZTimeout"), std::string::npos);
    EXPECT_NE(set->body.find("PanTiltLimits"), std::string::npos);
    EXPECT_TRUE(driver.isStarted());
    EXPECT_EQ(driver.profileToken(), "A");
    EXPECT_EQ(driver.deviceEndpoint(), "http://127.0.0.1/onvif/device_service");
    const CameraConfig cfg = driver.configCopy();
    EXPECT_EQ(cfg.video_url, "rtsp://camera/stream");
    // The physical limits come from the camera's degree space and the mapped one from its generic
    // space; all are stored in the driver's configuration by the activation.
    EXPECT_EQ(cfg.control.pan_min, -170.0);
    EXPECT_EQ(cfg.control.tilt_max, 90.0);
    EXPECT_EQ(cfg.control.pan_min_mapped, -1.0);
    EXPECT_EQ(driver.deviceInfoCopy().model, "F1");
    EXPECT_EQ(driver.lastError().code, 0);
}

// Each row changes the camera or the credentials and lists the exact requests that must follow.
// For failing rows the last operation shows how far the activation got.
TEST_F(ControlOnvifTest, ActivationVariants) {
    const struct {
        const char* name;
        const char* settings;
        const char* user;
        const char* password;
        bool activated;
        std::vector<std::string> ops;
    } cases[] = {
        {"default space already generic: no SetConfiguration",
         R"({"default_space": "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"})",
         "admin",
         "secret",
         true,
         {"GetSystemDateAndTime", "SetSystemDateAndTime", "GetDeviceInformation", "GetCapabilities", "GetProfiles",
          "GetConfigurations", "GetConfigurationOptions", "GetConfigurationOptions", "GetStreamUri"}},
        {"no configuration: options asked with an empty token",
         R"({"configurations": 0})",
         "admin",
         "secret",
         true,
         {"GetSystemDateAndTime", "SetSystemDateAndTime", "GetDeviceInformation", "GetCapabilities", "GetProfiles",
          "GetConfigurations", "GetConfigurationOptions", "GetConfigurationOptions", "GetStreamUri"}},
        {"empty user: no token, fails before GetProfiles",
         "{}",
         "",
         "",
         false,
         {"GetSystemDateAndTime", "GetCapabilities"}},
        {"user without password: fails before GetCapabilities",
         "{}",
         "admin",
         "",
         false,
         {"GetSystemDateAndTime", "SetSystemDateAndTime", "GetDeviceInformation"}},
    };
    for (const auto& c : cases) {
        // The reset drops the settings of the row before, so rows do not depend on their order.
        fake_->control(std::string(R"({"camera": 0, "reset": true, "settings": )") + c.settings + "}");
        // The fake checks the digest against the password the driver has.
        fake_->control(std::string(R"({"settings": {"password": ")") + c.password + "\"}}");
        TestDriver driver(cameraConfig("127.0.0.1", c.user, c.password));
        EXPECT_EQ(driver.activatePtzCamera(driver.configCopy()), c.activated) << c.name;
        EXPECT_EQ(FakeCamera::ops(fake_->records()), c.ops) << c.name;
    }
}

TEST_F(ControlOnvifTest, OneAbsoluteSpaceKeepsThePhysicalLimitsAndANaNLimitFails) {
    // An entry holds the URI, then the x and the y bounds. With a single space there is nothing to
    // read physical limits from, so the driver keeps its configured ones and warns.
    fake_->control(R"({"settings": {"abs_spaces": [["generic PositionGenericSpace", -1, 1, -1, 1]]}})");
    {
        TestDriver driver(cameraConfig("127.0.0.1"));
        ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
        EXPECT_EQ(driver.configCopy().control.pan_min, -180.0);
        EXPECT_TRUE(logged("warn", "Physical Min Max angle not provided through Onvif interface.  Using value"));
    }
    CameraConfig cfg = cameraConfig("127.0.0.1");
    // The fake still offers one space only, so this NaN is not replaced and the activation has to
    // fail instead of working with an unusable limit.
    cfg.control.tilt_min = std::nan("");
    TestDriver driver(cfg);
    EXPECT_FALSE(driver.activatePtzCamera(cfg));
    EXPECT_FALSE(driver.isStarted());
    bool errorLine = false;
    // The text must begin the line, not merely occur in it, hence the comparison with position 0.
    for (const auto& line : LogCapture::instance().messagesOf("error", "ptz_camera::ONVIF")) {
        errorLine = errorLine || line.find("Valid pan or tilt angles not available") == 0;
    }
    EXPECT_TRUE(errorLine);
}

// Each row makes the fake leave one element out of an answer on every request, so a retry cannot
// help. The activation has to fail with an error that names the element.
TEST_F(ControlOnvifTest, MissingAnswerElementsFailWithTheirName) {
    const struct {
        const char* name;
        const char* behave;
        const char* text;
    } cases[] = {
        {"no UTCDateTime", R"([["GetSystemDateAndTime", "drop:tt:UTCDateTime", -1]])", "UTCDateTime"},
        {"no PTZ capabilities", R"([["GetCapabilities", "drop:tt:PTZ", -1]])", "Media or PTZ"},
        {"no XRange", R"([["GetConfigurationOptions", "drop:tt:XRange", -1]])", "XRange"},
    };
    for (const auto& c : cases) {
        // The reset removes the previous row's dropped element, which would otherwise stop the
        // activation earlier than intended.
        fake_->control(std::string(R"({"reset": true, "behave": )") + c.behave + "}");
        TestDriver driver(cameraConfig("127.0.0.1"));
        EXPECT_FALSE(driver.activatePtzCamera(driver.configCopy())) << c.name;
        EXPECT_NE(driver.lastError().message.find(c.text), std::string::npos)
            << c.name << ": " << driver.lastError().message;
    }
}

TEST_F(ControlOnvifTest, StreamUriFailureDoesNotEndTheActivation) {
    // The count of -1 repeats the fault without end, so the retry fails as well. With 1 the second
    // attempt would succeed and hide what is tested.
    fake_->control(R"({"behave": [["GetStreamUri", "fault", -1]]})");
    TestDriver driver(cameraConfig("127.0.0.1"));
    EXPECT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    EXPECT_TRUE(logged("warn", "Cannot get Stream URL for 127.0.0.1"));
    EXPECT_EQ(driver.configCopy().video_url, "");
}

TEST_F(ControlOnvifTest, FirstFailedAttemptIsRetried) {
    // Only the first request gets the fault. SyncRequest logs it, pauses for up to 50 ms and asks
    // again; the second answer lets the activation go on.
    fake_->control(R"({"behave": [["GetCapabilities", "fault", 1]]})");
    TestDriver driver(cameraConfig("127.0.0.1"));
    EXPECT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    EXPECT_TRUE(logged("warn", "DeviceBindingProxy.GetCapabilities  Endpoint: http://127.0.0.1/onvif/device_service"));
}

// Runs a hook, once, on the first log line holding a text, on the thread that logs it.
class LineHook : public StreamerSink {
public:
    // A function-local static is initialised once even with several threads, so the sink is
    // registered a single time however many tests use it.
    static LineHook& instance() {
        static const std::shared_ptr<LineHook> hook = [] {
            auto sink = std::make_shared<LineHook>();
            LoggingManager::getInstance().addSink(sink, LogLevel::trace);
            return sink;
        }();
        return *hook;
    }
    // Arming again replaces a text and hook that have not fired. What the hook captures by
    // reference must still exist when the line is logged.
    void arm(const std::string& text, std::function<void()> hook) {
        const std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
        hook_ = std::move(hook);
    }
    void sink(const std::string&, const std::string&, const std::string& text) override {
        // The hook is taken out under the lock but run after it is released. A hook that logs
        // re-enters sink on the same thread, and locking the mutex a second time there would hang.
        std::function<void()> run;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // An empty text means disarmed and is tested first, because find with an empty string
            // matches each line.
            if (!text_.empty() && text.find(text_) != std::string::npos) {
                run = std::move(hook_);
                // Clearing the text under the same lock makes the hook fire once, even when two
                // threads log matching lines together.
                text_.clear();
            }
        }
        if (run) {
            run();
        }
    }

private:
    std::mutex mutex_;
    std::string text_;
    std::function<void()> hook_;
};

// A shutDown from another thread as the first attempt's failure is logged lands in the pause
// before the retry (or just before it): the call makes no second attempt, and the activation
// ends false at once, not after the stalled second answer or the 3 s receive time-out.
TEST_F(ControlOnvifTest, ShutDownBeforeTheRetryEndsTheActivationWithoutIt) {
    // The first request gets a fault. A second one would meet a 5 s stall, so an unwanted retry
    // shows both in the request count and in the time taken.
    fake_->control(R"({"behave": [["GetCapabilities", "fault", 1], ["GetCapabilities", "stall:5", 1]]})");
    TestDriver driver(cameraConfig("127.0.0.1"));
    std::thread stopper;
    // shutDown waits for the running call to return, and this line is logged from inside that
    // call. Calling it directly in the hook would make the thread wait for itself, so the hook
    // only starts another thread.
    LineHook::instance().arm("DeviceBindingProxy.GetCapabilities  Endpoint:",
                             [&] { stopper = std::thread([&driver] { driver.shutDown(true); }); });
    auto activation =
        std::async(std::launch::async, [&driver] { return driver.activatePtzCamera(driver.configCopy()); });
    // The bound of 2 s lies below the 3 s receive time-out and the 5 s stall, so waiting out
    // either one fails here.
    ASSERT_EQ(activation.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(activation.get());
    // The activation's thread assigned stopper. Reading it is ordered after that write because get
    // has already returned.
    ASSERT_TRUE(stopper.joinable());
    stopper.join();
    const std::vector<std::string> ops = FakeCamera::ops(fake_->records());
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "GetCapabilities"), 1);
    EXPECT_EQ(ops.back(), "GetCapabilities");
    EXPECT_FALSE(driver.isStarted());
}

// The driver accepts numeric addresses only: a host name ends the activation with a warning before
// the network is touched, hence no records.
TEST_F(ControlOnvifTest, HostNameIsRefusedBeforeAnyRequest) {
    TestDriver driver(cameraConfig("camera.example"));
    EXPECT_FALSE(driver.activatePtzCamera(driver.configCopy()));
    EXPECT_TRUE(logged("warn", "Cannot activate camera.example camera due to \""));
    EXPECT_TRUE(fake_->records().empty());
}

TEST_F(ControlOnvifTest, ShutDownCutsABlockedRequestAtOnce) {
    fake_->control(R"({"behave": [["GetProfiles", "stall:20", -1]]})");
    TestDriver driver(cameraConfig("127.0.0.1"));
    auto activation =
        std::async(std::launch::async, [&driver] { return driver.activatePtzCamera(driver.configCopy()); });
    // Bounded wait until the stalled request went out.
    for (int i = 0; i < 100 && !logged("debug", "MediaBindingProxy") &&
                    !logged("debug", "DeviceBindingProxy.GetCapabilities SUCCESS");
         ++i) {
        std::this_thread::sleep_for(20ms);
    }
    // The log line marks the end of the request before. This pause gives GetProfiles time to go
    // out, so that the shutDown meets a request blocked on its answer.
    std::this_thread::sleep_for(100ms);
    driver.shutDown(true);
    ASSERT_EQ(activation.wait_for(2s), std::future_status::ready);  // not the 3 s receive time-out
    EXPECT_FALSE(activation.get());
    EXPECT_FALSE(driver.isStarted());
}

// ShutDowns land at varied points of activations, whose requests open and close their connections,
// while another thread makes, uses and closes sockets of its own, which take the descriptor numbers
// the requests free: a cut reaches only the connection a request has open, never one of those.
TEST_F(ControlOnvifTest, ShutDownsAmidRequestsCutNoOtherSocket) {
    // The two threads share nothing but these atomics: the flag ends the other thread, the
    // counters are read after it has been joined.
    std::atomic<bool> done{false};
    std::atomic<int> hurt{0};
    std::atomic<int> checked{0};
    std::thread others([&] {
        while (!done) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
                continue;
            }
            char byte = 'x';
            // One byte goes each way through the pair. If a stray cut hit one of these
            // descriptors, the send would fail or the receive would return 0, and either counts as
            // hurt.
            for (int from = 0; from < 2; ++from) {
                // MSG_NOSIGNAL turns a write to a cut socket into an error return that can be
                // counted; without it SIGPIPE would end the test program.
                if (::send(pair[from], &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(pair[1 - from], &byte, 1, 0) != 1) {
                    ++hurt;
                }
            }
            ::close(pair[0]);
            ::close(pair[1]);
            ++checked;
        }
    });
    for (int round = 0; round < 24; ++round) {
        TestDriver driver(cameraConfig("127.0.0.1"));
        auto activation =
            std::async(std::launch::async, [&driver] { return driver.activatePtzCamera(driver.configCopy()); });
        // The delay grows from 0 to 69 ms over the 24 rounds, so the cuts land at different stages
        // of the sequence, including before the first request.
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));  // where the cut lands
        driver.shutDown(true);
        ASSERT_EQ(activation.wait_for(5s), std::future_status::ready) << "round " << round;
        // The result is ignored: depending on where the cut lands, the activation may have
        // finished already or have been ended by it.
        activation.get();
    }
    done = true;
    others.join();
    EXPECT_EQ(hurt.load(), 0);
    // Without at least one finished round of the other thread, zero errors would prove nothing.
    EXPECT_GT(checked.load(), 0);
}

// SetConfiguration sends back the whole configuration, here about 900 KB, which the camera leaves
// unread, so the request is still being sent when the shutDown cuts its connection: the send fails
// with that request (EPIPE), never with SIGPIPE, which would end this test program. The driver
// activates again afterwards.
TEST_F(ControlOnvifTest, AShutDownWhileARequestIsSentEndsThatRequestNotTheProcess) {
    // The padding makes SetConfiguration too large for the socket buffers and the fake does not
    // read it, so the driver's send blocks partway.
    fake_->control(R"({"settings": {"config_padding": 15}, "behave": [["SetConfiguration", "unread:2", 1]]})");
    TestDriver driver(cameraConfig("127.0.0.1"));
    auto activation =
        std::async(std::launch::async, [&driver] { return driver.activatePtzCamera(driver.configCopy()); });
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> ops;
    // Each call of records hands over only what came in since the last one, so the operations are
    // gathered until the marker for the request's arrival shows up or 10 s have passed.
    while (std::find(ops.begin(), ops.end(), "arrived:SetConfiguration") == ops.end() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        const auto more = FakeCamera::ops(fake_->records());
        ops.insert(ops.end(), more.begin(), more.end());
    }
    ASSERT_NE(std::find(ops.begin(), ops.end(), "arrived:SetConfiguration"), ops.end());
    driver.shutDown(true);
    ASSERT_EQ(activation.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(activation.get());
    EXPECT_FALSE(driver.isStarted());
    // The reset takes away the padding and the unread behaviour, so the second activation runs
    // against a normal camera and shows that the same driver object is still usable.
    fake_->control(R"({"camera": 0, "reset": true})");
    EXPECT_TRUE(driver.activatePtzCamera(driver.configCopy()));
}

// A move whose connection is refused fails as it is sent: its caller hears of it at once, with the
// transport error in the camera state, instead of waiting out its own bound.
TEST_F(ControlOnvifTest, AMoveThatCannotBeSentCallsBackFalse) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    // The PTZ service stops listening only after the activation, which needs it to answer.
    fake_->control(R"({"close_ptz": true})");
    const PanTilt position{10.0, 0.0, 0.0};
    Outcome outcome;
    driver.absoluteMove(&position, nullptr, outcome.done(), true);
    EXPECT_EQ(outcome.wait(), 0);
    // The transport error is kept in the driver's state under 28, unlike a SOAP fault, which is
    // recorded as 0.
    EXPECT_EQ(driver.lastError().code, 28);
}

TEST_F(ControlOnvifTest, MovesSendTheirElements) {
    // With -1..1 mapped to -180..180 degrees the expected values are easy to follow: a pan of 90
    // is sent as 90 / 180 = 0.5.
    fake_->control(
        R"({"settings": {"abs_spaces": [["PositionGenericSpace", -1, 1, -1, 1], ["deg", -180, 180, -90, 90]]}})");
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    // Throws away the activation's requests, so that each step below finds its own request alone.
    fake_->records();
    const PanTilt position{90.0, 0.0, 0.25};
    const PanTilt speed{1.0, 1.0, 1.0};
    // The largest double in pan marks a speed as not given. The pointer is not null, yet no Speed
    // element may be sent.
    const PanTilt noSpeed{std::numeric_limits<double>::max(), 0.0, 0.0};
    const float area = 3.5F;
    struct Step {
        const char* name;
        std::function<void(const ControlInterface::Done&)> run;
        const char* op;
        const char* kind;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // The texts in present must occur in the request body and those in absent must not. A relative
    // move without a speed still sends a Speed element, and a time-out of 1500 ms is written as
    // PT00H00M01.500S.
    const std::vector<Step> steps = {
        {"absolute with speed",
         [&](auto done) { driver.absoluteMove(&position, &speed, done, true); },
         "AbsoluteMove",
         "ptz",
         {"<tptz:ProfileToken>A</tptz:ProfileToken>", "x=\"0.5\"", "<tptz:Speed>"},
         {}},
        {"absolute, speed marked absent",
         [&](auto done) { driver.absoluteMove(&position, &noSpeed, done, true); },
         "AbsoluteMove",
         "ptz",
         {"x=\"0.5\""},
         {"Speed"}},
        {"relative",
         [&](auto done) { driver.relativeMove(&position, nullptr, done); },
         "RelativeMove",
         "ptz",
         {"<tptz:Translation>", "x=\"0.5\"", "<tptz:Speed>"},
         {}},
        {"continuous without time-out",
         [&](auto done) { driver.continuousMove(position, done, boost::none); },
         "ContinuousMove",
         "ptz",
         {"<tptz:Velocity>"},
         {"Timeout"}},
        {"continuous with time-out",
         [&](auto done) { driver.continuousMove(position, done, 1500); },
         "ContinuousMove",
         "ptz",
         {"<tptz:Timeout>PT00H00M01.500S</tptz:Timeout>"},
         {}},
        {"geo",
         [&](auto done) { driver.geoMove(&position, nullptr, &area, nullptr, done); },
         "GeoMove",
         "ptz",
         {"lat=\"90\"", "lon=\"0\"", "elevation=\"1\"", "<tptz:AreaHeight>3.5</tptz:AreaHeight>"},
         {"AreaWidth", "Speed"}},
        {"set home at the media endpoint",
         [&](auto done) { driver.setHomePosition(done); },
         "SetHomePosition",
         "media",
         {"<tptz:ProfileToken>A</tptz:ProfileToken>"},
         {}},
        {"go home at the media endpoint",
         [&](auto done) { driver.gotoHomePosition(done); },
         "GotoHomePosition",
         "media",
         {"<tptz:ProfileToken>A</tptz:ProfileToken>"},
         {"Speed"}},
    };
    for (const Step& step : steps) {
        Outcome outcome;
        step.run(outcome.done());
        // Waiting for the callback first means the camera has answered, so its record exists by
        // the time the list is fetched.
        EXPECT_EQ(outcome.wait(), 1) << step.name;
        const auto records = fake_->records();
        // Ends the test on any other count, both because an additional request would be an error
        // and because the checks below index the first record.
        ASSERT_EQ(records.size(), 1U) << step.name;
        EXPECT_EQ(records[0].op, step.op) << step.name;
        // The kind tells which service endpoint was used: moves go to the PTZ one, the two home
        // operations to the media one.
        EXPECT_EQ(records[0].kind, step.kind) << step.name;
        EXPECT_EQ(records[0].action, std::string("http://www.onvif.org/ver20/ptz/wsdl/") + step.op) << step.name;
        EXPECT_TRUE(records[0].digest_ok) << step.name;
        for (const auto& text : step.present) {
            EXPECT_NE(records[0].body.find(text), std::string::npos) << step.name << ": " << text << "\n"
                                                                     << records[0].body;
        }
        for (const auto& text : step.absent) {
            EXPECT_EQ(records[0].body.find(text), std::string::npos) << step.name << ": " << text;
        }
    }
}

// Each row sets the status the camera reports, reads it through the driver and checks the angle
// and the state handed to the callback, then the copy the driver keeps.
TEST_F(ControlOnvifTest, StatusAnswersBecomeThePosition) {
    const struct {
        const char* name;
        const char* status;
        // The element to leave out of the GetStatus answer, or null to send it whole.
        const char* drop;
        // Without a position there is nothing to report, so that row expects no callback at all.
        bool called;
        double pan;
        MoveStatus panTilt;
    } cases[] = {
        {"mid-range", R"({"x": 0.0, "y": 0.0, "zoom": 0.5, "pan_tilt": "MOVING", "zoom_state": "IDLE"})", nullptr, true,
         0.0, MOVING},
        {"270 reported as -90", R"({"x": 1.5, "y": 0.0, "zoom": 0.5, "pan_tilt": "IDLE", "zoom_state": "IDLE"})",
         nullptr, true, -90.0, IDLE},
        {"no MoveStatus", R"({"x": 0.5, "y": 0.0, "zoom": 0.5, "pan_tilt": "IDLE", "zoom_state": "IDLE"})",
         "tt:MoveStatus", true, 90.0, UNKNOWN},
        {"no Position", R"({"x": 0.5, "y": 0.0, "zoom": 0.5, "pan_tilt": "IDLE", "zoom_state": "IDLE"})", "tt:Position",
         false, 0.0, UNKNOWN},
    };
    for (const auto& c : cases) {
        // The degree space makes x = 0.5 mean 90. An x of 1.5 gives 270, which is outside
        // -180..180 and is expected as 270 - 360 = -90.
        fake_->control(R"({"reset": true, "settings": {"abs_spaces": [["PositionGenericSpace", -1, 1, -1, 1],
            ["deg", -180, 180, -90, 90]]}})");
        TestDriver driver(cameraConfig("127.0.0.1"));
        ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
        // The command is put together in pieces: its outer brace stays open here so that the
        // optional behave entry can be added, and it is closed when the command is sent.
        std::string command = std::string(R"({"settings": {"status": )") + c.status + "}";
        if (c.drop != nullptr) {
            command += std::string(R"(, "behave": [["GetStatus", "drop:)") + c.drop + R"(", -1]])";
        }
        fake_->control(command + "}");
        // Shared with the callback, so an answer arriving after this row has ended would still
        // find the promise.
        auto promise = std::make_shared<std::promise<std::pair<PanTilt, MoveStatus>>>();
        driver.readPosition([promise](MoveStatus& pt, MoveStatus&, const PanTilt& position, const PanTilt&) {
            promise->set_value({position, pt});
        });
        auto future = promise->get_future();
        if (!c.called) {
            // An absence can be shown only by waiting; 1.5 s is ample for a camera that answers
            // without delay.
            EXPECT_EQ(future.wait_for(1500ms), std::future_status::timeout) << c.name;
            continue;
        }
        ASSERT_EQ(future.wait_for(8s), std::future_status::ready) << c.name;
        const auto got = future.get();
        // The positions are carried as floats and scaled to degrees, so a small rounding
        // difference is allowed.
        EXPECT_NEAR(got.first.pan, c.pan, 1e-4) << c.name;
        EXPECT_EQ(got.second, c.panTilt) << c.name;
        MoveStatus pt = IDLE;
        MoveStatus zoom = IDLE;
        PanTilt cached;
        // ptzInfo sends no request; it returns what the status read stored, which must agree with
        // the callback.
        driver.ptzInfo(pt, zoom, cached);
        EXPECT_NEAR(cached.pan, c.pan, 1e-4) << c.name;
    }
}

// One activated driver goes through several kinds of failure in turn. Each behaviour is set for a
// single request, and each move must call back false within the bound of Outcome.
TEST_F(ControlOnvifTest, FaultTimeOutAndRefusedConnection) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    const PanTilt position{10.0, 0.0, 0.0};
    {
        fake_->control(R"({"behave": [["AbsoluteMove", "fault", 1]]})");
        Outcome outcome;
        driver.absoluteMove(&position, nullptr, outcome.done(), true);
        EXPECT_EQ(outcome.wait(), 0);
        EXPECT_EQ(driver.lastError().code, 0);  // a SOAP fault: the camera is reachable
    }
    {
        // The 6 s stall outlasts the receive time-out, while the 8 s bound of Outcome leaves room
        // for the time-out to be reported.
        fake_->control(R"({"behave": [["AbsoluteMove", "stall:6", 1]]})");
        Outcome outcome;
        driver.absoluteMove(&position, nullptr, outcome.done(), true);
        EXPECT_EQ(outcome.wait(), 0);  // after the 3 s receive time-out
    }
    {
        // A camera whose PTZ service is gone: the connection is refused (28).
        fake_->control(R"({"behave": [["AbsoluteMove", "close", 1]]})");
        Outcome outcome;
        driver.absoluteMove(&position, nullptr, outcome.done(), true);
        EXPECT_EQ(outcome.wait(), 0);
    }
}

// Two drivers run at once, one on a camera that holds its answer back. The other one's move has to
// complete in the meantime, so one slow camera must not block the handling of the rest.
TEST_F(ControlOnvifTest, StalledCameraDelaysNotTheOther) {
    TestDriver slow(cameraConfig("::1"));
    TestDriver quick(cameraConfig("127.0.0.1"));
    std::vector<bool> activated(2);
    // Each driver's operations come from the thread that activated it.
    std::promise<void> slowAsked;
    Outcome slowDone;
    std::thread slowThread([&] {
        activated[0] = slow.activatePtzCamera(slow.configCopy());
        // Set after the activation so that only the move is delayed. At 2.5 s it stays below the 3
        // s receive time-out, so the slow move succeeds in the end.
        fake_->control(R"({"camera": 1, "behave": [["AbsoluteMove", "stall:2.5", -1]]})");
        const PanTilt position{10.0, 0.0, 0.0};
        slow.absoluteMove(&position, nullptr, slowDone.done(), true);
        slowAsked.set_value();
    });
    // The move has been handed over at this point, but its answer is still outstanding; the thread
    // that asked for it may end before the answer comes.
    slowAsked.get_future().wait_for(20s);
    slowThread.join();
    ASSERT_TRUE(activated[0]);
    EXPECT_EQ(slow.deviceEndpoint(), "http://[::1]/onvif/device_service");
    ASSERT_TRUE(quick.activatePtzCamera(quick.configCopy()));
    Outcome quickDone;
    const PanTilt position{20.0, 0.0, 0.0};
    quick.absoluteMove(&position, nullptr, quickDone.done(), true);
    EXPECT_EQ(quickDone.wait(), 1);
    // A wait of zero only looks, and since no result is there yet the future stays usable for the
    // real wait on the next line.
    EXPECT_EQ(slowDone.wait(0ms), -1);  // the stalled answer is still out
    EXPECT_EQ(slowDone.wait(), 1);
}

// Requests must come from the thread that activated the driver. Activating again from a new thread
// hands that role over, so the second round's move succeeds although the first thread is gone.
TEST_F(ControlOnvifTest, NewWorkerThreadMovesTheCameraAfterAReactivation) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    const PanTilt position{10.0, 0.0, 0.0};
    for (int round = 0; round < 2; ++round) {
        std::thread worker([&driver, &position, round] {
            // A failed ASSERT leaves only this lambda, not the test; the thread still ends and can
            // be joined.
            ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
            Outcome outcome;
            driver.absoluteMove(&position, nullptr, outcome.done(), true);
            EXPECT_EQ(outcome.wait(), 1) << "round " << round;
        });
        worker.join();
    }
}

TEST_F(ControlOnvifTest, StatusReadReplacedByAMoveEndsFailedWithoutReading) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    // Holds back the status answer for 1 s, so the read is still unfinished when the move below is
    // asked for.
    fake_->control(R"({"behave": [["GetStatus", "stall:1", 1]]})");
    bool statusCalled = false;
    driver.readPosition(
        [&statusCalled](MoveStatus&, MoveStatus&, const PanTilt&, const PanTilt&) { statusCalled = true; });
    const PanTilt position{10.0, 0.0, 0.0};
    Outcome move;
    driver.absoluteMove(&position, nullptr, move.done(), true);
    EXPECT_EQ(move.wait(), 1);
    // The replaced read has no way to report a failure through its callback, so the callback
    // simply must not run.
    EXPECT_FALSE(statusCalled);
}

TEST_F(ControlOnvifTest, RefusedConnectionIsRecordedAsTransportError) {
    // A port nobody listens on: bound, then closed.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0, left by the zero initialisation, lets the system choose a free port, which
    // getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    // The fake advertises the closed port as its PTZ address, so the requests before the first PTZ
    // one succeed and that one is refused. ntohs puts the port into host order for the JSON text.
    fake_->control(R"({"settings": {"advertised_ports": {"ptz": )" + std::to_string(ntohs(address.sin_port)) + "}}}");
    TestDriver driver(cameraConfig("127.0.0.1"));
    EXPECT_FALSE(driver.activatePtzCamera(driver.configCopy()));
    EXPECT_EQ(driver.lastError().code, 28);
}

// Each mode spoils one answer. The move must fail with a callback, and the driver has to be able
// to send the next request without a new activation.
TEST_F(ControlOnvifTest, MisbehavingAnswersAreSurvived) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    const PanTilt position{10.0, 0.0, 0.0};
    for (const char* mode : {"big", "close", "fault"}) {
        fake_->control(std::string(R"({"behave": [["AbsoluteMove", ")") + mode + R"(", 1]]})");
        Outcome outcome;
        driver.absoluteMove(&position, nullptr, outcome.done(), true);
        EXPECT_EQ(outcome.wait(), 0) << mode;
    }
    // And the camera still answers afterwards.
    Outcome outcome;
    driver.absoluteMove(&position, nullptr, outcome.done(), true);
    EXPECT_EQ(outcome.wait(), 1);
}

// A request from a thread other than the activating one is refused before anything is counted, so
// the request count and the time of the last request must not move.
TEST_F(ControlOnvifTest, SecondThreadIsRefusedWithoutCountingARequest) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    const PanTilt position{10.0, 0.0, 0.0};
    Outcome first;
    driver.absoluteMove(&position, nullptr, first.done(), true);
    // The count is taken only after this move has ended, so a request still under way cannot
    // change it between the two readings.
    EXPECT_EQ(first.wait(), 1);
    const std::size_t count = driver.requestCount();
    const auto time = driver.lastRequestTime();
    std::thread other([&driver] { EXPECT_FALSE(driver.ensurePlugins()); });
    other.join();
    EXPECT_EQ(driver.requestCount(), count);
    EXPECT_EQ(driver.lastRequestTime(), time);
    EXPECT_TRUE(logged("warn", "ONVIF request needs to be always started from the same thread!"));
}

TEST_F(ControlOnvifTest, SetHomeCopiesThePositionAlsoWhenRefused) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    Outcome taken;
    // Gives the driver a known current position of pan 30 and tilt 5, which setHomePosition is
    // expected to copy.
    driver.internalPointCamera(30.0, 1.0, 5.0, 1.0, 0.5, 1.0, taken.done());
    ASSERT_EQ(taken.wait(), 1);
    fake_->control(R"({"behave": [["SetHomePosition", "fault", 1]]})");
    Outcome home;
    driver.setHomePosition(home.done());
    EXPECT_EQ(home.wait(), 0);
    // The camera refused the request, yet the configured home position has taken over the current
    // one: the copy does not depend on the answer.
    EXPECT_EQ(driver.configCopy().control.home_pan, 30.0);
    EXPECT_EQ(driver.configCopy().control.home_tilt, 5.0);
}

TEST_F(ControlOnvifTest, DriverDestroyedMidRequestCallsNothingBack) {
    fake_->control(R"({"behave": [["AbsoluteMove", "stall:0.5", 1]]})");
    // Declared outside the inner block because the callback refers to it and has to find it alive
    // even if it came after the driver's end.
    bool called = false;
    {
        // The block ends with the answer still 0.5 s away, so the driver is destroyed while its
        // request is in flight.
        TestDriver driver(cameraConfig("127.0.0.1"));
        ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
        const PanTilt position{10.0, 0.0, 0.0};
        driver.absoluteMove(
            &position, nullptr, [&called](bool) { called = true; }, true);
    }
    // A later camera on the same dispatcher works, and the first one's callback never came.
    TestDriver next(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(next.activatePtzCamera(next.configCopy()));
    const PanTilt position{10.0, 0.0, 0.0};
    Outcome outcome;
    next.absoluteMove(&position, nullptr, outcome.done(), true);
    EXPECT_EQ(outcome.wait(), 1);
    // The later activation and move give a wrongly kept callback the chance to run before this
    // check.
    EXPECT_FALSE(called);
}

// The driver keeps its last 40 requests alive. The first here is a home request whose answer the
// camera holds back; then the camera's PTZ service stops listening, so that the moves that follow
// fail at once as they are sent (each still a request the driver keeps; a request that fails to go
// out calls back false at once). Kept, the first is called back once the held answer goes out; let go by
// the 41st request, it never is: not when its answer has gone out, nor by the time a later home
// request on its connection is answered.
TEST_F(ControlOnvifTest, TheFortyFirstRequestLetsTheFirstGoUncalled) {
    const struct {
        const char* name;
        // The held home request counts too: 1 + 39 = 40 requests are all kept, while 1 + 40 = 41
        // push the oldest one out.
        int moves;
        bool kept;
    } cases[] = {{"40 requests: the first is kept", 39, true}, {"41 requests: the first is let go", 40, false}};
    for (const auto& c : cases) {
        fake_->control(R"({"camera": 0, "reset": true})");
        TestDriver driver(cameraConfig("127.0.0.1"));
        ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy())) << c.name;
        fake_->control(R"({"behave": [["SetHomePosition", "hold", 1]]})");
        // Holds -1 until the callback stores 0 or 1. It is shared and atomic because the callback
        // runs on another thread and could come after the row has ended.
        auto first = std::make_shared<std::atomic<int>>(-1);
        driver.setHomePosition([first](bool ok) { *first = ok ? 1 : 0; });
        fake_->control(R"({"close_ptz": true})");
        const PanTilt position{10.0, 0.0, 0.0};
        for (int i = 0; i < c.moves; ++i) {
            // The empty callback is allowed: the result of these moves is of no interest, they
            // only fill the driver's list of kept requests.
            driver.absoluteMove(&position, nullptr, {}, true);
        }
        // If the first request had been answered by now, the rows would no longer tell a kept
        // request from a dropped one.
        ASSERT_EQ(first->load(), -1) << c.name << ": the held answer came early";
        fake_->control(R"({"release": true})");
        const auto until = std::chrono::steady_clock::now() + 10s;
        // Waits until the fake confirms that the held answer was sent; before that, a missing
        // callback would mean nothing.
        while (fake_->released().empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(fake_->released().empty()) << c.name;
        if (c.kept) {
            while (first->load() < 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(10ms);
            }
            EXPECT_EQ(first->load(), 1) << c.name;
            continue;
        }
        // The home service still listens, as only the PTZ one was closed. Once this later answer
        // has been handled, the earlier one would have been handled as well, so the check below
        // needs no fixed pause.
        Outcome home;
        driver.gotoHomePosition(home.done());
        EXPECT_EQ(home.wait(), 1) << c.name;
        EXPECT_EQ(first->load(), -1) << c.name;
    }
}

TEST_F(ControlOnvifTest, ModelProfileChoosesAmongTheProfiles) {
    const struct {
        const char* name;
        const char* custom;
        const char* token;
        bool warned;
    } cases[] = {
        {"model names B", R"({"profile": "B"})", "B", false},
        {"model names none of them", R"({"profile": "Z"})", "A", true},
        {"no profile named", "", "A", false},
    };
    for (const auto& c : cases) {
        // The rows share one log capture, so a warning from the row before would be taken for this
        // row's.
        LogCapture::instance().clear();
        CameraConfig cfg = cameraConfig("127.0.0.1");
        cfg.custom = c.custom;
        TestDriver driver(cfg);
        // Takes the profile name from the custom text. It has to come before the activation, which
        // chooses the profile.
        driver.setCameraModelData();
        ASSERT_TRUE(driver.activatePtzCamera(cfg)) << c.name;
        EXPECT_EQ(driver.profileToken(), c.token) << c.name;
        // A warning is due only for a name that is not listed; having no name at all is normal and
        // falls back to the first profile quietly.
        EXPECT_EQ(logged("warn", "ONVIF Cannot find specified profile"), c.warned) << c.name;
    }
}

TEST_F(ControlOnvifTest, SoftwareHomeMovesThroughThePointMove) {
    CameraConfig cfg = cameraConfig("127.0.0.1");
    // This option makes the driver keep home itself: going home becomes a move to the configured
    // home_pan and the camera's own home operation is not used.
    cfg.custom = R"({"software_home_position": true})";
    cfg.control.home_pan = 12.0;
    TestDriver driver(cfg);
    driver.setCameraModelData();
    ASSERT_TRUE(driver.activatePtzCamera(cfg));
    fake_->records();
    Outcome outcome;
    driver.gotoHomePosition(outcome.done());
    EXPECT_EQ(outcome.wait(), 1);
    // The whole list is compared, so a GotoHomePosition sent in addition would fail the test too.
    EXPECT_EQ(FakeCamera::ops(fake_->records()), std::vector<std::string>{"AbsoluteMove"});
    EXPECT_TRUE(logged("debug", " GotoHomePosition [SW] SUCCESS"));
}

TEST_F(ControlOnvifTest, PanTiltWithoutZoomKeepsTheLastZoom) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    // Reads the position and waits for it. On a time-out it returns -1 in each field, which
    // matches no expected zoom, so the failure shows in the comparison.
    const auto read = [&driver] {
        auto promise = std::make_shared<std::promise<PanTilt>>();
        driver.readPosition([promise](MoveStatus&, MoveStatus&, const PanTilt& position, const PanTilt&) {
            promise->set_value(position);
        });
        auto future = promise->get_future();
        return future.wait_for(8s) == std::future_status::ready ? future.get() : PanTilt{-1.0, -1.0, -1.0};
    };
    EXPECT_EQ(read().zoom, 0.5);
    // The null zoom makes the camera report pan and tilt only. The driver has to hand out the 0.5
    // it read before, not a zero.
    fake_->control(R"({"settings": {"status": {"x": 0.1, "y": 0.0, "zoom": null, "pan_tilt": "IDLE",
        "zoom_state": "IDLE"}}})");
    EXPECT_EQ(read().zoom, 0.5);
}

// After a shutDown the next operation activates the driver again by itself: the caller just asks
// for the move, and the camera sees the start of the activation first and the move last.
TEST_F(ControlOnvifTest, ReleasedDriverActivatesAgainForTheNextOperation) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    driver.shutDown(true);
    EXPECT_FALSE(driver.isStarted());
    // Drops the first activation's requests; otherwise the check on the first operation would pass
    // without a second activation.
    fake_->records();
    const PanTilt position{10.0, 0.0, 0.0};
    Outcome outcome;
    driver.absoluteMove(&position, nullptr, outcome.done(), true);
    EXPECT_EQ(outcome.wait(), 1);
    const auto ops = FakeCamera::ops(fake_->records());
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "GetSystemDateAndTime");
    EXPECT_EQ(ops.back(), "AbsoluteMove");
    EXPECT_TRUE(driver.isStarted());
}

TEST_F(ControlOnvifTest, ContinuousMoveMarksBothAxesMovingAndKeepsThePosition) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    Outcome taken;
    // Stores a known position, so that a velocity wrongly written over it (20 for 30) can be seen.
    driver.internalPointCamera(30.0, 1.0, 5.0, 1.0, 0.5, 1.0, taken.done());
    ASSERT_EQ(taken.wait(), 1);
    Outcome moved;
    driver.continuousMove(PanTilt{20.0, 10.0, 0.1}, moved.done(), boost::none);
    ASSERT_EQ(moved.wait(), 1);
    // The handler runs after the callback: wait (bounded) for the stored state.
    MoveStatus panTilt = IDLE;
    MoveStatus zoom = IDLE;
    PanTilt position;
    // Polls up to 200 times, 10 ms apart, so about 2 s. It starts from IDLE and stops as soon as
    // the stored state says MOVING.
    for (int i = 0; i < 200 && panTilt != MOVING; ++i) {
        driver.ptzInfo(panTilt, zoom, position);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(panTilt, MOVING);
    EXPECT_EQ(zoom, MOVING);
    EXPECT_EQ(position.pan, 30.0);  // not the velocity
    EXPECT_EQ(position.tilt, 5.0);
}

TEST_F(ControlOnvifTest, GoHomeOfAStoppedDriverAnswersFalse) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    Outcome outcome;
    driver.gotoHomePosition(outcome.done());
    // The zero wait requires the callback to have run before gotoHomePosition returned: a driver
    // that is not started answers on the spot.
    EXPECT_EQ(outcome.wait(0ms), 0);
}

TEST_F(ControlOnvifTest, PointTargetIsStoredOnlyWhenTaken) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    ASSERT_TRUE(driver.activatePtzCamera(driver.configCopy()));
    // Only the first move is refused, so the same target can be tried twice, once for each
    // outcome.
    fake_->control(R"({"behave": [["AbsoluteMove", "fault", 1]]})");
    Outcome refused;
    driver.internalPointCamera(45.0, 1.0, 10.0, 1.0, 0.5, 1.0, refused.done());
    EXPECT_EQ(refused.wait(), 0);
    MoveStatus pt;
    MoveStatus zoom;
    PanTilt cached;
    driver.ptzInfo(pt, zoom, cached);
    // A refused target must not become the driver's position, since the camera never went there.
    EXPECT_NE(cached.pan, 45.0);
    Outcome taken;
    driver.internalPointCamera(45.0, 1.0, 10.0, 1.0, 0.5, 1.0, taken.done());
    EXPECT_EQ(taken.wait(), 1);
    driver.ptzInfo(pt, zoom, cached);
    // No status was read in between: the driver takes over the target itself once the camera has
    // accepted it.
    EXPECT_EQ(cached.pan, 45.0);
}

// Checks the text alone; no driver is activated and no request is sent. Each placeholder is
// replaced once, and user and password are percent-encoded, so p&w#% becomes p%26w%23%25.
TEST_F(ControlOnvifTest, ActivationUrlPlaceholders) {
    const struct {
        const char* name;
        const char* ip;
        const char* user;
        const char* password;
        const char* url;
        const char* expected;
        // The form meant for the log. It differs in one point: %pwd stays as it is, so the
        // password does not show.
        const char* logged;
    } cases[] = {
        {"each once", "127.0.0.1", "admin", "pw", "http://%ip/act?u=%user&p=%pwd", "http://127.0.0.1/act?u=admin&p=pw",
         "http://127.0.0.1/act?u=admin&p=%pwd"},
        {"second %ip stays", "127.0.0.1", "a", "b", "http://%ip/%ip", "http://127.0.0.1/%ip", "http://127.0.0.1/%ip"},
        {"IPv6 in brackets", "::1", "a", "b", "http://%ip/x", "http://[::1]/x", "http://[::1]/x"},
        {"reserved characters encoded", "127.0.0.1", "a b", "p&w#%", "http://%ip/?u=%user&p=%pwd",
         "http://127.0.0.1/?u=a%20b&p=p%26w%23%25", "http://127.0.0.1/?u=a%20b&p=%pwd"},
    };
    for (const auto& c : cases) {
        CameraConfig cfg = cameraConfig(c.ip, c.user, c.password);
        cfg.activation_url = c.url;
        TestDriver driver(cfg);
        EXPECT_EQ(driver.activationUrl(false), c.expected) << c.name;
        EXPECT_EQ(driver.activationUrl(true), c.logged) << c.name;
    }
}

TEST_F(ControlOnvifTest, ActivationUrlIsRequestedFirstWithoutLoggingThePassword) {
    CameraConfig cfg = cameraConfig("127.0.0.1", "admin", "p&w");
    cfg.activation_url = "http://%ip/act?u=%user&p=%pwd";
    // The driver computes its digests with this password, so the fake must know it for the
    // activation to succeed.
    fake_->control(R"({"settings": {"password": "p&w"}})");
    TestDriver driver(cfg);
    ASSERT_TRUE(driver.activatePtzCamera(cfg));
    const auto records = fake_->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].op, "GET");
    // For a plain GET the fake records the requested path and query as the body.
    EXPECT_EQ(records[0].body, "/act?u=admin&p=p%26w");
    EXPECT_TRUE(logged("debug", "Activation URL http://127.0.0.1/act?u=admin&p=%pwd"));
    // Looks through the lines of all loggers, for the encoded password as well as the plain one,
    // since either form would give it away.
    for (const auto& line : LogCapture::instance().messages()) {
        EXPECT_EQ(line.find("p%26w"), std::string::npos) << line;
        EXPECT_EQ(line.find("p&w"), std::string::npos) << line;
    }
}

TEST_F(ControlOnvifTest, LastErrorEmission) {
    TestDriver driver(cameraConfig("127.0.0.1"));
    int emitted = 0;
    std::vector<int> codes;
    // The slot stores each reported code in order. It runs within the setLastError call, so the
    // list can be checked right after without waiting.
    auto connection = driver.connectToCameraStateUpdate([&](ControlInterface::StateReport report) {
        ++emitted;
        codes.push_back(std::get<1>(report).code);
    });
    driver.setLastError(0, "", "{\"x\":1}");  // a detail: emitted
    driver.setLastError(0, "", "");           // success after success: nothing
    driver.setLastError(0, "", "");
    driver.setLastError(28, "refused", "");     // emitted
    driver.setLastError(0, "", "");             // first success after an error: emitted
    driver.setLastErrorAsync(12, "fault", "");  // recorded as 0, nothing emitted
    EXPECT_EQ(driver.lastError().code, 0);
    // A transport error, unlike the fault above, is recorded with its own code and emitted.
    driver.setLastErrorAsync(28, "refused", "");
    EXPECT_EQ(driver.lastError().code, 28);
    // The details given with the first call are still there: later calls with empty details do not
    // erase them.
    EXPECT_EQ(driver.lastError().details, "{\"x\":1}");
    // The four entries are the detail, the error, the first success after it and the asynchronous
    // error; the repeated successes and the fault added none.
    EXPECT_EQ(codes, (std::vector<int>{0, 28, 0, 28}));
    // The slot refers to local variables that are destroyed before the driver, so it is detached
    // while they still exist.
    connection.disconnect();
}

}  // namespace
}  // namespace ptz_camera
