#include <pellin/rules_events/NetworkAction.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <thread_pool/TaskGroupTBB.h>

#include "HttpPeer.h"

namespace varnello {
namespace {

using boost::beast::http::verb;
using pellin::modules::NetworkAction;

struct Result {
    bool success = false;
    unsigned int code = 0;
    std::string message;
};

// The callbacks' results, waited for with a bound.
class Results {
public:
    NetworkAction::ResultCallback callback() {
        return [this](bool success, unsigned int code, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back({success, code, message});
            changed_.notify_all();
        };
    }
    // The results once there are `count` (at most 10 s).
    std::vector<Result> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= count; });
        return results_;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Result> results_;
};

class NetworkActionTest : public ::testing::Test {
protected:
    NetworkActionTest() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    }
    ~NetworkActionTest() override { LoggingManager::getInstance().setDefaultLogLevel(before_); }

    LogLevel before_;
    ScopedLogCapture log;
    Results results;
};

TEST_F(NetworkActionTest, AnswersOfARealServerReachTheCallback) {
    rules_test::HttpPeer peer;
    struct Case {
        const char* name;
        std::string path;
        Result expected;
    };
    const Case cases[] = {
        {"200", "/hit?id=$TRACK_ID&x=$TRACK_ID", {true, 200, ""}},
        {"404 with its reason", "/status/404", {false, 404, "Not Found"}},
        {"404 without reason", "/status/404-noreason", {false, 404, "Not Found"}},
    };
    {
        NetworkAction action;
        for (const Case& c : cases) {
            action.sendTrackRequest(peer.origin() + c.path, 42, results.callback(), verb::get, 2000);
            const std::vector<Result> got = results.waitFor(&c - cases + 1);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(&c - cases + 1)) << c.name;
            EXPECT_EQ(got.back().success, c.expected.success) << c.name;
            EXPECT_EQ(got.back().code, c.expected.code) << c.name;
            EXPECT_EQ(got.back().message, c.expected.message) << c.name;
        }
    }
    const std::vector<std::string> lines = peer.requestLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET /hit?id=42&x=$TRACK_ID HTTP/1.1") << "only the first marker is replaced";
    EXPECT_TRUE(log.contains("[warn] NetworkAction: Request failed, response: 404"));
}

TEST_F(NetworkActionTest, ASilentServerTimesOutWithinTheLimit) {
    rules_test::SilentListener silent;
    NetworkAction action;
    action.sendTrackRequest(silent.origin() + "/hit", 7, results.callback(), verb::get, 2000);
    const std::vector<Result> got = results.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].success);
    EXPECT_EQ(got[0].code, 0u);
    EXPECT_EQ(got[0].message, "Connection timed out");
    EXPECT_TRUE(log.contains("[warn] NetworkAction: Can't complete request: Connection timed out."));
}

// At most four requests run at once; those queued behind four that hang run once those time out,
// each answered as its server answers.
TEST_F(NetworkActionTest, QueuedRequestsRunWhenTheHangingOnesTimeOut) {
    rules_test::SilentListener silent;
    rules_test::HttpPeer peer;
    {
        NetworkAction action;
        for (int i = 0; i < 4; ++i) {
            action.sendTrackRequest(silent.origin() + "/hit", 1, results.callback(), verb::get, 300);
        }
        for (int i = 10; i < 14; ++i) {
            action.sendTrackRequest(peer.origin() + "/hit?id=$TRACK_ID", i, results.callback(), verb::get, 5000);
        }
        const std::vector<Result> got = results.waitFor(8);
        ASSERT_EQ(got.size(), 8u);
        // A queued request starts only on a runner freed by a time-out, whose callback comes first.
        EXPECT_EQ(got[0].message, "Connection timed out");
        const auto answered = std::count_if(got.begin(), got.end(), [](const Result& r) { return r.success; });
        const auto timedOut = std::count_if(
            got.begin(), got.end(), [](const Result& r) { return !r.success && r.message == "Connection timed out"; });
        EXPECT_EQ(answered, 4);
        EXPECT_EQ(timedOut, 4);
    }
    std::vector<std::string> lines = peer.requestLines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /hit?id=10 HTTP/1.1", "GET /hit?id=11 HTTP/1.1",
                                               "GET /hit?id=12 HTTP/1.1", "GET /hit?id=13 HTTP/1.1"}));
}

TEST_F(NetworkActionTest, RefusedRequestsCallNothingAndLogNoPassword) {
    NetworkAction action;
    const std::string refused[] = {"/hit?id=$TRACK_ID", "http://user:secret@/x?id=$TRACK_ID", "not a url"};
    for (const std::string& url : refused) {
        action.sendTrackRequest(url, 1, results.callback(), verb::get, 2000);
    }
    EXPECT_EQ(action.pendingRequestCount(), 0u);
    EXPECT_TRUE(log.contains("[warn] NetworkAction: Invalid url given: \"/hit?id=$TRACK_ID\"; only supporting valid "
                             "http request"));
    EXPECT_TRUE(log.contains("Invalid url given: \"http://user:***@/x?id=$TRACK_ID\""));
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_EQ(results.size(), 0u);
}

TEST_F(NetworkActionTest, RequestLogsMaskThePassword) {
    rules_test::HttpPeer peer;
    {
        NetworkAction action;
        const std::string url = "http://user:secret@" + peer.origin().substr(7) + "/hit?id=$TRACK_ID";
        action.sendTrackRequest(url, 5, results.callback(), verb::get, 2000);
        ASSERT_EQ(results.waitFor(1).size(), 1u);
        action.sendTrackRequest(url, 5, results.callback(), verb::post, 2000);
    }
    EXPECT_TRUE(log.contains("Requesting http://user:***@127.0.0.1:"));
    EXPECT_TRUE(log.contains("[warn] NetworkAction: Can't complete request: POST method not supported. url: "
                             "http://user:***@127.0.0.1:"));
    EXPECT_TRUE(log.contains("Request launch taken: "));
    EXPECT_FALSE(log.contains("secret"));
    EXPECT_EQ(results.size(), 1u) << "a refused method calls nothing";
}

TEST_F(NetworkActionTest, FinishedRequestsArePrunedOnceElevenPileUp) {
    rules_test::HttpPeer peer;
    NetworkAction action;
    for (std::size_t i = 0; i < NetworkAction::PRUNE_THRESHOLD; ++i) {
        action.sendTrackRequest(peer.origin() + "/hit", i, results.callback(), verb::get, 2000);
    }
    EXPECT_EQ(action.pendingRequestCount(), NetworkAction::PRUNE_THRESHOLD) << "nothing is pruned below eleven";
    std::size_t sent = NetworkAction::PRUNE_THRESHOLD;
    ASSERT_EQ(results.waitFor(sent).size(), sent);
    // A task ends just after its callback, so a launch may still find the last ones running.
    bool pruned = false;
    for (int i = 0; i < 50 && !pruned; ++i) {
        const std::size_t before = action.pendingRequestCount();
        action.sendTrackRequest(peer.origin() + "/hit", 99, results.callback(), verb::get, 2000);
        pruned = action.pendingRequestCount() <= before;
        ASSERT_EQ(results.waitFor(++sent).size(), sent);
    }
    EXPECT_TRUE(pruned);
    EXPECT_LT(action.pendingRequestCount(), NetworkAction::PRUNE_THRESHOLD);
}

// Requests one after the other reuse the same queued node: each must carry its own URL, whatever
// the length of the one before.
TEST_F(NetworkActionTest, EachRequestCarriesItsOwnUrlWhenNodesAreReused) {
    rules_test::HttpPeer peer;
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t id;
        std::string expected;
    };
    const Case cases[] = {
        {"long with marker", "/hit/a/much/longer/path/than/the/next/ones?id=$TRACK_ID&pad=xxxxxxxxxxxxxxxx", 7,
         "GET /hit/a/much/longer/path/than/the/next/ones?id=7&pad=xxxxxxxxxxxxxxxx HTTP/1.1"},
        {"short without marker", "/hit", 8, "GET /hit HTTP/1.1"},
        {"marker last", "/hit?id=$TRACK_ID", 0, "GET /hit?id=0 HTTP/1.1"},
        {"largest id", "/hit?id=$TRACK_ID", 18446744073709551615u, "GET /hit?id=18446744073709551615 HTTP/1.1"},
        {"shorter again", "/hit?i=$TRACK_ID", 5, "GET /hit?i=5 HTTP/1.1"},
    };
    {
        NetworkAction action;
        for (const Case& c : cases) {
            action.sendTrackRequest(peer.origin() + c.path, c.id, results.callback(), verb::get, 2000);
            ASSERT_EQ(results.waitFor(&c - cases + 1).size(), static_cast<std::size_t>(&c - cases + 1)) << c.name;
        }
    }
    const std::vector<std::string> lines = peer.requestLines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (const Case& c : cases) {
        EXPECT_EQ(lines[&c - cases], c.expected) << c.name;
    }
}

// A carried-out request lets go of its callback (and what it holds) even while its node waits
// for reuse; a callback that throws something else than an exception leaves the drainer going.
TEST_F(NetworkActionTest, ACarriedOutRequestReleasesItsCallback) {
    rules_test::HttpPeer peer;
    NetworkAction action;
    std::weak_ptr<int> watch;
    {
        const auto held = std::make_shared<int>(1);
        watch = held;
        action.sendTrackRequest(
            peer.origin() + "/hit", 1,
            [held, record = results.callback()](bool success, unsigned int code, const std::string& message) {
                record(success, code, message);
                throw 42;  // not an exception class: the drainer must survive any throw
            },
            verb::get, 2000);
    }
    ASSERT_EQ(results.waitFor(1).size(), 1u);
    for (int i = 0; i < 500 && !watch.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(watch.expired()) << "the callback's captures outlived its request";
    action.sendTrackRequest(peer.origin() + "/hit", 2, results.callback(), verb::get, 2000);
    const std::vector<Result> got = results.waitFor(2);
    ASSERT_EQ(got.size(), 2u) << "the drainer went on after the throw";
    EXPECT_TRUE(got[1].success);
    EXPECT_TRUE(log.contains("[error] NetworkAction: Can't complete request: unknown failure"));
}

// A drainer that found no request for a while ends; a request after that starts another.
TEST_F(NetworkActionTest, ARequestAfterAQuietSpellIsStillCarriedOut) {
    rules_test::HttpPeer peer;
    NetworkAction action;
    action.sendTrackRequest(peer.origin() + "/hit", 1, results.callback(), verb::get, 2000);
    ASSERT_EQ(results.waitFor(1).size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    action.sendTrackRequest(peer.origin() + "/hit", 2, results.callback(), verb::get, 2000);
    ASSERT_EQ(results.waitFor(2).size(), 2u);
    EXPECT_TRUE(results.waitFor(2)[1].success);
}

// Two threads launch while drainers come and go: requests that a drainer refuses at once (a
// method other than GET) keep the drainers between carrying out, waiting and ending, and the
// pauses let them run dry. Each request is carried out exactly once. Under ThreadSanitizer this
// is the run where launches meet drainers that wait for work.
TEST_F(NetworkActionTest, LaunchesWhileDrainersComeAndGoAreEachCarriedOutOnce) {
    constexpr int PER_THREAD = 300;
    {
        NetworkAction action;
        const auto send = [&] {
            for (int i = 0; i < PER_THREAD; ++i) {
                action.sendTrackRequest("http://127.0.0.1:9/x?id=$TRACK_ID", i, results.callback(), verb::post, 2000);
                if (i % 16 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }
        };
        std::thread first(send);
        std::thread second(send);
        first.join();
        second.join();
    }
    EXPECT_EQ(log.count("POST method not supported"), static_cast<std::size_t>(2 * PER_THREAD));
    EXPECT_EQ(results.size(), 0u);
}

TEST_F(NetworkActionTest, DestructionWaitsForARunningRequest) {
    rules_test::SilentListener silent;
    {
        NetworkAction action;
        action.sendTrackRequest(silent.origin() + "/hit", 1, results.callback(), verb::get, 300);
    }
    EXPECT_EQ(results.size(), 1u) << "the request ended before the owner was gone";
}

// A request that hangs must not hold a thread that waits for its own pipeline task group.
TEST_F(NetworkActionTest, APipelineGroupsWaitDoesNotRunAHangingRequest) {
    rules_test::SilentListener silent;
    NetworkAction action;
    std::atomic<int> pipelineTasks{0};
    TaskGroupTBB pipeline;
    for (int i = 0; i < 8; ++i) {
        pipeline.run([&] {
            action.sendTrackRequest(silent.origin() + "/hit", 1, results.callback(), verb::get, 30000);
            ++pipelineTasks;
        });
    }
    pipeline.wait();
    EXPECT_EQ(pipelineTasks.load(), 8);
    EXPECT_EQ(results.size(), 0u) << "the pipeline's wait ran a request to its end";
    silent.close();  // the requests now fail at once
    EXPECT_EQ(results.waitFor(8).size(), 8u);
}

}  // namespace
}  // namespace varnello
