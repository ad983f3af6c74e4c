// Fan-out of one frame to 1, 4 and 16 loopback clients through the secured server (mode off),
// beside the message server it derives from sending the same shared buffer: the ratio is the
// secured server's own work per buffer (its state check under the client lock). And a publish
// with no client connected, beside the one atomic load that it should cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include <message_board/CyberSecurityContract.h>
#include <msg_asio/MessageServerAsio.h>
#include <pellin/fusion_publishing/SecureMessageServerAsio.h>
#include <pellin/fusion_publishing/TCPPublisher.h>
#include <varnello/pellin/protobuf/ytrackable.pb.h>

#include "../network/DeliveryCounter.h"

namespace {

using tcp = boost::asio::ip::tcp;

/// Loopback clients that each read whole frames of one size on a thread of their own.
class FrameReaders {
public:
    // Connects all clients before starting any reader, so a connection that fails throws while no
    // thread is running yet. The readers capture this, so the object must stay in place while they
    // run.
    FrameReaders(int count, unsigned short port, std::size_t frameSize) {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<tcp::socket>(io_);
            socket->connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
            sockets_.push_back(std::move(socket));
        }
        for (auto& socket : sockets_) {
            readers_.emplace_back([this, s = socket.get(), frameSize] {
                std::vector<unsigned char> frame(frameSize);
                boost::system::error_code error;
                // A frame is simply frameSize bytes, so the count is right as long as the server
                // sends the buffer with nothing added. The read returns short or with an error
                // once the connection ends, and that ends the thread.
                while (boost::asio::read(*s, boost::asio::buffer(frame), error) == frameSize && !error) {
                    frames_.add();
                }
            });
        }
    }
    ~FrameReaders() {
        // Shutting down the sockets wakes readers blocked in a read; without it the joins below
        // could wait forever. Errors are ignored because the server may already have closed the
        // connection.
        for (auto& socket : sockets_) {
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        for (auto& reader : readers_) {
            reader.join();
        }
    }
    // The total counts frames of all clients together since construction, not since the last call.
    bool waitFor(long total) { return frames_.waitFor(total); }

private:
    // Declared before the sockets so that it is destroyed after them. Nothing runs it, as the
    // clients use blocking calls.
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<tcp::socket>> sockets_;
    std::vector<std::thread> readers_;
    DeliveryCounter frames_;
};

template <class Server>
void fanOut(benchmark::State& state) {
    // The mode belongs to a process-wide instance, so it is set before the server is created.
    varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0);
    const int clients = static_cast<int>(state.range(0));
    const auto frame = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(state.range(1)), 7);
    // Port 0 lets the system choose a free port, so the real one has to be asked for once the
    // server thread is listening.
    Server server(0, true, true);
    std::thread runner([&] { server.run(); });
    // Polls for at most 2000 * 5 ms = 10 s.
    for (int i = 0; i < 2000 && server.listeningPort() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        FrameReaders readers(clients, static_cast<unsigned short>(server.listeningPort()), frame->size());
        // A client's connect can return before the server has taken the connection on. A frame
        // written in that gap would miss the client, and the expected count would not be reached.
        server.waitForClients(static_cast<std::size_t>(clients), std::chrono::seconds(10));
        long expected = 0;
        for (auto _ : state) {
            server.writeData(frame);
            // Cumulative, to match waitFor: with 4 clients the third iteration waits for 12
            // frames. Each iteration thus lasts until every client has the frame, and frames do
            // not pile up.
            expected += clients;
            if (!readers.waitFor(expected)) {
                state.SkipWithError("clients did not receive the frame");
                break;
            }
        }
        // Also reached after the break above. The server thread must be joined before the thread
        // object goes out of scope, and the readers are shut down after that, at the end of this
        // block.
        server.stop();
        runner.join();
    }
    // Counts the bytes delivered, not those handed to the server: 16 clients with 4096 bytes make
    // 65536 an iteration.
    state.SetBytesProcessed(state.iterations() * clients * state.range(1));
}

void BM_MessageServerFanOutLine(benchmark::State& state) { fanOut<varnello::intercoms::MessageServerAsio>(state); }
void BM_SecuredServerFanOut(benchmark::State& state) { fanOut<varnello::pellin_asio::SecureMessageServerAsio>(state); }

void fanOutArguments(benchmark::internal::Benchmark* benchmark) {
    for (int clients : {1, 4, 16}) {
        benchmark->Args({clients, 4096});
    }
    // The sending and reading happen on other threads while the benchmark's own thread waits, so
    // its CPU time would leave out much of the work.
    benchmark->UseRealTime();
}

// Makes publishProtobuf publicly callable for the benchmark and takes over the base class's
// constructors.
class OpenPublisher : public varnello::pellin::TCPPublisher {
public:
    using TCPPublisher::publishProtobuf;
    using TCPPublisher::TCPPublisher;
};

void BM_PublishWithoutClients(benchmark::State& state) {
    OpenPublisher publisher(0, OpenPublisher::PROTOBUF, OpenPublisher::SIZE_BIG_ENDIAN);
    varnello::pellin::protobuf::YTrackableArray message;
    // One trackable, so that the message is not empty.
    message.add_trackable()->set_id(1);
    for (auto _ : state) {
        publisher.publishProtobuf(message);
    }
}

void BM_AtomicLoadLine(benchmark::State& state) {
    std::atomic<std::size_t> count{0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(count.load());
    }
}

}  // namespace

BENCHMARK(BM_MessageServerFanOutLine)->Apply(fanOutArguments);
BENCHMARK(BM_SecuredServerFanOut)->Apply(fanOutArguments);
BENCHMARK(BM_AtomicLoadLine);
BENCHMARK(BM_PublishWithoutClients);
