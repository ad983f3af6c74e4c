/*
 * Drives a tcp_connection over a loopback socket pair: the connection gets the near end and the
 * test plays the client on the far end. Results of writes show up later than the publish call, so
 * the tests poll the write state or the socket with eventually instead of checking once. The last
 * test also runs a whole server on a second thread and connects an outside peer to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <core/ConvertIP.h>
#include <logging_manager/testing/LogCapture.h>
#include <msg_asio/MessageServerAsio.h>
#include <msg_asio/ReceiveHandlerAsio.h>
#include <msg_asio/tcp_connection.h>

#include "LoopbackPair.h"
#include "PythonPeer.h"

using varnello::intercoms::MessageServerAsio;
using varnello::intercoms::tcp_connection;
using varnello::ip_format::ConvertIP;
using varnello::messaging::ReceiveHandlerAsio;
using Bytes = std::vector<unsigned char>;

namespace {

// The connection and its receive handler get the same near socket, so a test can still act on that
// socket through the pair.
tcp_connection::pointer connectionOn(LoopbackPair& pair) {
    return tcp_connection::create(pair.near, std::make_unique<ReceiveHandlerAsio>(pair.near, false));
}

}  // namespace

TEST(TcpConnection, AnEmptyMessageCompletesAndReturnsToIdle) {
    LoopbackPair pair;
    auto connection = connectionOn(pair);
    EXPECT_EQ(connection->getWriteState(), tcp_connection::Idle);
    EXPECT_TRUE(connection->publishData(Bytes{}));
    EXPECT_TRUE(eventually([&] { return connection->getWriteState() == tcp_connection::Idle; }));
    EXPECT_EQ(connection->pendingCount(), 0u);
}

TEST(TcpConnection, ASlowClientHoldsAtMostAHundredMessagesInOrder) {
    LoopbackPair pair;
    // Small kernel buffers on both ends, so that the messages pile up in the connection.
    pair.far.set_option(boost::asio::socket_base::receive_buffer_size(65536));
    pair.near->set_option(boost::asio::socket_base::send_buffer_size(65536));
    auto connection = connectionOn(pair);
    // 150 messages of 256 KiB make 37.5 MiB, far more than the 64 KiB requested for each buffer,
    // so the backlog reaches its limit.
    const std::size_t size = 256 * 1024;
    std::size_t mostHeld = 0;
    for (int i = 0; i < 150; ++i) {
        // Every byte holds the message's index (0 to 149 fits a byte), so the reader can identify
        // a message and notice a mixed one. The result stays true even when the backlog is full.
        EXPECT_TRUE(connection->publishData(Bytes(size, static_cast<unsigned char>(i))));
        mostHeld = std::max(mostHeld, connection->pendingCount());
    }
    EXPECT_EQ(mostHeld, tcp_connection::MAX_PENDING_WRITES);
    // The client reads again: whole messages, oldest first.
    pair.far.set_option(boost::asio::socket_base::receive_buffer_size(4 << 20));
    std::vector<int> order;
    Bytes message(size);
    // The connection stays open, so no end of file marks the last message; half a second of
    // silence does.
    auto moreToRead = [&] {
        return eventually([&] { return pair.far.available() > 0; }, std::chrono::milliseconds(500));
    };
    while (moreToRead()) {
        boost::system::error_code error;
        // Blocks until all 256 KiB have arrived, so each pass consumes exactly one message.
        boost::asio::read(pair.far, boost::asio::buffer(message), error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(std::count(message.begin(), message.end(), message.front()), static_cast<long>(size));
        order.push_back(message.front());
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), 0);
    // Gaps are allowed, as dropped messages leave them; a step backwards is not.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_LT(order.size(), 150u);
}

TEST(TcpConnection, AResetClientMakesTheNextPublishFail) {
    LoopbackPair pair;
    auto connection = connectionOn(pair);
    // Linger with a zero timeout makes close send a reset instead of an orderly shutdown.
    pair.far.set_option(boost::asio::socket_base::linger(true, 0));
    pair.far.close();
    // The first write after the reset fails; the state becomes Closed.
    EXPECT_TRUE(eventually([&] {
        // The result is ignored because a publish may still be accepted before the failed write is
        // noticed.
        connection->publishData(Bytes(1 << 20, 1));
        return connection->getWriteState() == tcp_connection::Closed;
    }));
    EXPECT_FALSE(connection->publishData(Bytes{1}));
}

TEST(TcpConnection, DestroyingAConnectionWhoseSocketIsClosedLogsOnlyTheShutDown) {
    // Declared outside the inner block so that it still captures when the connection is destroyed
    // there.
    ScopedLogCapture capture;
    {
        LoopbackPair pair;
        auto connection = connectionOn(pair);
        pair.near->close();
    }
    // A debug line: it reaches the capture because the test environment sets the default level to
    // trace.
    EXPECT_TRUE(capture.contains("[debug] Log:  :~tcp_connection: socket confirmed shut down"));
}

// Sets the process-wide IPv6 flag, which has no way back: keep it the last test of the program. A
// repetition of the program's tests (--gtest_repeat) finds the flag set already and checks the
// IPv6 half alone.
TEST(TcpConnection, IpFollowsTheProcessWideIPv6Flag) {
    LoopbackPair pair;
    auto connection = connectionOn(pair);
    if (!ConvertIP::getV6Protocol()) {
        EXPECT_EQ(connection->ip(), "127.0.0.1");
    }
    std::string error;
    if (!ConvertIP::setV6Protocol(error) || !ConvertIP::getV6Protocol()) {
        GTEST_SKIP() << "no IPv6 on this machine: " << error;
    }
    // The connection was created before the flag was set, so ip() follows the flag at the time of
    // the call.
    EXPECT_EQ(connection->ip(), "::ffff:127.0.0.1");

    // With the flag set, a server listens dual-stack: an IPv4 peer arrives in the mapped form.
    struct Inspected : MessageServerAsio {
        using MessageServerAsio::MessageServerAsio;
        // Needs a connected client, since front() on an empty container is undefined; the lock is
        // there because the server runs on another thread.
        std::string firstIp() {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            return connections.front()->ip();
        }
        bool listensOnIPv6() { return acceptor.local_endpoint().protocol() == boost::asio::ip::tcp::v6(); }
    };
    // Port 0 lets the system pick a free port, which listeningPort() reports once it is non-zero.
    Inspected server(0, false, true);
    std::thread runner([&] { server.run(); });
    ASSERT_TRUE(eventually([&] { return server.listeningPort() != 0; }));
    PythonPeer peer("connect", std::to_string(server.listeningPort()), {"sleep:0.5"});
    EXPECT_TRUE(server.waitForClients(1, std::chrono::seconds(10)));
    EXPECT_TRUE(server.listensOnIPv6());
    EXPECT_EQ(server.firstIp(), "::ffff:127.0.0.1");
    peer.lines();
    // Must come before the join, which waits for run() to return.
    server.stop();
    runner.join();
}
