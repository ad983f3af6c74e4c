/*
 * Runs message servers on loopback and checks what their slots and log report against what an
 * independent PythonPeer sent or received, printed as hex. Running derives from the server under
 * test to reach its connection list and mutex, and listens on a port the system chose. Peers live
 * in another process, so tests wait with waitForClients() or eventually() for them, and
 * peer.lines() returns once the peer has ended. The two flags given to a server say whether it
 * reads from its clients and whether what it reads starts with a topic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/testing/LogCapture.h>
#include <msg_asio/MessageServerAsio.h>

#include "LoopbackPair.h"
#include "PythonPeer.h"

using namespace varnello::intercoms;
using Bytes = std::vector<unsigned char>;

namespace {

/// A server under test, run on a thread of its own; exposes the connection list to the test.
template <typename Server>
class Running : public Server {
public:
    // Passes 0 as the port, so the system picks one and tests do not collide. The constructor
    // returns only after listeningPort() has turned nonzero or 5 s have passed, because port() is
    // handed to peers straight away.
    template <typename... Args>
    explicit Running(Args... args) : Server(0, args...) {
        thread_ = std::thread([this] { this->run(); });
        EXPECT_TRUE(eventually([this] { return this->listeningPort() != 0; }));
        this->connect([this](std::string topic, Bytes payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.emplace_back(std::move(topic), std::move(payload));
        });
    }
    // Ends run() while this class's members still exist: the slot uses mutex_ and received_, and
    // the base destructor would run only after they are gone.
    ~Running() override {
        this->stop();
        thread_.join();
    }
    std::string port() const { return std::to_string(this->listeningPort()); }
    std::vector<std::pair<std::string, Bytes>> received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    /// The connections the server holds now, without keeping them.
    std::vector<std::weak_ptr<void>> heldConnections() {
        std::lock_guard<std::mutex> lock(this->connectionsMutex);
        std::vector<std::weak_ptr<void>> held;
        for (const auto& connection : this->connections) {
            held.emplace_back(std::shared_ptr<void>(connection.get(), [keep = connection](void*) {}));
        }
        return held;
    }
    // The longest write queue among the present connections, 0 when there are none. The list's
    // mutex is held throughout, as clients may come and go meanwhile.
    std::size_t mostPending() {
        std::lock_guard<std::mutex> lock(this->connectionsMutex);
        std::size_t most = 0;
        for (const auto& connection : this->connections) {
            most = std::max(most, connection->pendingCount());
        }
        return most;
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, Bytes>> received_;
};

using AsioServer = Running<MessageServerAsio>;
using DelimitedServer = Running<MessageServerDelimited>;

}  // namespace

TEST(MessageServer, PublishesFramesOnlyToConnectedClients) {
    AsioServer server(false, true);
    // Without a client there is nobody to write to, and writeData says so by returning false.
    EXPECT_FALSE(server.writeData("abc", "x"));
    std::mutex countsMutex;
    std::vector<std::size_t> counts;
    server.connectNewConnections([&](std::size_t count) {
        std::lock_guard<std::mutex> lock(countsMutex);
        counts.push_back(count);
    });
    PythonPeer first("connect", server.port(), {"read:13"});
    PythonPeer second("connect", server.port(), {"read:13"});
    ASSERT_TRUE(server.waitForClients(2, std::chrono::seconds(10)));
    EXPECT_EQ(server.numConnections(), 2);
    const unsigned char payload[] = {1, 2};
    EXPECT_TRUE(server.writeData("abc", payload, 2));
    // The 13 bytes are a length of 3, "abc", a length of 2, then 01 02; both peers must get the
    // same frame.
    EXPECT_EQ(first.lines(), std::vector<std::string>{"000000036162630000000"
                                                      "20102"});
    EXPECT_EQ(second.lines(), std::vector<std::string>{"00000003616263000000020102"});
    // The signal follows the list's lock, so a waiter may see both clients before it fires.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(countsMutex);
        return counts.size() == 2 && counts.back() == 2u;
    }));
}

TEST(MessageServer, WaitForClientsIsBounded) {
    AsioServer server(false, true);
    // Zero clients are present from the start, so even a wait of 0 ms succeeds; one client never
    // comes, so the next wait must give up after its 100 ms.
    EXPECT_TRUE(server.waitForClients(0, std::chrono::milliseconds(0)));
    EXPECT_FALSE(server.waitForClients(1, std::chrono::milliseconds(100)));
}

TEST(MessageServer, ReadsTopicAndPayloadFromAClient) {
    AsioServer server(true, true);
    PythonPeer peer("connect", server.port(), {"send:00000003616263000000020102", "sleep:0.5"});
    ASSERT_TRUE(eventually([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received().front(), std::make_pair(std::string("abc"), Bytes{1, 2}));
    peer.lines();
}

TEST(MessageServer, WithoutTheTopicFlagEveryBlockIsAPayload) {
    AsioServer server(true, false);
    // The same 13 bytes as in the test above, but without the topic flag each length-prefixed
    // block is a message of its own with an empty topic: "abc" first, then {1, 2}.
    PythonPeer peer("connect", server.port(), {"send:00000003616263000000020102", "sleep:0.5"});
    ASSERT_TRUE(eventually([&] { return server.received().size() == 2; }));
    EXPECT_EQ(server.received()[0], std::make_pair(std::string(), Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(server.received()[1], std::make_pair(std::string(), Bytes{1, 2}));
    peer.lines();
}

TEST(MessageServer, CarriesA200000ByteBlockBothWays) {
    AsioServer server(true, false);
    const std::size_t size = 200000;
    Bytes pattern(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The pattern repeats every 251 bytes, which divides no power of two, so a piece lost or
        // repeated at a usual buffer size would shift it and fail the comparison.
        pattern[i] = static_cast<unsigned char>(i % 251);
    }
    // The peer reads 200008 bytes: a topic length of 4 bytes, a payload length of 4 and the 200000
    // of the payload.
    PythonPeer peer("connect", server.port(), {"sendblock:200000", "read:200008"});
    ASSERT_TRUE(eventually([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received().front().second, pattern);
    EXPECT_TRUE(server.writeData("", pattern.data(), pattern.size()));
    const std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The topic flag concerns reading only: a write still carries a topic block, here an empty one
    // with length 0. The payload length 0x00030d40 is 200000.
    EXPECT_EQ(lines.front(), "00000000"
                             "00030d40" +
                                 hexOf(pattern));
}

TEST(MessageServer, DelimitedServerCutsAfterTheDelimiterAndWritesBytesAsTheyAre) {
    DelimitedServer server(true, true, '\n');
    EXPECT_EQ(server.implementation(), "ASIO");
    // "abc\n" becomes the topic and "hi\n" the payload, delimiters included; "rest" has no
    // delimiter yet and so yields no message. The peer's 5 bytes are "abc" and "hi" joined, with
    // neither length nor delimiter added.
    PythonPeer peer("connect", server.port(), {"send:" + hexOf("abc\nhi\nrest"), "read:5"});
    ASSERT_TRUE(eventually([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received().front(), std::make_pair(std::string("abc\n"), Bytes{'h', 'i', '\n'}));
    EXPECT_TRUE(server.writeData("abc", "hi"));
    EXPECT_EQ(peer.lines(), std::vector<std::string>{hexOf("abchi")});
}

TEST(MessageServer, APeerThatStopsReadingCostsAtMostAHundredCopies) {
    AsioServer server(false, true);
    // A small receive buffer and 3 s without reading make the server's writes back up; the drain
    // then takes what was kept, and the peer prints the number of bytes.
    PythonPeer peer("connect", server.port(), {"rcvbuf:4096", "sleep:3", "drain"});
    ASSERT_TRUE(server.waitForClients(1, std::chrono::seconds(10)));
    const std::string payload(256 * 1024, 'p');
    std::size_t mostPending = 0;
    for (int i = 0; i < 150; ++i) {
        // The write reports success even when the queue is full: the slow peer loses frames, but
        // the caller sees no failure.
        EXPECT_TRUE(server.writeData("t", payload));
        mostPending = std::max(mostPending, server.mostPending());
    }
    // At least 50 waiting copies prove that the queue did build up; otherwise the limit of 100
    // below would hold without being tested.
    ASSERT_TRUE(eventually([&] {
        mostPending = std::max(mostPending, server.mostPending());
        return mostPending >= 50;
    }));
    EXPECT_LE(mostPending, 100u);
    const std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Two lengths of 4 bytes, the topic "t" and the payload: 8 + 1 + 262144 = 262153 bytes. A
    // total that this divides means no frame was cut, and fewer than 150 frames means some were
    // dropped whole.
    const std::size_t frame = 8 + 1 + payload.size();
    const std::size_t total = std::stoul(lines.front());
    EXPECT_EQ(total % frame, 0u) << "whole frames only";
    EXPECT_LT(total / frame, 150u);
}

TEST(MessageServer, APeerThatResetsIsRemoved) {
    // Declared before the server, so the capture outlives it and its thread.
    ScopedLogCapture capture;
    AsioServer server(false, true);
    PythonPeer peer("connect", server.port(), {"reset"});
    ASSERT_TRUE(server.waitForClients(1, std::chrono::seconds(10)));
    peer.lines();
    const std::string payload(1 << 20, 'p');
    // This server does not read from its clients, so the reset shows only through writing. One
    // write may still be accepted before the failure is noticed, hence the repeated writes until
    // the list is empty.
    EXPECT_TRUE(eventually([&] {
        server.writeData("t", payload);
        return server.numConnections() == 0;
    }));
    EXPECT_TRUE(capture.contains(" connections size:erase:0"));
}

TEST(MessageServer, APeerDeclaringFourGigabytesIsDisconnected) {
    AsioServer server(true, false);
    testing::internal::CaptureStderr();
    // Declares a block of 0xffffffff = 4294967295 bytes and sends only three. The server must
    // close on the length alone instead of waiting for the rest.
    PythonPeer peer("connect", server.port(), {"send:ffffffff616263", "expect_close"});
    EXPECT_EQ(peer.lines(), std::vector<std::string>{"closed"});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server.received().empty());
}

TEST(MessageServer, OutputOnlyConnectionsAreNotRead) {
    ScopedLogCapture capture;
    AsioServer server(false, true);
    // A complete frame, topic "a" and payload "b", that a reading server would deliver. The peer
    // has ended by the time the empty list is checked, so the bytes had time to arrive.
    PythonPeer peer("connect", server.port(), {"send:00000001610000000162", "sleep:0.3"});
    ASSERT_TRUE(server.waitForClients(1, std::chrono::seconds(10)));
    peer.lines();
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(capture.contains("[info] MessageServerAsio: Output data connection established"));
}

// A port that another program holds is an error that names the server and the port, said once;
// the server keeps trying and, once the port is free, serves its clients there.
TEST(MessageServer, APortInUseIsAnErrorUntilItIsFreeAndThenServesClients) {
    ScopedLogCapture capture;
    auto holder = std::make_unique<AsioServer>(false, true);
    const std::string port = holder->port();
    MessageServerAsio second(holder->listeningPort(), false, true);
    // Set before run(), since the expected error line carries this name.
    second.setName("Publisher TEST_LIST");
    std::thread runner([&] { second.run(); });
    const std::string taken = "[error] MessageServerAsio: Publisher TEST_LIST cannot listen on port " + port +
                              ": bind: Address already in use; trying again every 2 s";
    EXPECT_TRUE(eventually([&] { return capture.contains(taken); }));
    // Destroying the holder stops it and frees the port. The limit of 20 s leaves room for several
    // retries at 2 s each.
    holder.reset();
    EXPECT_TRUE(eventually([&] { return second.listeningPort() != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(std::to_string(second.listeningPort()), port);
    EXPECT_TRUE(capture.contains("[info] MessageServerAsio: Publisher TEST_LIST listens on port " + port + " now"));
    // Still one after the retries: a repeated failure of the same kind adds no line.
    EXPECT_EQ(capture.count(": bind: Address already in use"), 1u);
    // The frame of "ab" and "c" takes 4 + 2 + 4 + 1 = 11 bytes.
    PythonPeer peer("connect", port, {"read:11"});
    ASSERT_TRUE(second.waitForClients(1, std::chrono::seconds(10)));
    EXPECT_TRUE(second.writeData("ab", "c"));
    EXPECT_EQ(peer.lines(), std::vector<std::string>{"0000000261620000000163"});
    second.stop();
    runner.join();
}

TEST(MessageServer, StopShutsConnectedClientsDown) {
    auto server = std::make_unique<AsioServer>(false, true);
    PythonPeer peer("connect", server->port(), {"expect_close"});
    ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    // Runs the destructor of Running, which stops the server while the peer is still connected and
    // waiting for the close.
    server.reset();
    EXPECT_EQ(peer.lines(), std::vector<std::string>{"closed"});
}

// A stop while the port is still taken ends the run and its retries.
TEST(MessageServer, AStopWhileThePortIsTakenEndsTheRun) {
    ScopedLogCapture capture;
    AsioServer holder(false, true);
    MessageServerAsio second(holder.listeningPort(), false, true);
    std::thread runner([&] { second.run(); });
    // Once this line is logged the first bind has failed, so the stop meets a server that is
    // waiting to retry. Without setName the line starts with "Message server".
    EXPECT_TRUE(eventually([&] { return capture.contains("Message server cannot listen on port " + holder.port()); }));
    second.stop();
    runner.join();
    // The holder keeps the port to the end, so the second server never bound one and reports 0.
    EXPECT_EQ(second.listeningPort(), 0);
}

TEST(MessageServer, TheEstablishedLineShowsTheBoundPort) {
    ScopedLogCapture capture;
    AsioServer server(true, true);
    PythonPeer peer("connect", server.port(), {"sleep:0.2"});
    ASSERT_TRUE(server.waitForClients(1, std::chrono::seconds(10)));
    peer.lines();
    // The server was constructed with port 0, so this line matches only if it shows the port the
    // system gave.
    EXPECT_TRUE(capture.contains("Connection established on " + server.port())) << server.port();
}

TEST(MessageServer, NewConnectionSlotsMayAskForTheClients) {
    AsioServer server(false, true);
    std::mutex mutex;
    std::vector<int> seen;
    // The slot calls back into the server. If the signal were raised with the connection list's
    // mutex held, a count that takes the same mutex would never return.
    server.connectNewConnections([&](std::size_t) {
        const int count = server.numConnections();
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(count);
    });
    PythonPeer peer("connect", server.port(), {"sleep:0.2"});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !seen.empty();
    }));
    peer.lines();
    std::lock_guard<std::mutex> lock(mutex);
    // The count is already 1 inside the slot: a client is listed before it is announced.
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(MessageServer, StopEndsAPendingWriteAndLetsItsConnectionGo) {
    AsioServer server(true, true);
    PythonPeer peer("connect", server.port(), {"rcvbuf:4096", "sleep:2"});
    ASSERT_TRUE(server.waitForClients(1, std::chrono::seconds(10)));
    // More than the socket buffers take: a write stays pending while the peer sleeps.
    const std::string payload(256 * 1024, 'p');
    // Adds a frame of 262153 bytes per round until two are pending, which shows that the peer's
    // small buffer has stalled the writes before the stop comes.
    ASSERT_TRUE(eventually([&] {
        server.writeData("t", payload);
        return server.mostPending() >= 2;
    }));
    const auto held = server.heldConnections();
    ASSERT_EQ(held.size(), 1u);
    // The destructor of Running calls stop() again, so a repeated stop must be harmless here too.
    server.stop();
    // Nothing still holds the client: not a write completion waiting in the stopped context.
    EXPECT_TRUE(held.front().expired());
    EXPECT_EQ(server.numConnections(), 0);
    peer.lines();
}
