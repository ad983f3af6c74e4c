/*
 * Follows a server call through its statuses, first by tables over the pure decision functions and
 * then by driving a FakeCall by hand. Each process() stands for one event: CREATE asks for a
 * request, READ_READY serves or refuses it, and FINISH_READY leads to FINISH, where the call
 * stays. The fake keeps count of requests, responses, finishes and successors, so a test reads the
 * outcome from the call itself. Handlers have to be registered before the step that reports to
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/GrpcServerRequest.h>

#include "FakeCall.h"

namespace {

using namespace varnello::pellin::grpc_server;
using fakes::FakeCall;

TEST(CallStepTest, ActiveStepDecision) {
    struct Case {
        const char* name;
        bool finished, resultOk, connectedBefore, cancelledByClient;
        ActiveStep step;
    };
    // The rows fix an order of precedence: a finish that ran comes first, then a non-OK result,
    // then a cancellation, which counts only once the call was connected. With a non-OK result and
    // a cancellation together the answer is AfterFailure; a call cancelled before connecting is
    // still served.
    const Case cases[] = {
        {"finish ran", true, true, true, false, ActiveStep::AfterFinish},
        {"finish ran with an error", true, false, false, false, ActiveStep::AfterFinish},
        {"a non-OK result", false, false, true, false, ActiveStep::AfterFailure},
        {"a non-OK result wins over a cancellation", false, false, true, true, ActiveStep::AfterFailure},
        {"the client cancelled", false, true, true, true, ActiveStep::ClientCancelled},
        {"cancelled before connecting is served first", false, true, false, true, ActiveStep::Serve},
        {"the first step", false, true, false, false, ActiveStep::Serve},
        {"a later step", false, true, true, false, ActiveStep::Serve},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decideActiveStep(c.finished, c.resultOk, c.connectedBefore, c.cancelledByClient), c.step) << c.name;
    }
}

TEST(CallStepTest, StreamStatusAfterAStep) {
    struct Case {
        CallStatus current;
        bool waitRead, waitWrite;
        CallStatus next;
    };
    // Without a wait a stream alternates between reading and writing, and CONTINUE_PROCESS goes
    // back to reading. One wait that applies to the current status holds it in place. With both
    // waits set, READ_READY still moves on to WRITE_READY.
    const Case cases[] = {
        {READ_READY, false, false, WRITE_READY},      {WRITE_READY, false, false, READ_READY},
        {CONTINUE_PROCESS, false, false, READ_READY}, {READ_READY, true, false, READ_READY},
        {WRITE_READY, false, true, WRITE_READY},      {CONTINUE_PROCESS, false, true, CONTINUE_PROCESS},
        {READ_READY, true, true, WRITE_READY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(streamStatusAfterStep(c.current, c.waitRead, c.waitWrite), c.next)
            << callStatusText(c.current) << " read " << c.waitRead << " write " << c.waitWrite;
    }
}

class CallLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0); }
};

TEST_F(CallLifeTest, ACallWithoutClientIdIsRefusedOnceAndEnds) {
    FakeCall call(MONITOR);
    std::vector<bool> connections;
    call.registerConnectionHandler([&](bool connected, const std::string&) { connections.push_back(connected); });

    // The first step only asks for a request, so nothing can be refused yet.
    call.process();
    EXPECT_EQ(call.requests, 1);
    EXPECT_EQ(call.callStatus(), READ_READY);

    call.process();
    EXPECT_EQ(call.responses, 0) << "refused before the call class's step";
    ASSERT_EQ(call.finishes.size(), 1u);
    // 16 is gRPC's UNAUTHENTICATED. The two blanks in the text below surround the empty client id.
    EXPECT_EQ(call.finishes[0].first, 16);
    EXPECT_EQ(call.finishes[0].second, "Client  doesn't have enough permission for FakeCall");
    EXPECT_TRUE(call.finished());
    EXPECT_FALSE(call.connected());

    // gRPC allows one finish per call, so a later attempt must be swallowed, and the first status
    // stands.
    call.finish(grpc::Status(grpc::StatusCode::CANCELLED, ""));
    EXPECT_EQ(call.finishes.size(), 1u) << "a second finish does nothing";
    // Even a refused call reports true and then false, which keeps listeners that pair the two in
    // balance.
    EXPECT_EQ(connections, (std::vector<bool>{true, false}));

    call.process();
    EXPECT_EQ(call.callStatus(), FINISH_READY);
    call.process();
    EXPECT_EQ(call.callStatus(), FINISH);
    call.process();
    EXPECT_EQ(call.callStatus(), FINISH);
    EXPECT_EQ(connections.size(), 2u);
}

TEST_F(CallLifeTest, OneSuccessorPerCall) {
    FakeCall call;
    // A call is replaced by one new waiting call. Repeated requests return null, so several events
    // of one call cannot leave more than one successor behind.
    auto first = call.newOnce();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(call.newOnce(), nullptr);
    EXPECT_EQ(call.newOnce(), nullptr);
    EXPECT_EQ(call.successorsMade, 1);
    EXPECT_EQ(first->callStatus(), CREATE);
    EXPECT_EQ(first->apiPermission(), call.apiPermission());
}

TEST_F(CallLifeTest, ANonOkResultSetBeforeTheStepEndsTheCall) {
    FakeCall call;
    std::vector<int> failures;
    call.registerExceptionHandler([&](const grpc::Status& s) { failures.push_back(s.error_code()); });
    call.process();
    // The result is set between asking for the request and serving it, so the next step takes the
    // failure branch. The exception handler hears NOT_FOUND once, and no finish is written.
    call.setResultStatus(grpc::StatusCode::NOT_FOUND, "gone");
    call.process();
    EXPECT_TRUE(call.finishes.empty()) << "not connected: nothing to send";
    EXPECT_EQ(failures, std::vector<int>{grpc::StatusCode::NOT_FOUND});
}

TEST_F(CallLifeTest, AnUnknownStatusIsLoggedAndLeftAlone) {
    // The capture is shared by the process, so lines of earlier tests are dropped first.
    LogCapture::instance().clear();
    FakeCall call;
    call.setStatus(static_cast<CallStatus>(9));
    call.process();
    EXPECT_EQ(static_cast<int>(call.callStatus()), 9);
    const auto errors = LogCapture::instance().messagesOf("error", "GrpcServer.AsyncGrpcServerRequest");
    const auto plain = LogCapture::instance().messagesOf("error", "GrpcServer");
    // The line is accepted under either logger name, because the test is about its text and not
    // about which of the two loggers writes it.
    const bool logged = std::find(plain.begin(), plain.end(), "Got invalid call status; Code:9") != plain.end() ||
                        std::find(errors.begin(), errors.end(), "Got invalid call status; Code:9") != errors.end();
    EXPECT_TRUE(logged);
}

TEST_F(CallLifeTest, BeforeTheRequestArrivedTheClientIsUnknown) {
    FakeCall call;
    EXPECT_EQ(call.clientUuid(), "");
    EXPECT_EQ(call.clientIp(), "");
}

// A finished unary call gives its gRPC call back once every event it still had coming has
// arrived; releasing it earlier would free what gRPC is about to report on.
TEST_F(CallLifeTest, AFinishedUnaryCallReleasesItsGrpcCallOnlyAfterItsLastEvent) {
    struct Case {
        const char* name;
        bool streaming;
        const char* steps;  // 'e' an event from the queue, 'f' the call jumps to FINISH_READY
        const char* holds;  // per event: '1' still holds its gRPC call, '0' released
    };
    // In "eee" the request event makes the call refuse and write a finish, so two events are still
    // due and it holds; the finish leaves the done notification due; the third event releases it,
    // giving "110". In "fee" the jump skips the refusal, no finish is written, and the second
    // event is the last. "efee" reaches FINISH early but still waits for its third event, so the
    // events decide and not the status.
    const Case cases[] = {
        // refused at its request (a finish is written), then the finish and the done notification
        {"a unary call's request, finish and done notification", false, "eee", "110"},
        {"a failing step reaches FINISH one event early", false, "efee", "110"},
        {"no finish written: the request and the done notification", false, "fee", "10"},
        {"a stream keeps its call until it is recycled", true, "eeee", "1111"},
    };
    for (const Case& c : cases) {
        FakeCall call(MONITOR, c.streaming);
        call.process();  // CREATE: the request is asked for
        std::string holds;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            if (*step == 'f') {
                call.setStatus(FINISH_READY);
                continue;
            }
            // The event is noted before the step and the release is tried after it, because the
            // step may write a finish and so make another event due.
            call.noteEvent();
            call.process();
            call.releaseCallIfComplete();
            holds += call.holdsCall() ? '1' : '0';
        }
        EXPECT_EQ(holds, c.holds) << c.name;
        // Released, the call still answers for itself and ignores a stray event.
        call.noteEvent();
        call.process();
        EXPECT_EQ(call.callStatus(), FINISH) << c.name;
        EXPECT_EQ(call.clientUuid(), "") << c.name;
        EXPECT_EQ(call.clientIp(), "") << c.name;
    }
}

}  // namespace
