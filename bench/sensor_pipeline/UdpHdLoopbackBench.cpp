// The UDP HD client on loopback against a plain recv loop (and a recvmmsg loop) on the same port,
// all fed by one sender pacing MSOP packets at a given rate (1,500 packets/s is one 32 x 1800
// sensor at 10 Hz). Reported per rate: the share of packets delivered (what is missing was dropped,
// by the kernel or the client's reorder window after a kernel drop), p50 and p99 latency from the
// send to the delivery (on loopback the send is the receipt, give or take a few microseconds), and
// the receiving side's CPU per delivered packet. The sender is a child process on a core of its own
// (the last of the allowed ones; the receivers keep the others), so the benchmark process's CPU
// clock counts the receiving side alone. The machine is shared: run with repetitions and
// --benchmark_enable_random_interleaving, and compare medians. The client holds a reorder window of packets before it
// delivers them, so its latency includes the window's time at the rate.
// Binds the fixed ports 2368 and 2369: holds their machine-wide locks, so that it waits for the
// client tests of any checkout on the machine (and they for it).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include <logging_manager/LoggingManager.h>
#include <udp_hd/IO_Context.h>
#include <udp_hd/UdpHDLidarClient.h>

#include <HeapCounter.h>

#include "UdpHdPackets.h"
#include "testing/PortLock.h"

namespace {

using namespace varnello::client;
using Clock = std::chrono::steady_clock;

// For the program's life; a lock that another program holds past the wait ends this one at start.
const varnello::test_support::PortLocks UDP_HD_PORT_LOCKS({2368, 2369});

constexpr std::size_t STAMP_OFFSET = 4;  // the first channels of block 0 carry the send time

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t processCpuNs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// The sender: a child process, made once before any other thread, on the last allowed core (the
/// benchmark keeps the others). It sends on request, each MSOP packet stamped with its send time and
/// a DIFOP packet first, so that the client admits the sensor; between requests it waits on a pipe
/// and costs nothing. No allocation after the fork: the packets are made before it.
class SenderProcess {
public:
    static SenderProcess& instance() {
        static SenderProcess sender;
        return sender;
    }

    /// Sends count packets at rate and returns once they are sent.
    void send(std::size_t count, double rate) {
        const Request request{count, rate};
        char done = 0;
        if (::write(requests_[1], &request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
            ::read(replies_[0], &done, 1) != 1) {
            std::abort();
        }
    }

private:
    struct Request {
        std::size_t count;
        double rate;
    };

    SenderProcess() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int core = -1;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2) {
            for (int i = 0; i < CPU_SETSIZE; ++i) {
                core = CPU_ISSET(i, &allowed) ? i : core;
            }
        }
        device_ = udp_hd_test::difop(udp_hd_test::DifopFields{});
        udp_hd_test::MsopFields fields;
        fields.blockAzimuth = udp_hd_test::rising(100, 20);
        packet_ = udp_hd_test::msop(fields);
        if (::pipe(requests_) != 0 || ::pipe(replies_) != 0) {
            std::abort();
        }
        if (::fork() == 0) {
            ::close(requests_[1]);  // the parent's end: its exit ends the child's reads
            ::close(replies_[0]);
            if (core >= 0) {
                cpu_set_t own;
                CPU_ZERO(&own);
                CPU_SET(core, &own);
                ::sched_setaffinity(0, sizeof own, &own);
            }
            serve();
            ::_exit(0);
        }
        ::close(requests_[0]);
        ::close(replies_[1]);
        if (core >= 0) {
            CPU_CLR(core, &allowed);
            ::sched_setaffinity(0, sizeof allowed, &allowed);
        }
    }

    void serve() {
        const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        Request request{};
        while (::read(requests_[0], &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
            sendOnce(socket, request);
            const char done = 1;
            if (::write(replies_[1], &done, 1) != 1) {
                return;
            }
        }
    }

    void sendOnce(int socket, const Request& request) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(2369);
        const auto* to = reinterpret_cast<const sockaddr*>(&target);
        ::sendto(socket, device_.data(), device_.size(), 0, to, sizeof target);
        ::usleep(50'000);
        target.sin_port = htons(2368);
        const std::int64_t start = nowNs();
        const double gap = 1e9 / request.rate;
        for (std::size_t i = 0; i < request.count; ++i) {
            const std::int64_t due = start + static_cast<std::int64_t>(gap * static_cast<double>(i));
            while (nowNs() < due) {
            }
            const auto subsecond = static_cast<std::int32_t>(i * 1000);  // rising packet times
            std::memcpy(packet_.data() + 1206, &subsecond, sizeof subsecond);
            const std::int64_t sent = nowNs();
            std::memcpy(packet_.data() + STAMP_OFFSET, &sent, sizeof sent);
            ::sendto(socket, packet_.data(), packet_.size(), 0, to, sizeof target);
        }
    }

    int requests_[2] = {-1, -1};
    int replies_[2] = {-1, -1};
    std::vector<std::uint8_t> device_;
    std::vector<std::uint8_t> packet_;
};

// Made while the process has one thread: before main.
SenderProcess& sender = SenderProcess::instance();

void sendPackets(std::size_t count, double rate) { sender.send(count, rate); }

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

void report(benchmark::State& state, Received& received, std::size_t sent, std::int64_t receiverCpu,
            std::size_t allocations) {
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
    state.counters["allocs/packet"] = n ? static_cast<double>(allocations) / static_cast<double>(n) : 0.0;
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
        const std::int64_t before = processCpuNs();
        const std::size_t allocationsBefore = varnello::bench::heapAllocations();
        sendPackets(count, rate);
        waitForQuiet(received, count - IO_Context_MSOP::WINDOW);
        const std::int64_t receiverCpu = processCpuNs() - before;
        const std::size_t allocations = varnello::bench::heapAllocations() - allocationsBefore;
        client.stop();
        runner.join();
        report(state, received, count, receiverCpu, allocations);
    }
}

/// A reference receiver: a thread that receives into reused buffers until the sender has been
/// quiet for 200 ms and records each packet. Receive(socket, received) takes what one call brings
/// and returns false once the socket timed out.
template <typename Receive>
void referenceLoop(benchmark::State& state, Receive receive) {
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
            while (received.count.load() < count && receive(socket.native_handle(), received)) {
            }
        });
        const std::int64_t before = processCpuNs();
        const std::size_t allocationsBefore = varnello::bench::heapAllocations();
        sendPackets(count, rate);
        receiver.join();
        const std::int64_t receiverCpu = processCpuNs() - before;
        report(state, received, count, receiverCpu, varnello::bench::heapAllocations() - allocationsBefore);
    }
}

/// False when the call failed for the time-out (the sender is done).
bool keepsReceiving() { return errno != EAGAIN && errno != EWOULDBLOCK; }

void BM_PlainRecvLoop(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(1500);
    referenceLoop(state, [&buffer](int socket, Received& received) {
        if (::recv(socket, buffer.data(), buffer.size(), 0) < 0) {
            return keepsReceiving();
        }
        received.record(buffer.data());
        return true;
    });
}

void BM_RecvmmsgLoop(benchmark::State& state) {
    constexpr std::size_t BATCH = IO_Context::RECEIVE_BATCH;
    std::vector<std::uint8_t> buffers(BATCH * 1500);
    std::array<iovec, BATCH> slots{};
    std::array<mmsghdr, BATCH> messages{};
    for (std::size_t i = 0; i < BATCH; ++i) {
        slots[i] = iovec{buffers.data() + i * 1500, 1500};
        messages[i].msg_hdr.msg_iov = &slots[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    referenceLoop(state, [&](int socket, Received& received) {
        const int got = ::recvmmsg(socket, messages.data(), BATCH, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            return keepsReceiving();
        }
        for (int i = 0; i < got; ++i) {
            received.record(buffers.data() + static_cast<std::size_t>(i) * 1500);
        }
        return true;
    });
}

}  // namespace

BENCHMARK(BM_LoopbackClient)->Arg(1500)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRecvLoop)->Arg(1500)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecvmmsgLoop)->Arg(1500)->Arg(20000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
