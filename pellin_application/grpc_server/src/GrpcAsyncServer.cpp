#include <pellin_application/grpc_server/GrpcAsyncServer.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

#include <core/ConvertIP.h>
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <pellin_application/grpc_server/ServerChannelArguments.h>

#include "GrpcAsyncServerImpl.h"

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

constexpr std::chrono::seconds LOOP_WAIT{2};
constexpr std::chrono::milliseconds WAIT_AFTER_REDRIVE{200};
constexpr std::chrono::seconds SHUTDOWN_DEADLINE{1};

std::uint64_t tagId(void* tag) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tag)); }

int clampFamily(int family) { return family < 0 || family >= CALL_FAMILY_COUNT ? 0 : family; }

void drain(grpc::ServerCompletionQueue& queue) {
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
}

}  // namespace

void setServerChannelArguments(grpc::ServerBuilder& builder, int maxReceiveMessageSize) {
    builder.AddChannelArgument("grpc.keepalive_permit_without_calls", 0);
    builder.AddChannelArgument("grpc.keepalive_time_ms", 10000);
    builder.AddChannelArgument("grpc.keepalive_timeout_ms", 10000);
    builder.AddChannelArgument("grpc.http2.min_time_between_pings_ms", 1000);
    builder.AddChannelArgument("grpc.http2.min_ping_interval_without_data_ms", 1000);
    builder.AddChannelArgument("grpc.http2.bdp_probe", 1);
    // Bounded: an unlimited size lets any peer of 0.0.0.0 make the server hold what it sends.
    builder.SetMaxReceiveMessageSize(maxReceiveMessageSize);
    builder.AddChannelArgument("grpc.max_send_message_length", -1);
}

PellinAsyncService& asyncService(GrpcAsyncServer& server) { return *server.internals().service; }

const Logger& callLogger(const GrpcAsyncServer& server) { return server.internals().callLogger; }

grpc::ServerCompletionQueue* familyQueue(GrpcAsyncServer& server, int family) {
    return server.internals().completionQueues.at(static_cast<std::size_t>(clampFamily(family))).get();
}

GrpcAsyncServer::GrpcAsyncServer(std::shared_ptr<modules::PipelineManager> pipelineManager, const std::string& address,
                                 int port)
    : GrpcAsyncServer(pipelineManager, pipelineManager != nullptr, address, port,
                      ServerParts{pellinServiceCalls(), pipelineManagerSignals(pipelineManager)}) {}

GrpcAsyncServer::GrpcAsyncServer(std::shared_ptr<modules::PipelineManager> pipelineManager, bool hasPipeline,
                                 const std::string& address, int port, ServerParts parts)
    : LoggedComponent("GrpcServer"), pipelineManager_(std::move(pipelineManager)), hasPipeline_(hasPipeline),
      pubSubSignals_(std::make_shared<PubSubSignals>()), impl_(std::make_unique<Impl>()) {
    impl_->address = ip_format::ConvertIP::toIPv6WithOutBrackets(address);
    impl_->port = port;
    impl_->parts = std::move(parts);
    impl_->callLogger = logger.getSubLogger("AsyncGrpcServerRequest");
    impl_->threadPool = std::make_unique<ThreadPool>(POOL_WORKERS);
    const Logger poolLogger = logger;
    impl_->threadPool->setLoggerFunc([poolLogger](const std::string& text) { poolLogger.warnStream() << text; });
    GRPCServerFileMonitor::getInstance();
}

GrpcAsyncServer::~GrpcAsyncServer() {
    shutdown();
    if (impl_->threadPool) {
        impl_->threadPool->setLoggerFunc({});
    }
}

int GrpcAsyncServer::listeningPort() const { return impl_->selectedPort; }

std::size_t GrpcAsyncServer::callCount(int family) const {
    return impl_->requests.at(static_cast<std::size_t>(clampFamily(family))).size();
}

bool GrpcAsyncServer::run() {
    if (!hasPipeline_) {
        logger.errorStream() << "Pipeline Manager hasn't initialized!";
        return false;
    }
    Impl& impl = *impl_;
    grpc::ServerBuilder builder;
    setServerChannelArguments(builder, impl.parts.maxReceiveMessageSize);
    const std::string listening =
        ip_format::ConvertIP::toIPv6WithBrackets(impl.address) + ":" + std::to_string(impl.port);
    builder.AddListeningPort(listening, grpc::InsecureServerCredentials(), &impl.selectedPort);
    impl.service = std::make_unique<PellinAsyncService>();
    builder.RegisterService(impl.service.get());
    for (std::int64_t family = 0; family < CALL_FAMILY_COUNT; ++family) {
        impl.completionQueues.push_back(builder.AddCompletionQueue(true));
    }
    impl.server = builder.BuildAndStart();
    if (!impl.server || impl.selectedPort == 0) {
        logger.errorStream() << "could not bind " << listening;
        impl.server.reset();
        for (auto& queue : impl.completionQueues) {
            queue->Shutdown();
            drain(*queue);
        }
        impl.completionQueues.clear();
        impl.service.reset();
        return false;
    }
    running_.store(true);
    impl.runningStateChanged(true);
    initYtlSignalContext();
    for (const CallRow& row : impl.parts.calls) {
        sendRequest(row.create(*this, row));
    }
    // Every loop waits inside gRPC's poller, which passes the polling on between all waiting
    // threads: a busy stream's completions are often taken by an idle family's loop and handed to
    // its own with one more wake-up. Measured: a 256 MiB download runs at about half the rate it
    // reaches with its family's loop alone, a single subscriber's deliveries about 15 % slower.
    // The loops stay apart so that a long step of one family does not hold up the others.
    // gRPC's "poll" engine (GRPC_POLL_STRATEGY=poll) lets each loop poll for its own queue and
    // brings the download to about 0.9x of a plain stream and one subscriber to about 1x, but it
    // polls a connection only from the queues of its live calls and the one that accepted it: a
    // long streaming step then leaves another family's call on that connection unread (the peer
    // test's blocked step).
    for (std::int64_t family = 0; family < CALL_FAMILY_COUNT; ++family) {
        impl.loops.push_back(impl.threadPool->enqueue([this, family] { handleRPCs(static_cast<int>(family)); }));
    }
    connectHandlers();
    logger.infoStream() << "Server listening on " << impl.address << ":" << impl.selectedPort;
    return true;
}

void GrpcAsyncServer::connectHandlers() {
    Impl& impl = *impl_;
    {
        std::lock_guard<std::mutex> pubSubLock(impl.pubSubHandlerMutex);
        std::lock_guard<std::mutex> backgroundLock(impl.backgroundHandlerMutex);
        impl.handlersConnected = true;
    }
    impl.handlerConnections.push_back(
        impl.pubSubCallbackQueue.connect([this](const PubSubCallbackParameter& parameter) {
            std::lock_guard<std::mutex> lock(impl_->pubSubHandlerMutex);
            if (impl_->handlersConnected) {
                guarded("subscription notice", [&] { handlePubSubCallback(parameter); });
            }
        }));
    impl.handlerConnections.push_back(impl.backgroundTaskQueue.connect([this](const BackgroundTask& task) {
        std::lock_guard<std::mutex> lock(impl_->backgroundHandlerMutex);
        if (impl_->handlersConnected) {
            guarded("background task", [&] { handleBackgroundTask(task); });
        }
    }));
}

void GrpcAsyncServer::guarded(const char* what, const std::function<void()>& work) const {
    // A failing item is logged and dropped; the queue goes on serving the next one.
    try {
        work();
    } catch (const std::exception& e) {
        logger.warnStream() << "Failed " << what << ": " << e.what();
    } catch (...) {
        logger.warnStream() << "Failed " << what;
    }
}

void GrpcAsyncServer::sendRequest(std::unique_ptr<GrpcServerRequest> request) {
    const std::shared_ptr<GrpcServerRequest> call(std::move(request));
    impl_->requests.at(static_cast<std::size_t>(clampFamily(call->module()))).insert(call);
    processRequest(call);
}

void GrpcAsyncServer::processRequest(const std::shared_ptr<GrpcServerRequest>& request) {
    if (!running_.load()) {
        logger.traceStream() << "Will not process " << request->uid() << " since server has been shutdown";
        return;
    }
    RequestTable& table = impl_->requests.at(static_cast<std::size_t>(clampFamily(request->module())));
    if (request->callStatus() != CREATE) {
        std::unique_ptr<GrpcServerRequest> successor = request->newOnce();
        if (successor) {
            const std::shared_ptr<GrpcServerRequest> next(std::move(successor));
            table.insert(next);
            processRequest(next);
        }
    }
    request->process();
    if (isFinal(request->callStatus())) {
        table.markFinished(request->uid(), RequestTable::Clock::now());
    }
}

void GrpcAsyncServer::handleRPCs(int family) {
    Impl& impl = *impl_;
    grpc::ServerCompletionQueue& queue = *impl.completionQueues.at(static_cast<std::size_t>(family));
    RequestTable& table = impl.requests.at(static_cast<std::size_t>(family));
    ReDriveList reDriven;
    while (running_.load()) {
        auto deadline = std::chrono::system_clock::now() + LOOP_WAIT;
        if (!reDriven.empty()) {
            reDriven.drive([&] { return running_.load() && std::chrono::system_clock::now() < deadline; },
                           [this](const std::shared_ptr<GrpcServerRequest>& call) {
                               guarded("call step", [&] { processRequest(call); });
                               return static_cast<int>(call->callStatus());
                           });
            deadline = std::chrono::system_clock::now() + WAIT_AFTER_REDRIVE;
        }
        void* tag = nullptr;
        bool ok = false;
        const grpc::CompletionQueue::NextStatus status = queue.AsyncNext(&tag, &ok, deadline);
        if (!running_.load()) {
            logger.traceStream() << "Will not process " << tagId(tag) << " since server has been shutdown";
            break;
        }
        if (status == grpc::CompletionQueue::GOT_EVENT) {
            const std::shared_ptr<GrpcServerRequest> call = table.find(tagId(tag));
            if (call) {
                call->noteEvent();
                const auto step = [&] {
                    if (!ok) {
                        logger.traceStream() << "CQ got non-ok status: " << call->uid();
                        call->finish(call->resultStatus());
                    }
                    processRequest(call);
                };
                // By reference: a function object of this size would be copied to the heap per event.
                guarded("call step", std::ref(step));
                if (call->callStatus() == CONTINUE_PROCESS) {
                    reDriven.hold(call);
                } else {
                    call->releaseCallIfComplete();
                }
            }
        } else if (status == grpc::CompletionQueue::SHUTDOWN) {
            break;
        }
        const std::vector<std::uint64_t> released = table.recycle(RequestTable::Clock::now());
        if (!released.empty() && logger.isEnabled(LogLevel::trace)) {
            for (const std::uint64_t uid : released) {
                logger.traceStream() << "DELETE " << uid;
            }
        }
    }
    logger.traceStream() << "Stopped RPC handler";
}

void GrpcAsyncServer::shutdown() {
    if (!running_.load()) {
        return;
    }
    Impl& impl = *impl_;
    logger.infoStream() << "\nShutting down GRPC Server...\n";
    running_.store(false);
    impl.runningStateChanged(false);
    {
        std::lock_guard<std::mutex> pubSubLock(impl.pubSubHandlerMutex);
        std::lock_guard<std::mutex> backgroundLock(impl.backgroundHandlerMutex);
        impl.handlersConnected = false;
    }
    impl.handlerConnections.disconnectAll();
    // A loop waits up to LOOP_WAIT on its queue and checks the flag only then: an alarm due now on
    // every queue ends that wait at once, so that a stop does not take a whole wait. Its tag names
    // no call (ids start at 1); the loop sees the cleared flag and leaves. Only then are the calls
    // touched from this thread.
    for (auto& queue : impl.completionQueues) {
        impl.wakeAlarms.push_back(std::make_unique<grpc::Alarm>());
        impl.wakeAlarms.back()->Set(queue.get(), std::chrono::system_clock::now(), nullptr);
    }
    for (std::future<void>& loop : impl.loops) {
        loop.wait();
    }
    impl.loops.clear();
    const grpc::Status cancelled(grpc::StatusCode::CANCELLED, "");
    for (RequestTable& table : impl.requests) {
        for (const std::shared_ptr<GrpcServerRequest>& call : table.all()) {
            guarded("cancellation", [&] { call->finish(cancelled); });
        }
    }
    logger.debugStream() << "Cancelled all requests\n";
    logger.debugStream() << "Stopping service";
    impl.server->Shutdown(std::chrono::system_clock::now() + SHUTDOWN_DEADLINE);
    logger.debugStream() << "Stopped service\n";
    logger.debugStream() << "Stopping CompletionQueue";
    for (auto& queue : impl.completionQueues) {
        queue->Shutdown();
    }
    logger.debugStream() << "Stopped CompletionQueue\n";
    logger.debugStream() << "Draining requests";
    for (auto& queue : impl.completionQueues) {
        drain(*queue);
    }
    logger.debugStream() << "Drained all requests from CompletionQueue\n";
    impl.wakeAlarms.clear();
    for (RequestTable& table : impl.requests) {
        table.clear();
    }
    impl.threadPool.reset();
    logger.infoStream() << "\nShut down GRPC Server FINISHED\n";
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
