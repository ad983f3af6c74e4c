// The service frame against python3-grpcio clients on loopback: a server built from the frame
// with test call classes on some rows, every other row served by the generic call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CommandOutput.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <testing/TreePath.h>

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;

constexpr char STUBS[] = "python_stubs";

std::string peer(int port, const std::string& arguments) {
    return "timeout 40 /usr/bin/python3 " + varnello::test_support::treePath(VARNELLO_GRPC_PEER) + " " +
           varnello::test_support::treePath(VARNELLO_PROTO_DIR) + " " + std::string(STUBS) + " " +
           std::to_string(port) + " " + arguments + " 2>&1";
}

/// A unary call whose step throws: the call must end with 13, its family must go on serving.
class ThrowingCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<pb::EnableResult>, pb::EnableResult, pb::Empty> {
public:
    ThrowingCall(GrpcAsyncServer* server, APIPermission permission) : AsyncGrpcServerRequest(server, permission) {}
    std::string requestName() const override { return "GetPTZEnabledCall"; }
    CallModule module() const override { return CONFIG; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<ThrowingCall>(parent(), apiPermission());
    }
    void sendServiceRequest() override {
        service().RequestGetPTZEnabled(&context(), &request(), &responder(), cq(), cq(), tagPointer());
    }
    void sendServiceResponse() override { throw std::runtime_error("step failed on purpose"); }
};

/// A gate that a step of one family waits at (bounded) until a call of another family opens it.
class StepGate {
public:
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        waiting_ = false;
    }
    /// Whether the gate opened within the bound.
    bool waitOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    /// Whether a step came to the closed gate within `bound`.
    bool awaitWaiter(std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return waiting_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    bool waiting_ = false;
};

StepGate& stepGate() {
    static StepGate gate;
    return gate;
}

/// The gate a unary step waits at, opened by the first step of a re-driven stream.
StepGate& unaryGate() {
    static StepGate gate;
    return gate;
}
std::atomic<bool> unaryGateArmed{false};

/// A stream that works for a number of re-driven steps (no completion-queue event) and then ends OK;
/// its first step opens the unary gate.
class ReDrivenCall : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<pb::FileChunk, pb::FileChunk>,
                                                   pb::FileChunk, pb::FileChunk> {
public:
    static constexpr int STEPS = 200;
    ReDrivenCall(GrpcAsyncServer* server, APIPermission permission) : AsyncGrpcServerRequest(server, permission) {}
    std::string requestName() const override { return "GetFileCall"; }
    CallModule module() const override { return STREAMING; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<ReDrivenCall>(parent(), apiPermission());
    }
    void sendServiceRequest() override { service().RequestGetFile(&context(), &responder(), cq(), cq(), tagPointer()); }
    void sendServiceResponse() override {
        if (steps_ == 0) {
            unaryGate().open();  // for a unary step waiting for a stream's step
        }
        if (++steps_ < STEPS) {
            setCallStatus(CONTINUE_PROCESS);
            setWaitForStreamingWrite(true);  // one flag: the status stays as set
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
        setWaitForStreamingWrite(false);
        finish(grpc::Status::OK);
    }

private:
    int steps_ = 0;
};

/// A stream that writes one answer and then holds its family's loop in the write's step until
/// the gate opens.
class BlockedStepCall : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<pb::FileChunkIndex, pb::FileChunk>,
                                                      pb::FileChunkIndex, pb::FileChunk> {
public:
    BlockedStepCall(GrpcAsyncServer* server, APIPermission permission) : AsyncGrpcServerRequest(server, permission) {}
    std::string requestName() const override { return "PutFileCall"; }
    CallModule module() const override { return STREAMING; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<BlockedStepCall>(parent(), apiPermission());
    }
    void sendServiceRequest() override { service().RequestPutFile(&context(), &responder(), cq(), cq(), tagPointer()); }
    void sendServiceResponse() override {
        if (!written_) {
            written_ = true;
            stepGate().close();
            setCallStatus(CONTINUE_WRITE);
            setWaitForStreamingWrite(true);
            responder().Write(pb::FileChunkIndex(), tagPointer());
            return;
        }
        stepGate().waitOpen();
        setWaitForStreamingWrite(false);
        finish(grpc::Status::OK);
    }

private:
    bool written_ = false;
};

/// A unary call of the configuration family that opens the gate and answers OK.
class GateOpeningCall : public AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<pb::RecordingStatus>,
                                                      pb::RecordingStatus, pb::Empty> {
public:
    GateOpeningCall(GrpcAsyncServer* server, APIPermission permission) : AsyncGrpcServerRequest(server, permission) {}
    std::string requestName() const override { return "GetRecordingStatusCall"; }
    CallModule module() const override { return CONFIG; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<GateOpeningCall>(parent(), apiPermission());
    }
    void sendServiceRequest() override {
        service().RequestGetRecordingStatus(&context(), &request(), &responder(), cq(), cq(), tagPointer());
    }
    void sendServiceResponse() override {
        stepGate().open();
        finish(grpc::Status::OK);
    }
};

/// A unary call of the state family that answers at once, or, while the gate is armed, once a
/// stream's step opened it (an error when it stayed shut).
class ArmedGateCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<pb::ServerState>, pb::ServerState, pb::Empty> {
public:
    ArmedGateCall(GrpcAsyncServer* server, APIPermission permission) : AsyncGrpcServerRequest(server, permission) {}
    std::string requestName() const override { return "GetServerStateCall"; }
    CallModule module() const override { return STATE; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<ArmedGateCall>(parent(), apiPermission());
    }
    void sendServiceRequest() override {
        service().RequestGetServerState(&context(), &request(), &responder(), cq(), cq(), tagPointer());
    }
    void sendServiceResponse() override {
        if (unaryGateArmed.load() && !unaryGate().waitOpen()) {
            setResultStatus(grpc::StatusCode::DEADLINE_EXCEEDED, "no stream was stepped meanwhile");
        }
    }
};

template <typename Call>
CallRow::Factory factoryOf() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<Call>(&server, row.permission);
    };
}

// An admitted call of the configuration family on a server without a pipeline manager.
const char ADMITTED[] = "14|Server side pipeline is not running. Please start a live/playback dataset first.";

class GrpcServerPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        readCommandOutput(peer(0, "stubs"));
        contract().updateSecureMode(0);
        // The client registry of the PubSub stream writes the user-activity log (start-up sets it up).
        if (!contract().isLoggerSetup()) {
            contract().setUserActivityLogger(
                []() -> Logger& { return LoggingManager::getInstance().getLogger("Security"); });
        }
    }
    static varnello::messaging::CyberSecurityContract& contract() {
        return varnello::messaging::CyberSecurityContract::instance();
    }

    void SetUp() override {
        LogCapture::instance().clear();
        ServerParts parts;
        ASSERT_TRUE(replaceCallFactory(parts.calls, "GetPTZEnabled", factoryOf<ThrowingCall>()));
        ASSERT_TRUE(replaceCallFactory(parts.calls, "GetFile", factoryOf<ReDrivenCall>()));
        ASSERT_TRUE(replaceCallFactory(parts.calls, "PutFile", factoryOf<BlockedStepCall>()));
        ASSERT_TRUE(replaceCallFactory(parts.calls, "GetRecordingStatus", factoryOf<GateOpeningCall>()));
        ASSERT_TRUE(replaceCallFactory(parts.calls, "GetServerState", factoryOf<ArmedGateCall>()));
        server_ = std::make_unique<GrpcAsyncServer>(nullptr, true, "127.0.0.1", 0, std::move(parts));
        ASSERT_TRUE(server_->run());
        port_ = server_->listeningPort();
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        if (server_) {
            server_->shutdown();
        }
    }

    std::string call(const std::string& arguments) {
        const std::vector<std::string> lines = splitLines(readCommandOutput(peer(port_, arguments)));
        return lines.empty() ? std::string() : lines.back();
    }

    /// Waits (bounded) until the family's table holds more than `count` calls.
    bool waitForCalls(int family, std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server_->callCount(family) <= count) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::unique_ptr<GrpcAsyncServer> server_;
    int port_ = 0;
};

TEST_F(GrpcServerPeerTest, RefusesACallerWithoutClientIdAndAdmitsIdentifiedOnes) {
    EXPECT_EQ(call("unary GetRulesEnabled -"), "16|Client  doesn't have enough permission for GetRulesEnabledCall");
    EXPECT_EQ(call("unary GetRulesEnabled client-a"), ADMITTED);
    EXPECT_EQ(call("unary GetSettingsTemplateList -"),
              "16|Client  doesn't have enough permission for GetSettingsTemplate");
}

TEST_F(GrpcServerPeerTest, InSecuredModeOnlyAllowedAddressesRunCalls) {
    contract().updateSecureMode(1);
    EXPECT_EQ(call("unary GetRulesEnabled client-a"),
              "16|Client client-a doesn't have enough permission for GetRulesEnabledCall");
    contract().updateIpAllPortsAllowed("127.0.0.1", true);
    EXPECT_EQ(call("unary GetRulesEnabled client-a"), ADMITTED);
    contract().updateIpAllPortsAllowed("127.0.0.1", false);
    contract().updateSecureMode(0);
}

TEST_F(GrpcServerPeerTest, RefusesAConfigureCallWhileNobodyHoldsConfigureMode) {
    EXPECT_EQ(call("unary GetSettingsTemplateList client-a"),
              "16|Client client-a doesn't have enough permission for GetSettingsTemplate");
    ASSERT_TRUE(server_->setConfigModeClientUuid("client-a"));
    // The owner's call passes the permission check and reaches the call itself, which finds no
    // template folder beside the test.
    EXPECT_EQ(call("unary GetSettingsTemplateList client-a").rfind("5|Path ", 0), 0u);
    EXPECT_EQ(call("unary GetSettingsTemplateList client-b"),
              "16|Client client-b doesn't have enough permission for GetSettingsTemplate");
}

TEST_F(GrpcServerPeerTest, AnOversizedRequestIsRefusedAndTheServerStaysUp) {
    const std::string twentyMiB = std::to_string(20 * 1024 * 1024);
    EXPECT_EQ(call("unary SendJsonText client-a " + twentyMiB).substr(0, 2), "8|");
    // The next request is served: its text is no JSON.
    EXPECT_EQ(call("unary SendJsonText client-a 1000").rfind("3|Parsing JSON message failed: ", 0), 0u);
}

TEST_F(GrpcServerPeerTest, AThrowingStepEndsItsCallWith13AndTheFamilyGoesOn) {
    EXPECT_EQ(call("unary GetPTZEnabled client-a"), "13|step failed on purpose");
    EXPECT_EQ(call("unary GetPTZEnabled client-a"), "13|step failed on purpose");
    EXPECT_EQ(call("unary GetRulesEnabled client-a"), ADMITTED);
    // Each failure is a warning of the call objects' own logger, whichever loop made the object.
    const auto warnings = LogCapture::instance().messagesOf("warn", "GrpcServer.AsyncGrpcServerRequest");
    const auto failures = std::count_if(warnings.begin(), warnings.end(), [](const std::string& line) {
        const std::string tail = " failed: step failed on purpose";
        return line.rfind("GetPTZEnabledCall ", 0) == 0 && line.size() > tail.size() &&
               line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    });
    EXPECT_EQ(failures, 2);
}

TEST_F(GrpcServerPeerTest, ConcurrentReDrivenCallsAllFinish) {
    // Each stream steps itself for a while; one entering that state must not starve the other.
    auto first = std::async(std::launch::async, [this] { return call("stream GetFile client-a"); });
    auto second = std::async(std::launch::async, [this] { return call("stream GetFile client-b"); });
    auto third = std::async(std::launch::async, [this] { return call("stream GetFile client-c"); });
    EXPECT_EQ(first.get(), "0|");
    EXPECT_EQ(second.get(), "0|");
    EXPECT_EQ(third.get(), "0|");
}

TEST_F(GrpcServerPeerTest, AStepHoldingTheStreamingLoopDoesNotHoldUpAnotherFamilyOnTheSameConnection) {
    // A client sends every call over one connection; the stream's step holds the streaming loop,
    // which polls the queue, until the unary call beside it on that connection is served: the
    // standby has to poll in its place. Each round takes a new connection.
    ASSERT_TRUE(server_->setConfigModeClientUuid("client-a"));  // uploads need configure mode
    const std::string output = readCommandOutput(peer(port_, "beside PutFile GetRecordingStatus client-a 24"));
    EXPECT_EQ(splitLines(output), std::vector<std::string>(24, "0|")) << output;
}

TEST_F(GrpcServerPeerTest, AStreamArrivingWhileTheStreamingLoopIsHeldIsServedOnceItIsFree) {
    // While the loop is held, the standby polls in its place and takes the new stream's events:
    // they must come back to the loop, or the stream would never start.
    ASSERT_TRUE(server_->setConfigModeClientUuid("client-a"));
    stepGate().close();  // no waiter left from an earlier test
    auto held = std::async(std::launch::async, [this] { return call("stream PutFile client-a"); });
    ASSERT_TRUE(stepGate().awaitWaiter(std::chrono::seconds(20)));
    auto arriving = std::async(std::launch::async, [this] { return call("stream GetFile client-b"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stepGate().open();
    EXPECT_EQ(arriving.get(), "0|");
    EXPECT_EQ(held.get(), "0|");
}

TEST_F(GrpcServerPeerTest, AShortStepThatBlocksOnThePollingLoopDoesNotHoldUpTheStreams) {
    // Quick answers make the RPC's steps known short, so that the polling loop steps the next one
    // itself while the family's loop idles; that one waits until a stream's step opens the gate:
    // the stream's events must be stepped meanwhile, by the standby.
    const std::vector<std::string> quick = splitLines(readCommandOutput(peer(port_, "parallel GetServerState a 12")));
    EXPECT_EQ(quick, std::vector<std::string>(12, "0|"));
    unaryGate().close();
    unaryGateArmed.store(true);
    auto blocked = std::async(std::launch::async, [this] { return call("unary GetServerState client-a"); });
    ASSERT_TRUE(unaryGate().awaitWaiter(std::chrono::seconds(20)));
    EXPECT_EQ(call("stream GetFile client-b"), "0|");
    EXPECT_EQ(blocked.get(), "0|");
    unaryGateArmed.store(false);
}

TEST_F(GrpcServerPeerTest, AnOpenStreamEndsCancelledWithAnEmptyTextOnShutdown) {
    const std::size_t before = server_->callCount(STREAMING);
    auto stream =
        std::async(std::launch::async, [this] { return readCommandOutput(peer(port_, "stream PubSub client-a")); });
    // The stream arrived once its successor is in the table.
    ASSERT_TRUE(waitForCalls(STREAMING, before));
    server_->shutdown();
    const std::vector<std::string> lines = splitLines(stream.get());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "1|");
}

TEST_F(GrpcServerPeerTest, LogsWhereItListens) {
    const auto lines = LogCapture::instance().messagesOf("info", "GrpcServer");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Server listening on 127.0.0.1:" + std::to_string(port_)),
              lines.end());
}

TEST(GrpcServerBindTest, ATakenPortStartsNothing) {
    LogCapture::instance().clear();
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    GrpcAsyncServer server(nullptr, true, "127.0.0.1", port, ServerParts());
    EXPECT_FALSE(server.run());
    EXPECT_FALSE(server.isRunning());
    server.shutdown();  // returns at once
    const auto errors = LogCapture::instance().messagesOf("error", "GrpcServer");
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "could not bind 127.0.0.1:" + std::to_string(port) + " (is the port taken by another server?)"),
              errors.end());
    ::close(holder);
}

// gRPC's default port reuse would let the second server bind beside the first and take a share
// of its new connections.
TEST_F(GrpcServerPeerTest, ASecondServerOnTheSamePortStartsNothing) {
    LogCapture::instance().clear();
    GrpcAsyncServer second(nullptr, true, "127.0.0.1", port_, ServerParts());
    EXPECT_FALSE(second.run());
    EXPECT_FALSE(second.isRunning());
    const auto errors = LogCapture::instance().messagesOf("error", "GrpcServer");
    EXPECT_NE(
        std::find(errors.begin(), errors.end(),
                  "could not bind 127.0.0.1:" + std::to_string(port_) + " (is the port taken by another server?)"),
        errors.end());
    EXPECT_EQ(call("unary GetRulesEnabled client-a"), ADMITTED);  // the first one still serves
}

TEST(GrpcServerBindTest, RunWithoutAPipelineStartsNothing) {
    LogCapture::instance().clear();
    GrpcAsyncServer server(nullptr, "127.0.0.1", 0);
    EXPECT_FALSE(server.run());
    EXPECT_FALSE(server.isRunning());
    const auto errors = LogCapture::instance().messagesOf("error", "GrpcServer");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Pipeline Manager hasn't initialized!"), errors.end());
}

}  // namespace
