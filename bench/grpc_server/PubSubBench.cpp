// PubSub delivery: server messages published through the server (background queue, topic slots,
// PubSub calls) to 1, 10 and 50 loopback C++ subscribers, each on a channel of its own, beside a
// plain asynchronous streaming server after gRPC's examples (one completion-queue thread; an
// alarm hands it each message, which it writes to every subscribed stream) with the server's
// channel settings. Each round publishes one message and waits until every subscriber has read
// it, so no queue ever holds two; the rounds per second are the messages per second each client
// gets, and every receipt's time since its publication gives the p99 latency. Targets: at least
// 0.7x the plain server's rate, a p99 at most 2x its p99; allocations per delivered message
// (both ends are in this process).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>

#include <HeapCounter.h>
#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <varnello/pellin/protobuf/pellin_service.grpc.pb.h>
#include <varnello/pellin/protobuf/server_message.pb.h>

#include "BenchServers.h"

namespace {

namespace pb = varnello::pellin::protobuf;
using namespace varnello::pellin::grpc_server;
using Clock = std::chrono::steady_clock;

/// The subscribers: each reads its stream on a thread of its own and counts its receipts; a
/// round ends once every subscriber has read as many messages as were published.
class Subscribers {
public:
    Subscribers(int port, int count) {
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<Client>();
            grpc::ChannelArguments arguments;
            arguments.SetInt("grpc.use_local_subchannel_pool", 1);  // a connection per subscriber
            client->stub = pb::PellinService::NewStub(grpc::CreateCustomChannel(
                "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments));
            client->context.AddMetadata("client_id", "subscriber" + std::to_string(i));
            clients_.push_back(std::move(client));
        }
        for (auto& client : clients_) {
            client->thread = std::thread([this, c = client.get()] { read(*c); });
        }
    }
    ~Subscribers() {
        for (auto& client : clients_) {
            client->context.TryCancel();
        }
        for (auto& client : clients_) {
            client->thread.join();
        }
    }

    /// Publishes with `publish` until every subscriber has read one message (its subscription is
    /// taken), at most 10 s; false when one never did.
    bool warmUp(const std::function<void()>& publish) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            publish();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (minimum() > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last warm-ups arrive
                for (auto& client : clients_) {
                    client->base = client->received.load();
                }
                return true;
            }
        }
        return false;
    }
    /// One round: `publish` once, then wait until each subscriber has read it (bounded: false
    /// after 10 s).
    bool round(const std::function<void()>& publish) {
        ++rounds_;
        published_.store(Clock::now().time_since_epoch().count());
        recording_ = true;
        publish();
        std::unique_lock<std::mutex> lock(mutex_);
        return condition_.wait_for(lock, std::chrono::seconds(10), [this] { return minimum() >= rounds_; });
    }
    /// The receipts' latencies in microseconds, all subscribers together.
    std::vector<double> latencies() const {
        std::vector<double> all;
        for (const auto& client : clients_) {
            all.insert(all.end(), client->latencies.begin(), client->latencies.end());
        }
        return all;
    }

private:
    struct Client {
        std::unique_ptr<pb::PellinService::Stub> stub;
        grpc::ClientContext context;
        std::atomic<long> received{0};
        long base = 0;  // the warm-up's messages
        std::vector<double> latencies;
        std::thread thread;
    };

    void read(Client& client) {
        auto stream = client.stub->PubSub(&client.context);
        pb::PubSubRequest request;
        request.set_topic(pb::SERVER_MESSAGE);
        stream->Write(request);
        pb::PubSubResponse response;
        // A request after each message, as a subscriber does: the call reads one after a second
        // message in a row.
        while (stream->Read(&response) && stream->Write(request)) {
            if (recording_) {
                const auto now = Clock::now().time_since_epoch().count();
                client.latencies.push_back(static_cast<double>(now - published_.load()) / 1000.0);
            }
            client.received.fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex_);
            condition_.notify_all();
        }
        stream->Finish();
    }
    long minimum() const {
        long least = -1;
        for (const auto& client : clients_) {
            const long received = client->received.load() - client->base;
            least = least < 0 ? received : std::min(least, received);
        }
        return least;
    }

    std::vector<std::unique_ptr<Client>> clients_;
    std::atomic<std::int64_t> published_{0};
    std::atomic<bool> recording_{false};
    long rounds_ = 0;
    std::mutex mutex_;
    std::condition_variable condition_;
};

/// The reference: one completion-queue thread serves every PubSub stream; `publish` hands it the
/// message with an alarm, and it writes the message to each subscribed stream (after the write in
/// flight, if any, has completed).
class PlainPubSubServer {
public:
    PlainPubSubServer() {
        plain_ = varnello::bench::startPlainServer(service_);
        accept();
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainPubSubServer() {
        plain_.server->Shutdown(std::chrono::system_clock::now());
        plain_.queue->Shutdown();
        thread_.join();
    }
    int port() const { return plain_.port; }
    /// Any thread. A message published while the alarm's event waits in the queue goes out with
    /// that event (the streams get the latest message).
    void publish(const pb::ServerMessage& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        *current_.mutable_server_message() = message;
        current_.set_topic(pb::SERVER_MESSAGE);
        // Set again only once the loop has taken the alarm's event: gRPC queues an alarm's
        // completion in the alarm itself, so an alarm set while its event is still queued enters
        // the queue twice, which corrupts it (the warm-up publishes every 20 ms, and with 50
        // subscribers the loop can be that far behind). A deadline already past fires at once;
        // "now" waits for gRPC's next timer tick (about 1 ms).
        if (!alarmSet_) {
            alarmSet_ = true;
            alarm_.Set(plain_.queue.get(), gpr_inf_past(GPR_CLOCK_MONOTONIC), &alarmTag_);
        }
    }

private:
    enum Kind { ACCEPTED, SUBSCRIBED, WRITTEN, ALARM };
    struct Stream;
    struct Tag {
        Stream* stream;
        Kind kind;
    };
    struct Stream {
        grpc::ServerContext context;
        grpc::ServerAsyncReaderWriter<pb::PubSubResponse, pb::PubSubRequest> responder{&context};
        pb::PubSubRequest request;
        Tag accepted{this, ACCEPTED};
        Tag subscribed{this, SUBSCRIBED};
        Tag written{this, WRITTEN};
        bool ready = false;
        bool writing = false;  // a write is in flight: the next message waits for its completion
        bool pending = false;
    };

    void write(Stream& stream) {
        if (stream.writing) {
            stream.pending = true;
            return;
        }
        stream.writing = true;
        stream.pending = false;
        stream.responder.Write(current_, &stream.written);
    }

    void accept() {
        streams_.push_back(std::make_unique<Stream>());
        Stream& next = *streams_.back();
        service_.RequestPubSub(&next.context, &next.responder, plain_.queue.get(), plain_.queue.get(), &next.accepted);
    }
    void serve() {
        void* tag = nullptr;
        bool ok = false;
        while (plain_.queue->Next(&tag, &ok)) {
            const Tag& event = *static_cast<Tag*>(tag);
            if (!ok) {
                if (event.stream != nullptr) {
                    event.stream->ready = false;
                } else {
                    std::lock_guard<std::mutex> lock(mutex_);
                    alarmSet_ = false;  // cancelled
                }
                continue;
            }
            if (event.kind == ACCEPTED) {
                event.stream->responder.Read(&event.stream->request, &event.stream->subscribed);
                accept();
            } else if (event.kind == SUBSCRIBED) {
                event.stream->ready = true;
            } else if (event.kind == WRITTEN) {
                std::lock_guard<std::mutex> lock(mutex_);
                event.stream->writing = false;
                if (event.stream->pending) {
                    write(*event.stream);
                }
            } else if (event.kind == ALARM) {
                std::lock_guard<std::mutex> lock(mutex_);
                alarmSet_ = false;
                for (const auto& stream : streams_) {
                    if (stream->ready) {
                        write(*stream);
                    }
                }
            }
        }
    }

    pb::PellinService::AsyncService service_;
    varnello::bench::PlainServer plain_;
    std::vector<std::unique_ptr<Stream>> streams_;  // loop thread only
    std::mutex mutex_;
    pb::PubSubResponse current_;  // guarded by mutex_, as alarmSet_
    bool alarmSet_ = false;       // set, its event not yet taken by the loop
    grpc::Alarm alarm_;
    Tag alarmTag_{nullptr, ALARM};
    std::thread thread_;
};

void measure(benchmark::State& state, int port, const std::function<void()>& publish) {
    Subscribers subscribers(port, static_cast<int>(state.range(0)));
    if (!subscribers.warmUp(publish)) {
        state.SkipWithError("a subscriber never got a message");
        return;
    }
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        if (!subscribers.round(publish)) {
            state.SkipWithError("a round was not delivered");
            return;
        }
    }
    const double deliveries = static_cast<double>(state.iterations() * state.range(0));
    state.counters["allocs_per_delivery"] =
        static_cast<double>(varnello::bench::heapAllocations() - before) / deliveries;
    std::vector<double> latencies = subscribers.latencies();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["p99_us"] =
            latencies[static_cast<std::size_t>(0.99 * static_cast<double>(latencies.size() - 1))];
    }
    state.counters["msgs_per_s_per_client"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ReferencePlainPubSub(benchmark::State& state) {
    PlainPubSubServer server;
    const pb::ServerMessage message = varnello::bench::sampleServerMessage();
    measure(state, server.port(), [&] { server.publish(message); });
}

void BM_PubSubCall(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    auto& contract = varnello::messaging::CyberSecurityContract::instance();
    contract.updateSecureMode(0);
    // The client registry writes the user-activity log, which the start-up sets up.
    if (!contract.isLoggerSetup()) {
        contract.setUserActivityLogger([]() -> Logger& { return LoggingManager::getInstance().getLogger("Security"); });
    }
    GrpcAsyncServer server(nullptr, true, "127.0.0.1", 0, ServerParts());
    if (!server.run()) {
        state.SkipWithError("server did not start");
        return;
    }
    const pb::ServerMessage message = varnello::bench::sampleServerMessage();
    measure(state, server.listeningPort(), [&] { server.publishServerMessage(message, ""); });
    server.shutdown();
}

}  // namespace

BENCHMARK(BM_ReferencePlainPubSub)->Arg(1)->Arg(10)->Arg(50)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PubSubCall)->Arg(1)->Arg(10)->Arg(50)->UseRealTime()->MinTime(1.0);
