// The network action's cost to its caller beside a bare task launch, and its request rate to a
// loopback server beside synchronous Beast GETs to the same server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <HeapCounter.h>
#include <logging_manager/LoggingManager.h>
#include <pellin/rules_events/NetworkAction.h>
#include <thread_pool/TaskGroupTBB.h>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using varnello::pellin::modules::NetworkAction;

// A server on 127.0.0.1 answering every request with 200 on its own thread, one connection at a
// time, closing each after its answer.
class LoopbackServer {
public:
    LoopbackServer() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        running_ = false;
        boost::system::error_code ignored;
        asio::ip::tcp::socket wake(io_);
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    unsigned short port() const { return port_; }

private:
    void serve() {
        while (running_) {
            asio::ip::tcp::socket socket(io_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || !running_) {
                continue;
            }
            boost::beast::flat_buffer buffer;
            http::request<http::empty_body> request;
            http::read(socket, buffer, request, error);
            if (error) {
                continue;
            }
            http::response<http::string_body> response(http::status::ok, 11);
            response.body() = "ok";
            response.keep_alive(false);
            response.prepare_payload();
            http::write(socket, response, error);
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

void quiet() {
    static const bool done = [] {
        LoggingManager::getInstance().addLogger("NetworkAction", LogLevel::error);
        return true;
    }();
    (void)done;
}

// Heap allocations of the process per iteration since `before` (the drainers' included).
double allocationsPer(const benchmark::State& state, std::size_t before) {
    return static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations());
}

// The caller's part: the URL checked, the id put in, the request queued (and, when no drainer
// is there, one started). The method is refused in the drainer, which then does no network work.
// The URL is a text the caller already holds, as a rule holds its URLs.
void BM_NetworkActionLaunch(benchmark::State& state) {
    quiet();
    NetworkAction action;
    const std::string url = "http://127.0.0.1:9/hit?id=$TRACK_ID";
    const NetworkAction::ResultCallback callback = [](bool, unsigned int, const std::string&) {};
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        action.sendTrackRequest(url, 42, callback, http::verb::post, 2000);
    }
    state.counters["allocs/launch"] = allocationsPer(state, before);
    state.counters["kept"] = static_cast<double>(action.pendingRequestCount());
}
BENCHMARK(BM_NetworkActionLaunch)->Unit(benchmark::kMicrosecond);

// A bare task launch returning its future. With argument 0 the group is waited for only after the
// timed loop: on one core TBB has no worker for it, so its tasks never run while timed and the
// line only queues. With argument N > 0 the group is waited for after every N launches, inside
// the timing, so that the tasks also run and go as the network action's requests do (its drainers
// share the core).
void BM_ReferenceTaskGroupRun(benchmark::State& state) {
    varnello::TaskGroupTBB group;
    const auto waitEvery = static_cast<std::size_t>(state.range(0));
    std::size_t launched = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(group.run([] { return true; }));
        if (waitEvery != 0 && ++launched % waitEvery == 0) {
            group.wait();
        }
    }
    state.counters["allocs/launch"] = allocationsPer(state, before);
    group.wait();
}
BENCHMARK(BM_ReferenceTaskGroupRun)->ArgName("waitEvery")->Arg(0)->Arg(1024)->Unit(benchmark::kMicrosecond);

constexpr int BATCH = 64;

// Requests per second through the network action: a batch of GETs and all their callbacks.
void BM_NetworkActionRequests(benchmark::State& state) {
    quiet();
    LoopbackServer server;
    NetworkAction action;
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    int failed = 0;
    const NetworkAction::ResultCallback callback = [&](bool success, unsigned int, const std::string&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++answered;
        failed += success ? 0 : 1;
        done.notify_all();
    };
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            answered = 0;
        }
        for (int i = 0; i < BATCH; ++i) {
            action.sendTrackRequest(server.origin() + "/hit?id=$TRACK_ID", i, callback, http::verb::get, 2000);
        }
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(30), [&] { return answered == BATCH; });
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_NetworkActionRequests)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same GETs one after the other, each on a new connection, with Beast's synchronous calls.
void BM_ReferenceSyncBeastGets(benchmark::State& state) {
    LoopbackServer server;
    asio::io_context io;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
    for (auto _ : state) {
        for (int i = 0; i < BATCH; ++i) {
            boost::beast::tcp_stream stream(io);
            stream.connect(endpoint);
            http::request<http::empty_body> request(http::verb::get, "/hit?id=" + std::to_string(i), 11);
            request.set(http::field::host, "127.0.0.1");
            http::write(stream, request);
            boost::beast::flat_buffer buffer;
            http::response<http::string_body> response;
            http::read(stream, buffer, response);
            benchmark::DoNotOptimize(response.result_int());
            boost::system::error_code ignored;
            stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_ReferenceSyncBeastGets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
