/*
 * Measures how fast framed data gets through a loopback connection to a receiving client. A
 * listener hands out a port, a client connects to it, and the writer sends prepared batches into
 * the accepted ends, then waits on a DeliveryCounter that the reading side advances from its own
 * thread. The counter is the only link between the two sides and is compared with a running total,
 * so it must count from zero for each writer call and outlive the reader that refers to it.
 */
#pragma once

// What the plain and TLS client benchmarks share: the frame batches, a loopback listener, the
// batch writer that sleeps until every frame was delivered, and the argument table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <varnello_client/PacketHeader.h>

#include <HeapCounter.h>

#include "DeliveryCounter.h"

namespace client_bench {

using tcp = boost::asio::ip::tcp;
// Used both to build a batch and to work out the expected deliveries, so the two cannot drift
// apart.
constexpr int kFramesPerBatch = 8;

/// kFramesPerBatch frames of frameSize bytes each, header included.
inline std::vector<std::uint8_t> frameBatch(std::size_t frameSize) {
    using varnello::client::PacketHeader;
    const PacketHeader header = PacketHeader::make(static_cast<std::uint32_t>(frameSize), 0);
    std::vector<std::uint8_t> frame(header.bytes.begin(), header.bytes.end());
    // Pads the header to the full frame; frameSize must be at least the header's size, or this
    // would cut the header. With 1024 the batch is 8192 bytes.
    frame.resize(frameSize, 0x5A);
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < kFramesPerBatch; ++i) {
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    return batch;
}

// Port 0 lets the system choose a free port, which port() then reports. The acceptor listens once
// constructed, so a client may connect before accept is called.
struct Listener {
    boost::asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::string port() const { return std::to_string(acceptor.local_endpoint().port()); }
};

/// Writes a batch to every far end per iteration and sleeps until all its frames were delivered;
/// sets the frame rate, bytes and allocations per frame. Stream: anything boost::asio::write takes.
template <typename Streams>
void writeBatches(benchmark::State& state, Streams& far, const std::vector<std::uint8_t>& batch,
                  DeliveryCounter& delivered) {
    long expected = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        for (auto& stream : far) {
            boost::asio::write(stream, boost::asio::buffer(batch));
        }
        // The total grows over the iterations: with 8 connections each one adds 64 frames.
        expected += kFramesPerBatch * static_cast<long>(far.size());
        // After SkipWithError the loop has to be left by hand.
        if (!delivered.waitFor(expected)) {
            state.SkipWithError("frames were not delivered");
            break;
        }
    }
    // The lower bound of 1 avoids a division by zero when no frame was sent.
    state.counters["allocs/frame"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                     static_cast<double>(std::max<long>(expected, 1));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(expected), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(expected * static_cast<long>(batch.size() / kFramesPerBatch));
}

/// The reference: per connection one io_context thread reading header and body with async_read
/// into one reused buffer. Stream: tcp::socket, or an ssl::stream over one (TLS handshake first).
template <typename Stream>
struct BareReader {
    // Any stream type other than the plain socket is treated as TLS.
    static constexpr bool kSecure = !std::is_same_v<Stream, tcp::socket>;

    // Context is empty for a plain socket and carries the TLS context for an ssl::stream.
    // Connecting and the handshake block here, so the far end must perform its side of the
    // handshake meanwhile, on another thread.
    template <typename... Context>
    BareReader(const std::string& port, DeliveryCounter& counter, Context&... context)
        : stream(io, context...), delivered(counter) {
        lowest().connect(
            tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
        if constexpr (kSecure) {
            stream.handshake(boost::asio::ssl::stream_base::client);
        }
        // Queued before the thread starts, since io.run() would return at once if it had no work.
        readHeader();
        thread = std::thread([this] { io.run(); });
    }
    ~BareReader() {
        // Closing on the io thread keeps the socket from being used by two threads at once. The
        // pending read then fails, no further one is queued, run() returns and the join completes.
        boost::asio::post(io, [this] { lowest().close(); });
        thread.join();
    }
    tcp::socket& lowest() {
        if constexpr (kSecure) {
            return stream.next_layer();
        } else {
            return stream;
        }
    }
    // Reads header, then body, counts the frame and starts over. Only one read is ever pending,
    // which is why header and body can be reused; an error ends the chain.
    void readHeader() {
        boost::asio::async_read(stream, boost::asio::buffer(header.bytes),
                                [this](boost::system::error_code error, std::size_t) {
                                    if (error) {
                                        return;
                                    }
                                    // The size in the header includes the header itself. From the
                                    // second frame of equal size on, the resize allocates nothing.
                                    body.resize(header.size() - varnello::client::PacketHeader::kSize);
                                    boost::asio::async_read(stream, boost::asio::buffer(body),
                                                            [this](boost::system::error_code bodyError, std::size_t) {
                                                                if (!bodyError) {
                                                                    delivered.add();
                                                                    readHeader();
                                                                }
                                                            });
                                });
    }
    // Declared before the stream, which is built on it and must be destroyed first.
    boost::asio::io_context io;
    Stream stream;
    DeliveryCounter& delivered;
    varnello::client::PacketHeader header;
    std::vector<std::uint8_t> body;
    std::thread thread;
};

// Registers six runs, with the frame size as range(0) and the number of clients as range(1).
inline void frameSizesAndClients(benchmark::internal::Benchmark* bench) {
    for (const long clients : {1L, 8L}) {
        for (const long size : {1024L, 65536L, 1048576L}) {
            bench->Args({size, clients});
        }
    }
    // Reading happens on other threads, so CPU time is taken for the whole process and rates use
    // wall time.
    bench->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace client_bench
