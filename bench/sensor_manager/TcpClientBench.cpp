// The built-in sensor client's throughput beside a bare Asio async_read loop (header, then body
// into one reused buffer) on the same kind of stream: frames of 1 KiB, 64 KiB and 1 MiB, 1 and 8
// clients. Each iteration writes a batch of frames to every client and sleeps until all were
// delivered. CPU time is the whole process's (writer, readers, delivery threads), so the ratio of
// the two lines is the client's cost per frame against the bare read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sensor_manager/TCPClient.h>
#include <varnello_client/PacketHeader.h>

#include <HeapCounter.h>

#include "DeliveryCounter.h"

namespace {

using tcp = boost::asio::ip::tcp;
using varnello::client::PacketHeader;
using Client = varnello::client::TCPClient<PacketHeader>;
constexpr int kFramesPerBatch = 8;

std::vector<std::uint8_t> frameBatch(std::size_t frameSize) {
    const PacketHeader header = PacketHeader::make(static_cast<std::uint32_t>(frameSize), 0);
    std::vector<std::uint8_t> frame(header.bytes.begin(), header.bytes.end());
    frame.resize(frameSize, 0x5A);
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < kFramesPerBatch; ++i) {
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    return batch;
}

struct Listener {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::string port() const { return std::to_string(acceptor.local_endpoint().port()); }
};

void writeBatches(benchmark::State& state, std::vector<tcp::socket>& far, const std::vector<std::uint8_t>& batch,
                  DeliveryCounter& delivered) {
    long expected = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        for (tcp::socket& socket : far) {
            boost::asio::write(socket, boost::asio::buffer(batch));
        }
        expected += kFramesPerBatch * static_cast<long>(far.size());
        if (!delivered.waitFor(expected)) {
            state.SkipWithError("frames were not delivered");
            break;
        }
    }
    state.counters["allocs/frame"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                     static_cast<double>(std::max<long>(expected, 1));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(expected * static_cast<long>(batch.size() / kFramesPerBatch));
}

void BM_TcpClient(benchmark::State& state) {
    const auto batch = frameBatch(static_cast<std::size_t>(state.range(0)));
    const auto clients = static_cast<std::size_t>(state.range(1));
    Listener listener;
    DeliveryCounter delivered;
    std::vector<std::unique_ptr<Client>> readers;
    std::vector<std::thread> runs;
    std::vector<tcp::socket> far;
    std::vector<varnello::ytl::Connection> connections;
    for (std::size_t i = 0; i < clients; ++i) {
        readers.push_back(std::make_unique<Client>("127.0.0.1", listener.port(), 100, std::chrono::seconds(60)));
        connections.push_back(readers.back()->connect([&](const varnello::client::Packet&) { delivered.add(); }));
        Client& client = *readers.back();
        runs.emplace_back([&client] {
            try {
                client.run();
            } catch (const std::exception&) {
            }
        });
        far.push_back(listener.acceptor.accept());
    }
    writeBatches(state, far, batch, delivered);
    for (auto& client : readers) {
        client->stop();
    }
    for (std::thread& run : runs) {
        run.join();
    }
}

// The reference: per connection one io_context thread reading header and body with async_read.
struct BareReader {
    explicit BareReader(const std::string& port, DeliveryCounter& counter) : socket(io), delivered(counter) {
        socket.connect(
            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
        readHeader();
        thread = std::thread([this] { io.run(); });
    }
    ~BareReader() {
        boost::asio::post(io, [this] { socket.close(); });
        thread.join();
    }
    void readHeader() {
        boost::asio::async_read(socket, boost::asio::buffer(header.bytes),
                                [this](boost::system::error_code error, std::size_t) {
                                    if (error) {
                                        return;
                                    }
                                    body.resize(header.size() - PacketHeader::kSize);
                                    boost::asio::async_read(socket, boost::asio::buffer(body),
                                                            [this](boost::system::error_code bodyError, std::size_t) {
                                                                if (!bodyError) {
                                                                    delivered.add();
                                                                    readHeader();
                                                                }
                                                            });
                                });
    }
    boost::asio::io_context io;
    tcp::socket socket;
    DeliveryCounter& delivered;
    PacketHeader header;
    std::vector<std::uint8_t> body;
    std::thread thread;
};

void BM_BareAsyncReadLoop(benchmark::State& state) {
    const auto batch = frameBatch(static_cast<std::size_t>(state.range(0)));
    const auto clients = static_cast<std::size_t>(state.range(1));
    Listener listener;
    DeliveryCounter delivered;
    std::vector<std::unique_ptr<BareReader>> readers;
    std::vector<tcp::socket> far;
    for (std::size_t i = 0; i < clients; ++i) {
        std::thread connecting([&] { readers.push_back(std::make_unique<BareReader>(listener.port(), delivered)); });
        far.push_back(listener.acceptor.accept());
        connecting.join();
    }
    writeBatches(state, far, batch, delivered);
    far.clear();
    readers.clear();
}

void frameSizesAndClients(benchmark::internal::Benchmark* bench) {
    for (const long clients : {1L, 8L}) {
        for (const long size : {1024L, 65536L, 1048576L}) {
            bench->Args({size, clients});
        }
    }
    bench->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace

BENCHMARK(BM_BareAsyncReadLoop)->Apply(frameSizesAndClients);
BENCHMARK(BM_TcpClient)->Apply(frameSizesAndClients);
