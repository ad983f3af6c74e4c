#pragma once

// The gRPC side of GrpcAsyncServer, shared by its sources only.

#include <atomic>
#include <array>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>
#include <pellin_application/grpc_server/BackgroundTask.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PipelineSignals.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <pellin_application/grpc_server/RequestTable.h>
#include <sync/BlockingQueueModule.h>
#include <sync/ThreadPool.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

using BackgroundTaskQueue = sync::modules::BlockingQueueModule<
    std::priority_queue<BackgroundTask, std::vector<BackgroundTask>, BackgroundTaskComparator>>;
using PubSubCallbackQueue = sync::modules::BlockingQueueModule<std::queue<PubSubCallbackParameter>>;

/// Workers of the pool: one per family loop, the rest for subscription callbacks.
inline constexpr std::uint64_t POOL_WORKERS = 24;

struct GrpcAsyncServer::Impl {
    std::string address;  // without brackets
    int port = 0;
    int selectedPort = 0;
    ServerParts parts;
    Logger callLogger;

    std::unique_ptr<PellinAsyncService> service;
    std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> completionQueues;
    // The shutdown's wake-up of the loops, one per queue; after the queues, so gone before them.
    std::vector<std::unique_ptr<grpc::Alarm>> wakeAlarms;
    std::unique_ptr<grpc::Server> server;
    std::array<RequestTable, CALL_FAMILY_COUNT> requests;

    ytl::Signal<bool> runningStateChanged;

    mutable std::mutex signalMutex;
    bool sensorRelaysConnected = false;  // guarded by signalMutex

    std::unique_ptr<ThreadPool> threadPool;
    std::vector<std::future<void>> loops;

    // A handler runs under its mutex and only while its flag is set, so that the shutdown's
    // disconnection waits for a running one and no handler starts afterwards.
    std::mutex backgroundHandlerMutex;
    std::mutex pubSubHandlerMutex;
    bool handlersConnected = false;
    // After the pool: a running handler may wait for pool tasks.
    PubSubCallbackQueue pubSubCallbackQueue{0};
    BackgroundTaskQueue backgroundTaskQueue{0};
    std::atomic<std::uint64_t> taskSequence{0};  // the queueing order of background tasks
    ytl::ScopedConnections handlerConnections;
    // Per-client pipeline connections, by topic, and the server's shared relays (the sensor-state
    // relays and the replay-end refresh); guarded by signalMutex. Last: their slots queue background
    // tasks, so they are disconnected before the queues go.
    std::unordered_map<std::string, std::map<int, ytl::ScopedConnections>> clientConnections;
    ytl::ScopedConnections sharedRelays;
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
