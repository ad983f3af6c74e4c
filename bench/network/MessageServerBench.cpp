// Fan-out of one published message to N loopback clients, beside plain Boost.Asio writes of the
// same frames to N accepted sockets. Each iteration publishes one frame and waits until every
// client has read it whole, so the pending limit never drops anything.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <msg_asio/MessageFraming.h>
#include <msg_asio/MessageServerAsio.h>

#include "DeliveryCounter.h"

namespace {

using tcp = boost::asio::ip::tcp;

/// N client sockets on 127.0.0.1, each drained by a thread of its own that counts whole frames.
class Clients {
public:
    Clients(int count, unsigned short port, std::size_t frameSize) : frameSize_(frameSize) {
        for (int i = 0; i < count; ++i) {
            sockets_.push_back(std::make_unique<tcp::socket>(io_));
            // A refused connection throws here, before any reader thread exists.
            sockets_.back()->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
        }
    }
    void startReading() {
        for (auto& socket : sockets_) {
            // The thread keeps a raw pointer to the socket, which stays valid because the
            // destructor joins the threads before sockets_ is destroyed.
            threads_.emplace_back([this, s = socket.get()] {
                std::vector<unsigned char> frame(frameSize_);
                boost::system::error_code error;
                while (!error) {
                    // This read returns once the buffer is full or an error occurs. A frame cut
                    // off by a closing connection therefore sets the error and is not counted.
                    boost::asio::read(*s, boost::asio::buffer(frame), error);
                    if (!error) {
                        frames_.add();
                    }
                }
            });
        }
    }
    ~Clients() {
        for (auto& socket : sockets_) {
            boost::system::error_code ignored;
            // Shutting down wakes a reader that is blocked in read(), which then ends its loop
            // with an error. Without this the joins below could wait forever.
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    /// Sleeps until `total` frames were read by all clients together (at most 10 s).
    bool waitFor(long total) { return frames_.waitFor(total); }

private:
    // Declared before sockets_ so that it is destroyed after them, as sockets must not outlive
    // their io_context. Nothing runs it, since the clients use blocking calls only.
    boost::asio::io_context io_;
    std::size_t frameSize_;
    std::vector<std::unique_ptr<tcp::socket>> sockets_;
    std::vector<std::thread> threads_;
    DeliveryCounter frames_;
};

void BM_MessageServerFanOut(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const std::string payload(static_cast<std::size_t>(state.range(1)), 'p');
    varnello::intercoms::MessageServerAsio server(0, false, true);
    std::thread runner([&] { server.run(); });
    // The server starts on its own thread, so its port is polled until it is nonzero, for at most
    // about 2000 x 5 ms = 10 s.
    for (int i = 0; i < 2000 && server.listeningPort() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        // The last argument must equal the exact number of bytes sent per frame: 8 bytes of
        // framing, 1 for the topic "t", then the payload. With 1024 payload bytes that is 1033; a
        // wrong size would make the clients count frames at the wrong boundaries.
        Clients peers(clients, static_cast<unsigned short>(server.listeningPort()), 8 + 1 + payload.size());
        server.waitForClients(static_cast<std::size_t>(clients), std::chrono::seconds(10));
        peers.startReading();
        long expected = 0;
        for (auto _ : state) {
            server.writeData("t", payload);
            // The counter is never reset, so the target is cumulative: with 8 clients the third
            // iteration waits for 24 frames.
            expected += clients;
            if (!peers.waitFor(expected)) {
                state.SkipWithError("clients did not receive the frame");
                // SkipWithError does not leave the loop by itself. The break still leads through
                // stop() and join() below, which the running thread needs before it is destroyed.
                break;
            }
        }
        server.stop();
        runner.join();
    }
    // Counts payload only, without framing, once per client: 8 clients and 1024 bytes give 8192
    // bytes per iteration.
    state.SetBytesProcessed(state.iterations() * clients * static_cast<long>(payload.size()));
}

void BM_PlainAsioFanOut(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const std::string payload(static_cast<std::size_t>(state.range(1)), 'p');
    const auto frame = varnello::intercoms::frameLengthPrefixed("t", payload.data(), payload.size());
    boost::asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    std::vector<std::unique_ptr<tcp::socket>> accepted;
    {
        // The clients can connect before accept() is called, because the listening socket queues
        // finished connections until the loop below takes them.
        Clients peers(clients, acceptor.local_endpoint().port(), frame->size());
        for (int i = 0; i < clients; ++i) {
            accepted.push_back(std::make_unique<tcp::socket>(io));
            acceptor.accept(*accepted.back());
        }
        peers.startReading();
        long expected = 0;
        for (auto _ : state) {
            for (auto& socket : accepted) {
                // Blocks until the whole frame is handed to the system, so the clients are served
                // one after another.
                boost::asio::write(*socket, boost::asio::buffer(*frame));
            }
            expected += clients;
            if (!peers.waitFor(expected)) {
                state.SkipWithError("clients did not receive the frame");
                break;
            }
        }
        for (auto& socket : accepted) {
            socket->close();
        }
    }
    state.SetBytesProcessed(state.iterations() * clients * static_cast<long>(payload.size()));
}

void fanOutArguments(benchmark::internal::Benchmark* benchmark) {
    for (int clients : {1, 8, 32}) {
        for (int size : {1024, 65536}) {
            // The order matters: range(0) is read as the client count and range(1) as the payload
            // size.
            benchmark->Args({clients, size});
        }
    }
    // The benchmark thread sleeps while other threads work, so its CPU time would leave out much
    // of the delivery; wall-clock time includes it.
    benchmark->UseRealTime();
}

}  // namespace

BENCHMARK(BM_PlainAsioFanOut)->Apply(fanOutArguments);
BENCHMARK(BM_MessageServerFanOut)->Apply(fanOutArguments);
