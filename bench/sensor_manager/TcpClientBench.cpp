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

#include <sensor_manager/TCPClient.h>
#include <varnello_client/PacketHeader.h>

#include "ClientBenchSupport.h"

namespace {

using namespace client_bench;
using varnello::client::PacketHeader;
using Client = varnello::client::TCPClient<PacketHeader>;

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

void BM_BareAsyncReadLoop(benchmark::State& state) {
    const auto batch = frameBatch(static_cast<std::size_t>(state.range(0)));
    const auto clients = static_cast<std::size_t>(state.range(1));
    Listener listener;
    DeliveryCounter delivered;
    std::vector<std::unique_ptr<BareReader<tcp::socket>>> readers;
    std::vector<tcp::socket> far;
    for (std::size_t i = 0; i < clients; ++i) {
        std::thread connecting(
            [&] { readers.push_back(std::make_unique<BareReader<tcp::socket>>(listener.port(), delivered)); });
        far.push_back(listener.acceptor.accept());
        connecting.join();
    }
    writeBatches(state, far, batch, delivered);
    far.clear();
    readers.clear();
}

}  // namespace

BENCHMARK(BM_BareAsyncReadLoop)->Apply(frameSizesAndClients);
BENCHMARK(BM_TcpClient)->Apply(frameSizesAndClients);
