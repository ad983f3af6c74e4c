// Unary latency through the service frame (a test call on the GetPTZEnabled row) at 1, 8 and 32
// concurrent clients, beside a plain asynchronous server after gRPC's examples (one completion
// queue, one thread, a call object per request) serving the same RPC. A third line runs that plain
// server with five more completion queues, each waited on by an idle thread: gRPC lets one waiting
// thread poll the sockets, so the event of a call usually reaches its queue's thread through a
// wake-up. That line shows what a loop per family waiting in gRPC's poller would cost; the frame's
// unary families wait on event queues of their own instead and get an event through one wake-up
// from the streaming loop, which polls, unless that loop steps it itself (the family idle, the
// RPC's steps known short): at one client nearly every event once the first calls were timed.
// The lines of one client count run one after the other (1, 8, then 32 clients), so a ratio compares
// runs made under the same load. Each benchmark thread is one client with its own channel, in this
// process: its waiting threads take part in gRPC's choice of the polling thread as the servers' do.
// The frame keeps a finished call two seconds before recycling it, so its table fills for two
// seconds after the start: p50, p99 and the allocations count only the calls made after that (the
// server's steady state), for every line alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include <HeapCounter.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/ServerChannelArguments.h>

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;
using Clock = std::chrono::steady_clock;

constexpr int MAX_CLIENTS = 64;
/// From the server's start until its call table is in its steady state (the recycle delay and a
/// margin): calls made before are not counted.
constexpr std::chrono::milliseconds WARM_UP{2500};

/// Answers GetPTZEnabled with result and enable set.
class AnswerCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncResponseWriter<pb::EnableResult>, pb::EnableResult, pb::Empty> {
public:
    AnswerCall(GrpcAsyncServer* server, APIPermission permission) : AsyncGrpcServerRequest(server, permission) {}
    std::string requestName() const override { return "GetPTZEnabledCall"; }
    CallModule module() const override { return CONFIG; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override {
        return std::make_unique<AnswerCall>(parent(), apiPermission());
    }
    void sendServiceRequest() override {
        service().RequestGetPTZEnabled(&context(), &request(), &responder(), cq(), cq(), tagPointer());
    }
    void sendServiceResponse() override {
        response().set_result(true);
        response().set_enable(true);
    }
};

/// The examples' shape: a call object that requests, answers and deletes itself; with
/// `idleQueues` more completion queues, each waited on by a thread of its own that gets no calls.
class PlainServer {
public:
    explicit PlainServer(int idleQueues) {
        grpc::ServerBuilder builder;
        // The frame's channel settings (keep-alive, pings, sizes), so that both servers leave gRPC
        // the same work.
        setServerChannelArguments(builder, ServerParts().maxReceiveMessageSize);
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        builder.RegisterService(&service_);
        queue_ = builder.AddCompletionQueue();
        for (int i = 0; i < idleQueues; ++i) {
            idleQueues_.push_back(builder.AddCompletionQueue());
        }
        server_ = builder.BuildAndStart();
        for (const auto& idle : idleQueues_) {
            idleThreads_.emplace_back([queue = idle.get()] {
                void* tag = nullptr;
                bool ok = false;
                while (queue->Next(&tag, &ok)) {
                }
            });
        }
        new CallData(&service_, queue_.get());
        thread_ = std::thread([this] {
            void* tag = nullptr;
            bool ok = false;
            while (queue_->Next(&tag, &ok)) {
                static_cast<CallData*>(tag)->proceed(ok);
            }
        });
    }
    ~PlainServer() {
        server_->Shutdown(std::chrono::system_clock::now());
        queue_->Shutdown();
        thread_.join();
        for (const auto& idle : idleQueues_) {
            idle->Shutdown();
        }
        for (std::thread& idle : idleThreads_) {
            idle.join();
        }
    }
    int port() const { return port_; }

private:
    class CallData {
    public:
        CallData(PellinAsyncService* service, grpc::ServerCompletionQueue* queue)
            : service_(service), queue_(queue), responder_(&context_) {
            service_->RequestGetPTZEnabled(&context_, &request_, &responder_, queue_, queue_, this);
        }
        void proceed(bool ok) {
            if (finished_ || !ok) {
                if (!finished_) {
                    // the request was given up at shutdown
                }
                delete this;
                return;
            }
            new CallData(service_, queue_);
            response_.set_result(true);
            response_.set_enable(true);
            finished_ = true;
            responder_.Finish(response_, grpc::Status::OK, this);
        }

    private:
        PellinAsyncService* service_;
        grpc::ServerCompletionQueue* queue_;
        grpc::ServerContext context_;
        pb::Empty request_;
        pb::EnableResult response_;
        grpc::ServerAsyncResponseWriter<pb::EnableResult> responder_;
        bool finished_ = false;
    };

    PellinAsyncService service_;
    std::unique_ptr<grpc::ServerCompletionQueue> queue_;
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> idleQueues_;
    std::vector<std::thread> idleThreads_;
};

std::unique_ptr<GrpcAsyncServer> frameServer;
std::unique_ptr<PlainServer> plainServer;
std::array<std::vector<double>, MAX_CLIENTS> latencies;  // steady-state calls only
Clock::time_point steadyFrom;
std::atomic<bool> steadyReached{false};
std::size_t allocationsAtSteady = 0;

int startFrame() {
    varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0);
    ServerParts parts;
    replaceCallFactory(parts.calls, "GetPTZEnabled",
                       [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
                           return std::make_unique<AnswerCall>(&server, row.permission);
                       });
    frameServer = std::make_unique<GrpcAsyncServer>(nullptr, true, "127.0.0.1", 0, std::move(parts));
    frameServer->run();
    return frameServer->listeningPort();
}

double percentile(std::vector<double>& all, double fraction) {
    if (all.empty()) {
        return 0.0;
    }
    const std::size_t index = std::min(all.size() - 1, static_cast<std::size_t>(fraction * all.size()));
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(index), all.end());
    return all[index];
}

/// Which server a line measures: the frame, or the plain server with that many idle queues.
constexpr int FRAME = -1;

template <int Server>
void BM_UnaryLatency(benchmark::State& state) {
    static int port = 0;
    if (state.thread_index() == 0) {
        port =
            Server == FRAME ? startFrame() : (plainServer = std::make_unique<PlainServer>(Server), plainServer->port());
        for (auto& l : latencies) {
            l.clear();
        }
        steadyReached.store(false);
        steadyFrom = Clock::now() + WARM_UP;
    }
    // Every thread waits here (the loop's start) until thread 0 has set the server up.
    std::unique_ptr<pb::PellinService::Stub> stub;
    std::vector<double>& mine = latencies.at(static_cast<std::size_t>(state.thread_index()));
    bool first = true;
    for (auto _ : state) {
        if (first) {
            grpc::ChannelArguments arguments;
            arguments.SetInt("grpc.use_local_subchannel_pool", 1);  // one connection per client
            stub = pb::PellinService::NewStub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                                        grpc::InsecureChannelCredentials(), arguments));
            first = false;
        }
        grpc::ClientContext context;
        context.AddMetadata("client_id", "bench-" + std::to_string(state.thread_index()));
        pb::Empty request;
        pb::EnableResult response;
        const auto start = Clock::now();
        const bool steady = start >= steadyFrom;
        if (steady && state.thread_index() == 0 && !steadyReached.exchange(true)) {
            allocationsAtSteady = varnello::bench::heapAllocations();
        }
        const grpc::Status status = stub->GetPTZEnabled(&context, request, &response);
        if (steady) {
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        if (!status.ok() || !response.result()) {
            state.SkipWithError("call failed");
            break;
        }
    }
    if (state.thread_index() == 0) {
        std::vector<double> all;
        for (const auto& l : latencies) {
            all.insert(all.end(), l.begin(), l.end());
        }
        const double calls = static_cast<double>(all.size());
        state.counters["p50_us"] = percentile(all, 0.50);
        state.counters["p99_us"] = percentile(all, 0.99);
        state.counters["steady_calls"] = calls;
        state.counters["allocs_per_call"] =
            calls > 0 && steadyReached.load()
                ? static_cast<double>(varnello::bench::heapAllocations() - allocationsAtSteady) / calls
                : 0.0;
        if (Server == FRAME) {
            state.counters["table_size"] = static_cast<double>(frameServer->callCount(CONFIG));
            frameServer->shutdown();
            frameServer.reset();
        } else {
            plainServer.reset();
        }
    }
}

// Long enough that the final run of each line measures well past the warm-up.
constexpr double MIN_TIME = 6.0;

/// The three lines of one client count run back to back, so that the ratios compare runs made
/// under the same load of the (shared) machine.
bool registerLines() {
    for (const int clients : {1, 8, 32}) {
        benchmark::RegisterBenchmark("Frame/unary", BM_UnaryLatency<FRAME>)
            ->Threads(clients)
            ->MinTime(MIN_TIME)
            ->UseRealTime();
        benchmark::RegisterBenchmark("PlainAsync/unary", BM_UnaryLatency<0>)
            ->Threads(clients)
            ->MinTime(MIN_TIME)
            ->UseRealTime();
        benchmark::RegisterBenchmark("PlainAsyncSixQueues/unary", BM_UnaryLatency<5>)
            ->Threads(clients)
            ->MinTime(MIN_TIME)
            ->UseRealTime();
    }
    return true;
}
const bool linesRegistered = registerLines();

}  // namespace
