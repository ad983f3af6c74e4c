/*
 * Exercises the TCP message clients over real loopback sockets: a client runs on a thread of its
 * own, its slots record messages and state changes, and the test compares that record, the peer's
 * bytes and the printed text with what it expects. The other end is a MessageServerAsio in this
 * process or a PythonPeer, whose port is learnt from a file. RunningClient keeps the record behind
 * one mutex, as it is filled while the test waits on it. Where a test sets the retry delay, it
 * does so before start().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include <msg_asio/MessageClientBase.h>
#include <msg_asio/MessageServerAsio.h>

#include "LoopbackPair.h"
#include "PythonPeer.h"

using namespace varnello::intercoms;
using Bytes = std::vector<unsigned char>;

namespace {

// Binding port 0 lets the system pick a free port, and the acceptor gives it up again on return.
// Nothing listens there afterwards, so a client is refused until a test starts a server on it.
int freeTcpPort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

/// A client run on a thread of its own, recording what it receives and its state changes.
template <typename Client>
class RunningClient {
public:
    // The slots are connected here, before start() creates the thread, so no message or state
    // change can come before its recorder.
    template <typename... Args>
    explicit RunningClient(Args... args) : client(args...) {
        client.connect([this](std::string topic, Bytes payload) {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back(std::move(topic), std::move(payload));
        });
        client.connectConnectionStateChanged([this](bool state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
        });
    }
    void start() {
        thread = std::thread([this] { client.run(); });
    }
    // Stops and joins before any member is destroyed: the slots use the mutex and the vectors,
    // which are declared after the client and so go before it. A test may have joined the thread
    // already, or never started it; joinable() is then false and the join is skipped.
    ~RunningClient() {
        client.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::size_t receivedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

    Client client;
    std::thread thread;
    std::mutex mutex;
    std::vector<std::pair<std::string, Bytes>> received;
    std::vector<bool> states;
};

// Polls for at most the 5 s default of eventually(), opening the file afresh each time because it
// may not exist yet. A result of 0 means no port could be read, so callers check it before
// connecting.
int waitForPortFile(const std::string& path) {
    int port = 0;
    eventually([&] {
        std::ifstream in(path);
        return static_cast<bool>(in >> port);
    });
    return port;
}

}  // namespace

TEST(MessageClient, BeforeConnecting) {
    MessageClientAsio client("127.0.0.1", freeTcpPort(), "idle", true);
    EXPECT_EQ(client.implementation(), "ASIO");
    EXPECT_EQ(client.getRetryConnectionDelay(), std::chrono::milliseconds(1000));
    // A wait of 0 ms only asks for the present state: run() was not called, so the client counts
    // as disconnected.
    EXPECT_FALSE(client.waitForConnect(std::chrono::milliseconds(0)));
    EXPECT_TRUE(client.waitForDisconnect(std::chrono::milliseconds(0)));
    EXPECT_FALSE(client.writeData("t", "framed needs a connection"));
    EXPECT_EQ(MessageClientDelimited("127.0.0.1", 1, "d", false, '\n').implementation(), "Delimited");
    // The constructor itself throws when the host cannot be resolved; names under .invalid are
    // reserved and never exist.
    EXPECT_THROW(MessageClientAsio("no-such-host.invalid", 1, "x", true), boost::system::system_error);
}

TEST(MessageClient, RetriesUntilTheServerListensThenReceivesAndNoticesItsEnd) {
    const int port = freeTcpPort();
    testing::internal::CaptureStdout();
    RunningClient<MessageClientAsio> running("127.0.0.1", port, "c1", true);
    running.client.setRetryConnectionDelay(std::chrono::milliseconds(100));
    running.start();
    // With a retry delay of 100 ms, these 300 ms leave time for a refused attempt before the
    // server exists, which the "Failed to connect" text below relies on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto server = std::make_unique<MessageServerAsio>(port, false, true);
    std::thread serverThread([&] { server->run(); });
    ASSERT_TRUE(running.client.waitForConnect(std::chrono::seconds(10)));
    ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    const unsigned char payload[] = {1, 2};
    EXPECT_TRUE(server->writeData("abc", payload, 2));
    ASSERT_TRUE(eventually([&] { return running.receivedCount() == 1; }));
    server->stop();
    serverThread.join();
    // The client reports true on connecting and false on losing the server. Waiting for both
    // before its own stop ties the false to the server's end.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(running.mutex);
        return running.states.size() >= 2;
    }));
    server.reset();
    running.client.stop();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(running.received.front(), std::make_pair(std::string("abc"), Bytes{1, 2}));
    EXPECT_EQ(running.states[0], true);
    EXPECT_EQ(running.states[1], false);
    for (const char* text : {"Client c1, Trying to connect to 127.0.0.1:", "Client c1, Failed to connect, retrying...",
                             "Client c1, Connected", "Client, c1Disconnected"}) {
        EXPECT_NE(printed.find(text), std::string::npos) << text << " in\n" << printed;
    }
}

TEST(MessageClient, TalksToAPythonServerBothWays) {
    const std::string portFile = (std::filesystem::temp_directory_path() / "msg_asio_client_test.port").string();
    // A file left by an earlier run would hand out an old port.
    std::filesystem::remove(portFile);
    // The peer reads the whole frame of "abc" and {1, 2}: 4 + 3 + 4 + 2 = 13 bytes. It answers
    // with 0x78 'x' as topic and 0x79 'y' as payload, each behind a length of 1.
    PythonPeer peer("listen", portFile, {"read:13", "send:00000001780000000179", "sleep:0.5"});
    const int port = waitForPortFile(portFile);
    ASSERT_NE(port, 0);
    testing::internal::CaptureStdout();
    RunningClient<MessageClientAsio> running("127.0.0.1", port, "py", true);
    running.start();
    // Results are kept in flags and asserted only once stdout is released: a failing ASSERT
    // returns at once and would leave the capture open.
    const bool connected = running.client.waitForConnect(std::chrono::seconds(10));
    const unsigned char payload[] = {1, 2};
    const bool written = connected && running.client.writeData("abc", payload, 2);
    const bool received = written && eventually([&] { return running.receivedCount() == 1; });
    const std::vector<std::string> lines = peer.lines();
    running.client.stop();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(received) << printed;
    EXPECT_EQ(lines, std::vector<std::string>{"00000003616263000000020102"});
    EXPECT_EQ(running.received.front(), std::make_pair(std::string("x"), Bytes{'y'}));
}

TEST(MessageClient, StopEndsAReconnectWaitPromptly) {
    testing::internal::CaptureStdout();
    RunningClient<MessageClientAsio> running("127.0.0.1", freeTcpPort(), "w", true);
    running.client.setRetryConnectionDelay(std::chrono::milliseconds(5000));
    running.start();
    // Time for the first attempt to be refused, so that the stop falls into the 5 s wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto began = std::chrono::steady_clock::now();
    running.client.stop();
    running.thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3)) << "not the full 5 s delay";
    // A second stop, after the thread has ended, must do no harm; the destructor adds a third.
    running.client.stop();
    testing::internal::GetCapturedStdout();
}

TEST(MessageClient, RawWritesSkipANullBufferAndKeepTheirOrder) {
    const std::string portFile = (std::filesystem::temp_directory_path() / "msg_asio_client_raw.port").string();
    std::filesystem::remove(portFile);
    PythonPeer peer("listen", portFile, {"read:8"});
    const int port = waitForPortFile(portFile);
    ASSERT_NE(port, 0);
    testing::internal::CaptureStdout();
    RunningClient<MessageClientAsio> running("127.0.0.1", port, "raw", true);
    running.start();
    const bool connected = running.client.waitForConnect(std::chrono::seconds(10));
    if (connected) {
        // The null buffer must add nothing: the peer's 8 bytes are used up by the four pairs that
        // follow.
        running.client.writeData(std::shared_ptr<std::vector<unsigned char>>());
        for (unsigned char first = 1; first <= 4; ++first) {
            // Each pair names its place, first = 1 giving 01 11 and first = 4 giving 04 14, so
            // swapped or torn writes would show in the peer's hex.
            running.client.writeData(std::make_shared<Bytes>(Bytes{first, static_cast<unsigned char>(first + 0x10)}));
        }
    }
    const std::vector<std::string> lines = peer.lines();
    running.client.stop();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(connected) << printed;
    EXPECT_EQ(lines, std::vector<std::string>{"0111021203130414"});
}

TEST(MessageClient, WritesAcrossALostConnectionLeaveTheClientWorking) {
    // The peer takes one message and resets; the client reconnects on its I/O thread while the
    // test keeps writing. Those writes fail or are lost, but never touch the socket from another
    // thread than the one that closes and reopens it (ThreadSanitizer sees any such access).
    const std::string portFile = (std::filesystem::temp_directory_path() / "msg_asio_client_lost.port").string();
    std::filesystem::remove(portFile);
    PythonPeer peer("listen", portFile, {"read:2", "reset"});
    const int port = waitForPortFile(portFile);
    ASSERT_NE(port, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    RunningClient<MessageClientAsio> running("127.0.0.1", port, "lost", true);
    running.client.setRetryConnectionDelay(std::chrono::milliseconds(20));
    running.start();
    const bool connected = running.client.waitForConnect(std::chrono::seconds(10));
    if (connected) {
        running.client.writeData(std::make_shared<Bytes>(Bytes{0xab, 0xcd}));
    }
    // Returns once the peer has ended, so later reconnects find no listener and the writes below
    // meet a client that keeps retrying every 20 ms.
    const std::vector<std::string> lines = peer.lines();
    const bool lost = connected && running.client.waitForDisconnect(std::chrono::seconds(10));
    for (int i = 0; lost && i < 50; ++i) {
        running.client.writeData(std::make_shared<Bytes>(Bytes(1000, 7)));
    }
    // Times the stop and the join together: the queued writes and the retries must not hold up the
    // end of run().
    const auto began = std::chrono::steady_clock::now();
    running.client.stop();
    running.thread.join();
    const auto stopping = std::chrono::steady_clock::now() - began;
    testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(lost) << printed;
    EXPECT_EQ(lines, std::vector<std::string>{"abcd"});
    EXPECT_LT(stopping, std::chrono::seconds(3));
}
