/*
 * Runs Server on real loopback sockets, with curl, Python or a Boost.Asio socket as the peer. The
 * fixtures bind port 0, ask the server which port it got, connect their slots and then start run
 * on a second thread; teardown calls stop before join. EchoServer gives each connection an
 * EchoSession that carries bytes through the HTTP and JSON converters and back, while RawServer
 * records chunks and closings for the test thread to inspect. Slots run on the server's thread, so
 * tests wait on atomic counters or on the peer's end of stream before judging results.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <tcp_server/HttpHandler.h>
#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/Server.h>

#include "CommandOutput.h"

using namespace varnello::intercoms;
using Bytes = std::vector<unsigned char>;

namespace {

/// Output of a shell command (bounded by `timeout`), gathered in the background.
std::future<std::string> runCommand(const std::string& command) {
    // The 20-second limit is shorter than the 25 seconds `result` waits, so a hanging peer is
    // ended before the test gives up on it. It also bounds the future's destructor, which blocks
    // until an std::async task is done.
    return std::async(std::launch::async, [command] { return readCommandOutput("timeout 20 " + command); });
}

// Call it once per future, since get() empties it. A timeout is recorded with ADD_FAILURE because
// gtest's fatal assertions need a function returning void; the caller then compares an empty
// string.
std::string result(std::future<std::string>& output) {
    if (output.wait_for(std::chrono::seconds(25)) != std::future_status::ready) {
        ADD_FAILURE() << "peer did not end";
        return {};
    }
    return output.get();
}

/// Per connection: HTTP requests and bare bytes both reach one JSON reader; each document read
/// is answered with {"echo": <its "zoom" value>} and the connection closes after the reply,
/// wrapped in an HTTP response when the document came in a request.
struct EchoSession : std::enable_shared_from_this<EchoSession> {
    explicit EchoSession(const std::shared_ptr<Connection>& connection) : connection(connection) {}

    // The object must already be held by a shared_ptr, or shared_from_this throws; that is why
    // this is not done in the constructor.
    void attach() {
        // The session's own signals call back into it by plain pointer (they die with it); only
        // the connection's signals hold the session.
        EchoSession* self = this;
        http.connectMessage([self](std::shared_ptr<http::HttpMessage> message) {
            // Set before the reader gets the body: the reader, the writer and the reply all run
            // inside that slot call, and the reply checks this flag to decide on an HTTP head.
            self->viaHttp = true;
            self->reader.slot(Bytes(message->body.begin(), message->body.end()));
        });
        http.connectUnrecognized([self](Bytes bytes) { self->reader.slot(bytes); });
        reader.connect([self](boost::property_tree::ptree tree) {
            boost::property_tree::ptree reply;
            // A document without "zoom" is answered with "?" instead of throwing out of the slot.
            reply.put("echo", tree.get<std::string>("zoom", "?"));
            self->writer.slot(reply);
        });
        writer.connect([self](Bytes body) {
            Bytes reply;
            if (self->viaHttp) {
                // Content-Length counts the line feed the writer appends: {"echo":"in"} plus the
                // line feed makes 14.
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
                reply.assign(head.begin(), head.end());
            }
            reply.insert(reply.end(), body.begin(), body.end());
            // If the connection is already gone, the reply is dropped.
            if (auto connection = self->connection.lock()) {
                connection->write(reply, true);
            }
        });
        // The connection's signals own the session; the session only watches the connection.
        auto owner = shared_from_this();
        if (auto connection = this->connection.lock()) {
            // These captures are what keep the session alive once `attach` returns, because the
            // accept slot holds it only in a temporary.
            connection->connectData([owner](Bytes bytes) { owner->http.parse(bytes); });
            connection->connectClosed([owner] { owner->closed = true; });
        }
    }

    std::weak_ptr<Connection> connection;
    http::HttpHandler http;
    json::JsonStreamToPropertyTree reader;
    json::PropertyTreeToJsonStream writer;
    bool viaHttp = false;
    bool closed = false;
};

class EchoServer : public ::testing::Test {
protected:
    EchoServer() : server(0) {
        server.connect(
            [](std::shared_ptr<Connection> connection) { std::make_shared<EchoSession>(connection)->attach(); });
        // Started last, so the accept slot is in place before run can take a connection.
        thread = std::thread([this] { server.run(); });
    }
    ~EchoServer() override {
        // run must be told to end first; joining before stop would wait forever.
        server.stop();
        thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/zoom"; }

    Server server;
    std::thread thread;
};

}  // namespace

TEST_F(EchoServer, CurlPostWithAJsonBody) {
    auto output =
        runCommand("curl -s -m 10 -H 'Content-Type: application/json' --data-binary '{\"zoom\":\"in\"}' " + url());
    EXPECT_EQ(result(output), "{\"echo\":\"in\"}\n");
}

TEST_F(EchoServer, CurlChunkedBody) {
    // With this header curl sends the body in chunks without a Content-Length, so the JSON has to
    // survive the removal of the chunk framing.
    auto output = runCommand("curl -s -m 10 -H 'Transfer-Encoding: chunked' -H 'Content-Type: application/json' "
                             "--data-binary '{\"zoom\":\"out\"}' " +
                             url());
    EXPECT_EQ(result(output), "{\"echo\":\"out\"}\n");
}

TEST_F(EchoServer, ABareJsonDocumentFromAPythonPeer) {
    // The peer sends no HTTP, so the reply must come without a head. It reads until recv returns
    // nothing, so it prints the reply only if the server closes the connection; otherwise its
    // 5-second timeout ends it with an error.
    auto output = runCommand("/usr/bin/python3 -c \"import socket,sys; s=socket.create_connection(('127.0.0.1'," +
                             std::to_string(server.port()) +
                             "),5); s.settimeout(5); s.sendall(b'{\\\"zoom\\\":\\\"bare\\\"}'); d=b''\n"
                             "while True:\n c=s.recv(100)\n if not c: break\n d+=c\n"
                             "sys.stdout.write(d.decode())\"");
    EXPECT_EQ(result(output), "{\"echo\":\"bare\"}\n");
}

/// A server whose connections are driven directly by the test (all on the server's thread).
class RawServer : public ::testing::Test {
protected:
    RawServer() : server(0) {
        server.connect([this](std::shared_ptr<Connection> connection) {
            connections.push_back(connection);
            ++accepted;  // published after the push, so a reader that sees it may read the vector
            connection->connectData([this](Bytes chunk) { chunks.push_back(chunk); });
            connection->connectClosed([this] { ++closed; });
        });
        thread = std::thread([this] { server.run(); });
        // connect can return before the accept slot has run, so a test must wait for `accepted` or
        // `closed` before it touches the vectors.
        peer.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
    }
    ~RawServer() override {
        // Once join returns no slot can run any more, so the members the slots write to can be
        // destroyed.
        peer.close();
        server.stop();
        thread.join();
    }
    // Polls for about 5 seconds at most, 1000 rounds of 5 ms. The condition is evaluated once more
    // for the result, so it must bear being called repeatedly.
    template <typename Condition>
    bool eventually(Condition condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    Server server;
    std::thread thread;
    boost::asio::io_context peerContext;
    boost::asio::ip::tcp::socket peer{peerContext};
    // Written on the server's thread; the test reads them after the waits below.
    std::vector<std::shared_ptr<Connection>> connections;
    // The vectors have no lock: seeing an atomic counter change is what makes the writes before it
    // visible to the test thread.
    std::vector<Bytes> chunks;
    std::atomic<int> accepted{0};
    std::atomic<int> closed{0};
};

TEST_F(RawServer, DeliversReadsOfAtMost32BytesInOrderAndClosesOnce) {
    Bytes sent(100);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The 100 values all differ, so a lost, repeated or swapped chunk changes the joined
        // bytes. At 32 bytes a read, at least four chunks are needed.
        sent[i] = static_cast<unsigned char>(i);
    }
    boost::asio::write(peer, boost::asio::buffer(sent));
    // Closes just the sending side: the server meets the end of the stream after byte 100 and
    // reports the closing, the signal that `chunks` is complete.
    peer.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    ASSERT_TRUE(eventually([&] { return closed.load() == 1; }));
    Bytes joined;
    for (const Bytes& chunk : chunks) {
        EXPECT_LE(chunk.size(), Connection::READ_SIZE);
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(joined, sent);
    EXPECT_EQ(closed.load(), 1);
}

TEST_F(RawServer, WriteWithCloseAfterWriteEndsTheStreamAfterTheBytes) {
    ASSERT_TRUE(eventually([&] { return closed.load() == 0 && accepted.load() > 0; }));
    const Bytes reply{'o', 'k'};
    // Writes start on the server's thread, where the connection lives.
    auto connection = connections.front();
    std::weak_ptr<Connection> watched = connection;  // its own slot must not own it
    connection->connectData([watched](Bytes) {
        if (auto alive = watched.lock()) {
            alive->write(Bytes{'o', 'k'}, true);
        }
    });
    boost::asio::write(peer, boost::asio::buffer(std::string("go")));
    // The buffer is larger than the two-byte reply, so read goes on until the stream ends. It
    // therefore reports eof with a count of 2, which shows that the bytes came first and the close
    // followed.
    Bytes received(16);
    boost::system::error_code error;
    const std::size_t count = boost::asio::read(peer, boost::asio::buffer(received), error);
    EXPECT_EQ(error, boost::asio::error::eof);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + count), reply);
    ASSERT_TRUE(eventually([&] { return closed.load() == 1; }));
}

TEST(Server, StopFromAnotherThreadEndsAcceptingWhilePeersKeepConnecting) {
    Server server(0);
    // Declared before `running`, whose destructor waits for run to return; the slot thus never
    // outlives the counter or the server.
    std::atomic<int> accepted{0};
    server.connect([&](std::shared_ptr<Connection>) { ++accepted; });
    auto running = std::async(std::launch::async, [&] { server.run(); });
    const std::string port = std::to_string(server.port());
    // Attempts refused after the stop are expected, so the script swallows OSError and prints
    // "done" either way.
    auto peers = runCommand("/usr/bin/python3 -c \"import socket\nfor i in range(200):\n try:\n  "
                            "socket.create_connection(('127.0.0.1'," +
                            port + "),2).close()\n except OSError:\n  pass\nprint('done')\"");
    // At least one accept must have happened before the stop, or the test would not show that
    // accepting was under way.
    for (int i = 0; i < 1000 && accepted.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(result(peers), "done\n");
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket late(context);
    boost::system::error_code error;
    // The Server object still exists here, so the refusal shows that stopping closed the listening
    // socket, without help from the destructor.
    late.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()), error);
    EXPECT_EQ(error, boost::asio::error::connection_refused);
}
