// Receive-handler throughput (reader thread, queue and signal thread) beside a plain blocking
// read loop over the same length-prefixed frames. Each iteration sends a batch of 8 frames (fewer
// than the handler's queue holds, so none is dropped) and sleeps until all were delivered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <msg_asio/MessageFraming.h>
#include <msg_asio/ReceiveHandlerAsio.h>

#include <HeapCounter.h>

#include "DeliveryCounter.h"

namespace {

using tcp = boost::asio::ip::tcp;
// sendBatches raises its expected total by this number per write, so batchOf has to put exactly
// this many messages into a batch.
constexpr int BATCH = 8;

// A connected loopback socket pair whose io_context runs on its own thread. io is declared before
// the guard and the sockets, so it is destroyed after them.
struct Pair {
    Pair() : guard(boost::asio::make_work_guard(io)), far(io) {
        // Port 0 lets the system pick a free port, which far then reads from local_endpoint. One
        // thread can connect before it accepts, because the listening socket's backlog completes
        // the handshake.
        tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        near = std::make_shared<tcp::socket>(io);
        far.connect(acceptor.local_endpoint());
        acceptor.accept(*near);
        // Started once both sockets are connected. The guard keeps run() from returning while no
        // asynchronous work is pending yet.
        thread = std::thread([this] { io.run(); });
    }
    ~Pair() {
        // The join has to come before the members go: destroying a joinable std::thread terminates
        // the process. stop() makes run() return even if handlers are still pending.
        guard.reset();
        io.stop();
        thread.join();
    }
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
    std::thread thread;
    std::shared_ptr<tcp::socket> near;
    tcp::socket far;
};

// Lays the frames back to back in one buffer, so a single write sends the whole batch and framing
// costs nothing inside the timed loop.
std::vector<unsigned char> batchOf(std::size_t payloadSize) {
    const std::string payload(payloadSize, 'p');
    std::vector<unsigned char> batch;
    for (int i = 0; i < BATCH; ++i) {
        const auto frame = varnello::intercoms::frameLengthPrefixed("topic", payload.data(), payload.size());
        batch.insert(batch.end(), frame->begin(), frame->end());
    }
    return batch;
}

/// Each iteration: one batch written, then wait until all of it was delivered.
void sendBatches(benchmark::State& state, tcp::socket& far, const std::vector<unsigned char>& batch,
                 DeliveryCounter& delivered) {
    // A running total, as the counter is not reset between iterations: the third iteration waits
    // for 24 deliveries.
    long expected = 0;
    // Taken after the caller's setup, so building the batch, the sockets and the reader is not
    // charged to the messages.
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        boost::asio::write(far, boost::asio::buffer(batch));
        expected += BATCH;
        // Leaving the loop early is allowed here only because SkipWithError was called first.
        if (!delivered.waitFor(expected)) {
            state.SkipWithError("messages were not delivered");
            break;
        }
    }
    // Every thread's allocations: the writer's, the readers' and the delivering slots'.
    state.counters["allocs/msg"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                   static_cast<double>(std::max<long>(expected, 1));
}

void BM_ReceiveHandlerAsio(benchmark::State& state) {
    const auto batch = batchOf(static_cast<std::size_t>(state.range(0)));
    Pair pair;
    DeliveryCounter delivered;
    varnello::messaging::ReceiveHandlerAsio handler(pair.near, true);
    // Connected before start(), so the first message already finds its slot. The slot refers to
    // delivered, which is declared before the handler and therefore outlives it.
    handler.connect([&](std::string, std::vector<unsigned char>) { delivered.add(); });
    handler.start();
    sendBatches(state, pair.far, batch, delivered);
    handler.stop();
    // Counts whole frames, length prefixes and topic included, so the rate is bytes on the wire
    // and not payload alone.
    state.SetBytesProcessed(state.iterations() * static_cast<long>(batch.size()));
}

void BM_PlainBlockingReadLoop(benchmark::State& state) {
    const auto batch = batchOf(static_cast<std::size_t>(state.range(0)));
    Pair pair;
    DeliveryCounter delivered;
    // Takes each message as two length-prefixed parts, topic and then payload, and counts it once
    // both were read. The block is reused, so its capacity stops growing after the largest part.
    std::thread reader([&] {
        boost::system::error_code error;
        std::vector<unsigned char> block;
        while (!error) {
            for (int part = 0; part < 2 && !error; ++part) {
                unsigned char header[4];
                boost::asio::read(*pair.near, boost::asio::buffer(header), error);
                // The length is big-endian: bytes 0, 1, 0, 0 give 65536. The first byte is widened
                // before its shift because 24 places could overflow an int.
                block.resize((std::size_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3]);
                if (!error) {
                    boost::asio::read(*pair.near, boost::asio::buffer(block), error);
                }
            }
            if (!error) {
                delivered.add();
            }
        }
    });
    sendBatches(state, pair.far, batch, delivered);
    // The reader is blocked waiting for the next header. Shutting down the far end gives it an
    // end-of-file error, which ends its loop; without this the join would never return.
    pair.far.shutdown(tcp::socket::shutdown_both);
    reader.join();
    state.SetBytesProcessed(state.iterations() * static_cast<long>(batch.size()));
}

}  // namespace

// Wall time is used because reading and delivery happen on other threads while the benchmark
// thread sleeps, so its own CPU time would miss them.
BENCHMARK(BM_PlainBlockingReadLoop)->Arg(64)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_ReceiveHandlerAsio)->Arg(64)->Arg(1024)->Arg(65536)->UseRealTime();
