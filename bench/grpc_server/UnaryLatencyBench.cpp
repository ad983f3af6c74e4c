// Unary latency through the service frame (a test call on the GetPTZEnabled row) at 1, 8 and 32
// concurrent clients, beside a plain asynchronous server after gRPC's examples (one completion
// queue, one thread, a call object per request) serving the same RPC. Each benchmark thread is one
// client with its own channel; p50 and p99 are over every call of the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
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

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;
using Clock = std::chrono::steady_clock;

constexpr int MAX_CLIENTS = 64;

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

/// The examples' shape: a call object that requests, answers and deletes itself.
class PlainServer {
public:
    PlainServer() {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
        builder.RegisterService(&service_);
        queue_ = builder.AddCompletionQueue();
        server_ = builder.BuildAndStart();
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
};

std::unique_ptr<GrpcAsyncServer> frameServer;
std::unique_ptr<PlainServer> plainServer;
std::array<std::vector<double>, MAX_CLIENTS> latencies;
std::size_t allocationsAtStart = 0;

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

template <bool Frame>
void BM_UnaryLatency(benchmark::State& state) {
    static int port = 0;
    if (state.thread_index() == 0) {
        port = Frame ? startFrame() : (plainServer = std::make_unique<PlainServer>(), plainServer->port());
        for (auto& l : latencies) {
            l.clear();
        }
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
            if (state.thread_index() == 0) {
                allocationsAtStart = varnello::bench::heapAllocations();
            }
        }
        grpc::ClientContext context;
        context.AddMetadata("client_id", "bench-" + std::to_string(state.thread_index()));
        pb::Empty request;
        pb::EnableResult response;
        const auto start = Clock::now();
        const grpc::Status status = stub->GetPTZEnabled(&context, request, &response);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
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
        state.counters["allocs_per_call"] =
            calls > 0 ? static_cast<double>(varnello::bench::heapAllocations() - allocationsAtStart) / calls : 0.0;
        if (Frame) {
            state.counters["table_size"] = static_cast<double>(frameServer->callCount(CONFIG));
            frameServer->shutdown();
            frameServer.reset();
        } else {
            plainServer.reset();
        }
    }
}

BENCHMARK_TEMPLATE(BM_UnaryLatency, true)->Name("Frame/unary")->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK_TEMPLATE(BM_UnaryLatency, false)
    ->Name("PlainAsync/unary")
    ->Threads(1)
    ->Threads(8)
    ->Threads(32)
    ->UseRealTime();

}  // namespace
