/*
 * Runs the dispatcher against local socket pairs instead of a camera and checks how a request
 * ends: answered, failed to send, timed out, replaced, released or refused. A test hands a
 * FakeRequest to startRequest, may write one byte to the other end of its SocketPair, then blocks
 * in wait. Whichever thread ends the request runs on_complete first and then fulfils a promise,
 * which carries the outcome and that thread's id back to the test. Both the promise and its future
 * are single-use, so a request is completed and waited for at most once.
 */
#include <camera_ptz/onvif/Dispatcher.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <logging_manager/testing/LogCapture.h>

namespace ptz_camera {
namespace {

using namespace std::chrono_literals;

// What a request saw: the completion's text or the reason it was abandoned, and on which thread.
struct Outcome {
    // Stays empty when wait gave up before a completion, which tests use to show that a request is
    // still pending or was dropped.
    std::string kind;  // "response" or "abandon"
    std::string text;
    std::thread::id thread;
};

// A request over one end of a local socket pair; the test writes the "answer" on the other end.
class FakeRequest : public AsyncRequest {
public:
    // The default deadline of 3s is shorter than the 5s default of wait, so an unanswered request
    // shows up as an abandon and not as an empty outcome.
    FakeRequest(int descriptor, bool sends, std::chrono::milliseconds deadline = 3s)
        : descriptor_(descriptor), sends_(sends), deadline_(deadline) {}

    // Sets errno right before returning, because the dispatcher builds its failure text from it
    // when sends_ is false.
    bool request() override {
        errno = ECONNREFUSED;
        return sends_;
    }
    void response(const std::exception& error) override {
        complete({"response", error.what(), std::this_thread::get_id()});
    }
    int socket_fd() override { return descriptor_; }
    void abandon(const std::string& reason, int) override { complete({"abandon", reason, std::this_thread::get_id()}); }
    std::chrono::milliseconds answerDeadline() const override { return deadline_; }

    // Bounded: a request that is never completed gives an empty outcome.
    Outcome wait(std::chrono::milliseconds bound = 5s) {
        // A promise hands out its future once, so a second wait on the same request throws
        // std::future_error, even if the first one ran out of time.
        auto future = promise_.get_future();
        if (future.wait_for(bound) != std::future_status::ready) {
            return {};
        }
        return future.get();
    }
    // Set it before startRequest, since the worker may read it from then on. It runs on the
    // completing thread.
    std::function<void()> on_complete;

private:
    void complete(const Outcome& outcome) {
        if (on_complete) {
            on_complete();
        }
        // Comes after on_complete, so the hook's effects are visible once wait returns. A second
        // completion would throw here.
        promise_.set_value(outcome);
    }

    int descriptor_;
    bool sends_;
    std::chrono::milliseconds deadline_;
    std::promise<Outcome> promise_;
};

// Owns both ends and closes them at scope exit; a copy would close the same descriptors twice.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    void answer() const { EXPECT_EQ(::write(fd[1], "x", 1), 1); }
    int fd[2] = {-1, -1};
};

TEST(DispatcherTest, AnswerCompletesOnTheWorkerAfterItStarted) {
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    // Lines captured in earlier tests would shift the indexes checked below. The debug level and
    // this clearing must precede the constructor for the thread's start message to be the first
    // line.
    LogCapture::instance().clear();
    Dispatcher dispatcher;
    SocketPair pair;
    auto request = std::make_shared<FakeRequest>(pair.fd[0], true);
    dispatcher.startRequest(request);
    pair.answer();
    const Outcome outcome = request->wait();
    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.text, "");
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    const auto lines = LogCapture::instance().messagesOf("debug", "PTZ Camera Dispatcher");
    ASSERT_GE(lines.size(), 2U);
    // rfind with position 0 can match only at the beginning, so this is a prefix test that ignores
    // the variable rest of the line.
    EXPECT_EQ(lines[0].rfind("ONVIF Start Dispatcher Thread [", 0), 0U);
    EXPECT_EQ(lines[1].rfind("STARTED ", 0), 0U);
    // The borrowed descriptor is given back open.
    EXPECT_TRUE(isSocketUp(pair.fd[0]));
}

TEST(DispatcherTest, FailedSendCompletesOnTheCallerWithTheSystemError) {
    Dispatcher dispatcher;
    SocketPair pair;
    auto request = std::make_shared<FakeRequest>(pair.fd[0], false);
    dispatcher.startRequest(request);
    // No waiting time is needed: the completion has already run inside startRequest, on this
    // thread.
    const Outcome outcome = request->wait(0ms);
    EXPECT_EQ(outcome.kind, "response");
    EXPECT_EQ(outcome.text.rfind("SOAP request failed sys.error: ", 0), 0U);
    EXPECT_NE(outcome.text.find(" errno:6f"), std::string::npos);  // ECONNREFUSED, hexadecimal
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
}

TEST(DispatcherTest, UnansweredRequestEndsAtItsDeadline) {
    Dispatcher dispatcher;
    SocketPair pair;
    auto request = std::make_shared<FakeRequest>(pair.fd[0], true, 50ms);
    dispatcher.startRequest(request);
    const Outcome outcome = request->wait();
    EXPECT_EQ(outcome.kind, "abandon");
    EXPECT_EQ(outcome.text, "timed out waiting for the answer");
}

TEST(DispatcherTest, StalledCameraDelaysNoOtherAnswer) {
    Dispatcher dispatcher;
    SocketPair stalled;
    SocketPair answering;
    // The 10s deadline outlasts the 5s that quick may take, so slow can't have timed out by the
    // final check.
    auto slow = std::make_shared<FakeRequest>(stalled.fd[0], true, 10s);
    auto quick = std::make_shared<FakeRequest>(answering.fd[0], true);
    dispatcher.startRequest(slow);
    dispatcher.startRequest(quick);
    answering.answer();
    EXPECT_EQ(quick->wait().kind, "response");
    // The stalled one is still waiting: nothing of it was read on the worker meanwhile.
    EXPECT_EQ(slow->wait(0ms).kind, "");
}

TEST(DispatcherTest, NewerRequestOnTheDescriptorEndsTheOlderWithoutReading) {
    Dispatcher dispatcher;
    SocketPair pair;
    auto older = std::make_shared<FakeRequest>(pair.fd[0], true);
    auto newer = std::make_shared<FakeRequest>(pair.fd[0], true);
    dispatcher.startRequest(older);
    dispatcher.startRequest(newer);
    // Waits before any byte is written, so the older request can't have ended through an answer,
    // and the byte sent later is left for the newer one.
    const Outcome replaced = older->wait();
    EXPECT_EQ(replaced.kind, "abandon");
    EXPECT_EQ(replaced.text, "replaced by a newer request");
    pair.answer();
    EXPECT_EQ(newer->wait().kind, "response");
}

TEST(DispatcherTest, ReleasedRequestIsNeverCompletedAndItsDescriptorStaysOpen) {
    Dispatcher dispatcher;
    SocketPair pair;
    auto request = std::make_shared<FakeRequest>(pair.fd[0], true);
    bool completed = false;
    // Records into a local variable because the request, and its promise with it, is given up
    // below.
    request->on_complete = [&completed] { completed = true; };
    dispatcher.startRequest(request);
    request.reset();
    pair.answer();
    // A second request on another descriptor shows the worker went past the first one's answer.
    SocketPair other;
    auto marker = std::make_shared<FakeRequest>(other.fd[0], true);
    dispatcher.startRequest(marker);
    other.answer();
    EXPECT_EQ(marker->wait().kind, "response");
    EXPECT_FALSE(completed);
    EXPECT_TRUE(isSocketUp(pair.fd[0]));
}

TEST(DispatcherTest, StoppedDispatcherDropsRequestsWithAnError) {
    LogCapture::instance().clear();
    Dispatcher dispatcher;
    dispatcher.stop();
    SocketPair pair;
    auto request = std::make_shared<FakeRequest>(pair.fd[0], true);
    dispatcher.startRequest(request);
    // An empty outcome alone could also mean a pending request; the logged error is what shows it
    // was refused.
    EXPECT_EQ(request->wait(0ms).kind, "");
    const auto errors = LogCapture::instance().messagesOf("error", "PTZ Camera Dispatcher");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0], "cannot start request as worker thread is not running");
}

TEST(DispatcherTest, LastReferenceDroppedInACompletionDoesNotJoinItself) {
    auto dispatcher = std::make_shared<Dispatcher>();
    SocketPair pair;
    auto request = std::make_shared<FakeRequest>(pair.fd[0], true);
    std::promise<void> released;
    // Dropping the last reference here runs the dispatcher's destructor on its own worker thread,
    // where a plain join would wait for itself. The released promise is set only after that
    // destructor has returned.
    request->on_complete = [&dispatcher, &released] {
        dispatcher.reset();
        released.set_value();
    };
    dispatcher->startRequest(request);
    auto done = released.get_future();
    // Sent after startRequest has returned, so the hook can't destroy the dispatcher while that
    // call is still using it.
    pair.answer();
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(request->wait().kind, "response");
}

TEST(DispatcherTest, IsSocketUpTellsOpenSocketsApart) {
    SocketPair pair;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Duplicated after the pipe was made: a pipe opened after the close could be given this same
    // number, and the closed case would then test an open descriptor.
    int closed = ::dup(pair.fd[0]);
    ::close(closed);
    const struct {
        const char* name;
        int descriptor;
        bool up;
    } cases[] = {
        {"open socket", pair.fd[0], true},
        {"closed descriptor", closed, false},
        {"pipe, not a socket", pipeEnds[0], false},
        {"negative", -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSocketUp(c.descriptor), c.up) << c.name;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace ptz_camera
