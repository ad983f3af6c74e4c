// The UDP HD client on loopback against a plain recv loop on the same port, both fed by one sender
// thread pacing MSOP packets at a given rate (1,500 packets/s is one 32 x 1800 sensor at 10 Hz).
// Reported per rate: the share of packets delivered (what is missing was dropped, by the kernel
// or the client's queue), p50 and p99 latency from the send to the delivery (on loopback the
// send is the receipt, give or take a few microseconds), and the receiving side's CPU per packet
// (the process's CPU less the sender thread's). The client holds a reorder window of packets
// before it delivers them, so its latency includes the window's time at the rate.
// Binds the fixed ports 2368 and 2369: not to be run beside the client tests.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include <logging_manager/LoggingManager.h>
#include <udp_hd/IO_Context.h>
#include <udp_hd/UdpHDLidarClient.h>

#include "UdpHdPackets.h"

namespace {

using namespace varnello::client;
using Clock = std::chrono::steady_clock;

constexpr std::size_t STAMP_OFFSET = 4;  // the first channels of block 0 carry the send time

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t cpuNs(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// Sends count MSOP packets at rate from its own socket, each stamped with its send time; a DIFOP
/// packet first, so that the client admits the sensor. Returns the sender thread's CPU.
std::int64_t sendPackets(std::size_t count, double rate) {
    boost::asio::io_context io;
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::endpoint(loopback, 0));
    const std::int64_t cpuBefore = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    boost::system::error_code ignored;
    const std::vector<std::uint8_t> device = udp_hd_test::difop(udp_hd_test::DifopFields{});
    socket.send_to(boost::asio::buffer(device), boost::asio::ip::udp::endpoint(loopback, 2369), 0, ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    udp_hd_test::MsopFields fields;
    fields.blockAzimuth = udp_hd_test::rising(100, 20);
    std::vector<std::uint8_t> packet = udp_hd_test::msop(fields);
    const boost::asio::ip::udp::endpoint target(loopback, 2368);
    const std::int64_t start = nowNs();
    const double gap = 1e9 / rate;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t due = start + static_cast<std::int64_t>(gap * static_cast<double>(i));
        while (nowNs() < due) {
        }
        const auto subsecond = static_cast<std::int32_t>(i * 1000);  // rising packet times
        std::memcpy(packet.data() + 1206, &subsecond, sizeof subsecond);
        const std::int64_t sent = nowNs();
        std::memcpy(packet.data() + STAMP_OFFSET, &sent, sizeof sent);
        socket.send_to(boost::asio::buffer(packet), target, 0, ignored);
    }
    return cpuNs(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
}

struct Received {
    std::vector<std::int64_t> latencies;
    std::atomic<std::size_t> count{0};
    explicit Received(std::size_t n) : latencies(n) {}
    void record(const std::uint8_t* packet) {
        std::int64_t sent = 0;
        std::memcpy(&sent, packet + STAMP_OFFSET, sizeof sent);
        const std::size_t at = count.fetch_add(1);
        if (at < latencies.size()) {
            latencies[at] = nowNs() - sent;
        }
    }
};

void report(benchmark::State& state, Received& received, std::size_t sent, std::int64_t receiverCpu) {
    const std::size_t n = std::min(received.count.load(), received.latencies.size());
    std::vector<std::int64_t> sorted(received.latencies.begin(), received.latencies.begin() + static_cast<long>(n));
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) {
        return sorted.empty() ? 0.0
                              : static_cast<double>(sorted[static_cast<std::size_t>(p * (sorted.size() - 1))]) / 1000.0;
    };
    state.counters["delivered %"] = 100.0 * static_cast<double>(n) / static_cast<double>(sent);
    state.counters["p50 us"] = percentile(0.5);
    state.counters["p99 us"] = percentile(0.99);
    state.counters["cpu ns/packet"] = n ? static_cast<double>(receiverCpu) / static_cast<double>(n) : 0.0;
}

void waitForQuiet(const Received& received, std::size_t expected) {
    std::size_t last = received.count.load();
    for (int quiet = 0; quiet < 5 && received.count.load() < expected;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = received.count.load();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
}

void BM_LoopbackClient(benchmark::State& state) {
    LoggingManager::getInstance();
    const double rate = static_cast<double>(state.range(0));
    const std::size_t count = static_cast<std::size_t>(std::min(rate, 100000.0));
    for (auto _ : state) {
        IO_Sensor_Client_Params params;
        params.host = "127.0.0.1";
        params.name = "bench";
        params.port = 2368;
        params.queueLimit = 100000;
        params.connectTimeout = 10000;
        UdpHDLidarClient client(params);
        Received received(count);
        std::atomic<bool> ready{false};
        client.sessionStartHook = [&ready](boost::asio::io_context&) {
            ready = true;
            return true;
        };
        const varnello::ytl::Connection connection =
            client.connect([&received](const Packet& packet) { received.record(packet->data()); });
        std::thread runner([&client] {
            try {
                client.run();
            } catch (const std::exception&) {
            }
        });
        while (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::int64_t before = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        std::int64_t senderCpu = 0;
        std::thread sender([&] { senderCpu = sendPackets(count, rate); });
        sender.join();
        waitForQuiet(received, count - IO_Context_MSOP::WINDOW);
        const std::int64_t receiverCpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - before - senderCpu;
        client.stop();
        runner.join();
        report(state, received, count, receiverCpu);
    }
}

void BM_PlainRecvLoop(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const std::size_t count = static_cast<std::size_t>(std::min(rate, 100000.0));
    for (auto _ : state) {
        boost::asio::io_context io;
        boost::asio::ip::udp::socket socket(
            io, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 2368));
        timeval timeout{0, 200'000};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        Received received(count);
        std::thread receiver([&] {
            std::vector<std::uint8_t> buffer(1500);
            while (received.count.load() < count) {
                const ssize_t got = ::recv(socket.native_handle(), buffer.data(), buffer.size(), 0);
                if (got < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        break;  // quiet: the sender is done
                    }
                    continue;
                }
                received.record(buffer.data());
            }
        });
        const std::int64_t before = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
        std::int64_t senderCpu = 0;
        std::thread sender([&] { senderCpu = sendPackets(count, rate); });
        sender.join();
        receiver.join();
        const std::int64_t receiverCpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - before - senderCpu;
        report(state, received, count, receiverCpu);
    }
}

}  // namespace

BENCHMARK(BM_LoopbackClient)->Arg(1500)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecvLoop)->Arg(1500)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
