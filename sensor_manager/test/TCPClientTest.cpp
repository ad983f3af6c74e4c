/*
 * Runs TCPClient against a scripted SensorPeer on loopback and checks how each run ends and what
 * its subscribers and statistics saw. A test that uses a peer starts it first, since the client
 * needs its port, then subscribes, then starts a ClientRun, which calls the blocking run on
 * another thread and hands back its exception as a value. failureText and outcome turn that value
 * into text to compare. Subscribers can be called while the test thread looks on, so the results
 * they share with it sit behind a mutex or in atomics.
 */
#include <sensor_manager/TCPClient.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <varnello_client/ClientErrors.h>

#include "SensorPeer.h"

using namespace std::chrono_literals;
using varnello::client::Packet;
using varnello::client::PacketHeader;
using Client = varnello::client::TCPClient<PacketHeader>;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The size counts the header too: 20 gives a bare header, 300 a header and 280 body bytes. A size
// below the header's length would cut the header short.
Bytes frameBytes(std::uint32_t size, std::uint8_t fill) {
    const PacketHeader header = PacketHeader::make(size, 0);
    Bytes frame(header.bytes.begin(), header.bytes.end());
    frame.resize(size, fill);
    return frame;
}

// Runs the client on a thread of its own; the run must end within the bound (then stop is forced).
class ClientRun {
public:
    // The client must be declared before this object, as the thread uses it until the run ends.
    // The lambda returns any exception as a value, so get() in end() does not throw it into the
    // test.
    explicit ClientRun(Client& client)
        : client_(client), done_(std::async(std::launch::async, [&client] {
              try {
                  client.run();
              } catch (...) {
                  return std::current_exception();
              }
              return std::exception_ptr();
          })) {}
    // end() calls get(), which leaves the future invalid, so this branch serves a test that left
    // before calling end(), such as on a failed ASSERT. Without the stop, waiting for the thread
    // could last as long as the run.
    ~ClientRun() {
        if (done_.valid()) {
            client_.stop();
            done_.wait();
        }
    }
    // The failure the run ended with (null: it returned).
    std::exception_ptr end(std::chrono::seconds bound = 20s) {
        if (done_.wait_for(bound) != std::future_status::ready) {
            ADD_FAILURE() << "run did not end";
            client_.stop();
        }
        return done_.get();
    }

private:
    Client& client_;
    std::future<std::exception_ptr> done_;
};

// An exception of another type gets a prefix and a null pointer gives "no failure", so a
// comparison with E's message checks type and text together. The handler for E has to come first,
// or the one for std::exception would take it.
template <typename E>
std::string failureText(const std::exception_ptr& failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("other exception: ") + other.what();
    }
    return "no failure";
}

// "no failure", or the text of any failure.
std::string outcome(const std::exception_ptr& failure) {
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
    return "no failure";
}

// Waits at most 10 s for the condition.
template <typename Condition>
bool eventually(Condition condition) {
    // 1000 sleeps of 10 ms make the 10 s. The final call counts a change during the last sleep;
    // since it also runs after success, the condition has to stay true once met.
    for (int i = 0; i < 1000 && !condition(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The handlers capture this, so the object must stay in place and outlive the run; tests declare
// it before their ClientRun.
struct Received {
    void connect(Client& client) {
        connections.push_back(client.connect([this](const Packet& packet) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.push_back(*packet);
        }));
        connections.push_back(client.connectToRawBytes([this](Bytes bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            raw.push_back(std::move(bytes));
        }));
    }
    std::mutex mutex;
    std::vector<Bytes> packets;
    std::vector<Bytes> raw;
    std::vector<varnello::ytl::Connection> connections;
};

}  // namespace

TEST(TCPClientTest, ExactFramesAndRawBytesThenEndOfStreamIsAHeaderReadError) {
    const std::vector<Bytes> frames = {frameBytes(20, 0), frameBytes(300, 1), frameBytes(45, 2)};
    std::string script = "send:";
    for (const Bytes& frame : frames) {
        script += hexOf(frame);
    }
    SensorPeer peer({script, "sleep:200", "close"});
    ScopedLogCapture capture;
    Client client("127.0.0.1", peer.port(), 100, 10000ms);
    Received received;
    received.connect(client);
    ClientRun run(client);
    const std::exception_ptr failure = run.end();
    EXPECT_EQ(failureText<varnello::client::SocketReadError>(failure), "End of file");
    EXPECT_TRUE(capture.contains("Error reading header: End of file"));
    EXPECT_TRUE(capture.contains("Connection (127.0.0.1:" + peer.port() + ") established"));
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.packets, frames);
    // Raw bytes: each frame as its 20 header bytes, then its body (empty for a bare header).
    ASSERT_EQ(received.raw.size(), 6U);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(received.raw[2 * i], Bytes(frames[i].begin(), frames[i].begin() + 20));
        EXPECT_EQ(received.raw[2 * i + 1], Bytes(frames[i].begin() + 20, frames[i].end()));
    }
    EXPECT_EQ(client.statistics().framesReceived, 3U);
}

TEST(TCPClientTest, RefusedHeadersEndTheRunAfterRawSubscribersSawThem) {
    Bytes littleEndian = frameBytes(40, 0);
    // The signature fills bytes 0 to 3; reversing them gives the same value in the other byte
    // order.
    std::reverse(littleEndian.begin(), littleEndian.begin() + 4);
    Bytes tooShort = frameBytes(20, 0);
    // The size is big-endian in bytes 4 to 7, so this turns 20 into 12.
    tooShort[7] = 12;
    Bytes huge = frameBytes(20, 0);
    huge[4] = 0x7F;  // about 2 GiB announced, above the 64 MiB cap
    struct Case {
        const char* name;
        Bytes header;
        bool signatureLine;
    };
    for (const Case& c : {Case{"bad signature", littleEndian, true}, Case{"size below 20", tooShort, false},
                          Case{"size above the cap", huge, false}}) {
        SCOPED_TRACE(c.name);
        // The peer holds the connection open, so an end of stream cannot be what ends the run.
        SensorPeer peer({"send:" + hexOf(c.header), "hold"});
        ScopedLogCapture capture;
        Client client("127.0.0.1", peer.port(), 100, 10000ms);
        Received received;
        received.connect(client);
        ClientRun run(client);
        EXPECT_EQ(failureText<varnello::client::InvalidHeaderError>(run.end()), "Invalid header");
        EXPECT_EQ(capture.contains("DataPacket01: Invalid header signature: 0x75bd7e97"), c.signatureLine);
        // One raw message per case, the header: although the first case sends 40 bytes, its body
        // is never passed on.
        ASSERT_EQ(received.raw.size(), 1U);
        EXPECT_EQ(received.raw[0], Bytes(c.header.begin(), c.header.begin() + 20));
        EXPECT_TRUE(received.packets.empty());
    }
}

TEST(TCPClientTest, NoFrameWithinTheConnectTimeOutFailsTheRun) {
    SensorPeer peer({"hold"});
    Client client("127.0.0.1", peer.port(), 100, 1000ms);
    ClientRun run(client);
    // The TCP connection itself succeeds here; it is the missing first frame that raises
    // SocketConnectError, and the 1000 ms are reported as 1 seconds.
    EXPECT_EQ(failureText<varnello::client::SocketConnectError>(run.end()),
              "Connection (127.0.0.1:" + peer.port() + ") timed out after receiving no data for 1 seconds.");
}

TEST(TCPClientTest, SilenceAfterTheFirstFrameWarnsOnceAndSignalsTheTimeOut) {
    SensorPeer peer({"frames:3:64", "hold"});
    ScopedLogCapture capture;
    // A short connect time-out: the deadline must do nothing once a frame came.
    Client client("127.0.0.1", peer.port(), 100, 1000ms);
    std::atomic<int> timeouts{0};
    // The manager's reaction to silence is to stop; so does this subscriber.
    const varnello::ytl::Connection connection = client.connectToTimeout([&] {
        ++timeouts;
        client.stop();
    });
    ClientRun run(client);
    EXPECT_EQ(outcome(run.end()), "no failure");
    EXPECT_EQ(timeouts.load(), 1);
    EXPECT_EQ(capture.count("timed out. No data received for more than 1000 milliseconds."), 1U);
    EXPECT_EQ(client.statistics().framesReceived, 3U);
}

// With a queue bound of 100, the subscriber holds the first frame while 101 more arrive. The last
// of them makes the queue 101 long, which is the peak recorded, and the oldest queued frame is
// dropped. So 1 + 101 = 102 are received, 1 is dropped and 1 + 100 = 101 are delivered.
TEST(TCPClientTest, ABlockedSubscriberLetsTheBoundDropTheOldestFrame) {
    // The rest of the frames follow once the subscriber holds the first one.
    const std::string go = ::testing::TempDir() + "tcp_client_go_" + std::to_string(::getpid());
    std::remove(go.c_str());
    SensorPeer peer({"frames:1:32", "waitfile:" + go, "frames:101:32", "hold"});
    Client client("127.0.0.1", peer.port(), 100, 10000ms);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> delivered{0};
    const varnello::ytl::Connection connection = client.connect([&](const Packet&) {
        // Only the first delivery blocks, and for at most 20 s, so the run can still end if the
        // test leaves before the release.
        if (delivered++ == 0) {
            released.wait_for(20s);
        }
    });
    ClientRun run(client);
    // The subscriber must hold the first frame before the rest is let loose; otherwise that frame
    // could still be queued and the counts would differ.
    ASSERT_TRUE(eventually([&] { return delivered == 1; }));
    std::fclose(std::fopen(go.c_str(), "w"));
    EXPECT_TRUE(eventually([&] { return client.statistics().framesReceived == 102; }));
    EXPECT_EQ(client.statistics().framesDropped, 1U);
    EXPECT_EQ(client.statistics().peakQueue, 101U);
    // The release comes after the queue checks, as draining starts with it.
    release.set_value();
    EXPECT_TRUE(eventually([&] { return delivered == 101; }));  // the first and 100 queued
    client.stop();
    EXPECT_EQ(outcome(run.end()), "no failure");
    std::remove(go.c_str());
}

TEST(TCPClientTest, AThrowingSubscriberEndsTheRunWithItsException) {
    SensorPeer peer({"frames:5:40", "hold"});
    Client client("127.0.0.1", peer.port(), 100, 10000ms);
    const varnello::ytl::Connection connection =
        client.connect([](const Packet&) { throw std::logic_error("subscriber broke"); });
    ClientRun run(client);
    EXPECT_EQ(failureText<std::logic_error>(run.end()), "subscriber broke");
}

TEST(TCPClientTest, StopFromSeveralThreadsActsOnceAndTheClientRunsAgain) {
    SensorPeer first({"frames:10:100", "hold"});
    Client client("127.0.0.1", first.port(), 100, 10000ms);
    {
        ClientRun run(client);
        EXPECT_TRUE(eventually([&] { return client.statistics().framesReceived == 10; }));
        std::vector<std::thread> stoppers;
        for (int i = 0; i < 4; ++i) {
            stoppers.emplace_back([&] { client.stop(); });
        }
        for (std::thread& stopper : stoppers) {
            stopper.join();
        }
        EXPECT_EQ(outcome(run.end()), "no failure");
    }
    client.stop();                  // idle: nothing to do
    EXPECT_EQ(first.finish(), "");  // the peer saw the client close, and no byte from it
}

TEST(TCPClientTest, AnUnresolvableHostFailsAndALaterRunStartsFresh) {
    ScopedLogCapture capture;
    // The top-level name "invalid" is reserved and does not resolve, so the failure depends on no
    // outside host.
    Client client("no-such-host.invalid", "4141", 100, 10000ms);
    {
        ClientRun run(client);
        EXPECT_EQ(failureText<varnello::client::SocketBindError>(run.end()).empty(), false);
    }
    EXPECT_TRUE(capture.contains("Unable to resolve host (no-such-host.invalid:4141)! "));
    // A refused connect on a closed port is a bind error too, and the client can run again.
    SensorPeer peer({"frames:2:30", "sleep:100", "close"});
    Client second("127.0.0.1", peer.port(), 100, 10000ms);
    {
        ClientRun run(second);
        EXPECT_EQ(failureText<varnello::client::SocketReadError>(run.end()), "End of file");
    }
    EXPECT_EQ(second.statistics().framesReceived, 2U);
    {
        ClientRun run(second);  // the peer is gone: connection refused
        EXPECT_FALSE(failureText<varnello::client::SocketBindError>(run.end()).empty());
    }
    // Statistics start over with each run: the 2 frames of the previous one are gone even though
    // this run never connected.
    EXPECT_EQ(second.statistics().framesReceived, 0U);
}

TEST(TCPClientTest, AHalfLoginConnectsPlainWithOneWarning) {
    SensorPeer peer({"frames:1:20", "sleep:100", "close"});
    ScopedLogCapture capture;
    Client client("127.0.0.1", peer.port(), 100, 10000ms);
    // Only the user is set. Without a password the login is incomplete, so the client connects
    // over plain TCP and still receives the frame.
    client.setDeviceUser("operator");
    ClientRun run(client);
    EXPECT_EQ(failureText<varnello::client::SocketReadError>(run.end()), "End of file");
    EXPECT_EQ(client.statistics().framesReceived, 1U);
    EXPECT_EQ(capture.count("No complete device login for (127.0.0.1:" + peer.port() + "): connecting without TLS"),
              1U);
}
