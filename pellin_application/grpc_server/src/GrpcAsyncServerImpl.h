#pragma once

// The gRPC side of GrpcAsyncServer, shared by its sources only.

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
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
#include <pellin_application/grpc_server/EventRouting.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PipelineSignals.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <pellin_application/grpc_server/RequestTable.h>
#include <sync/BlockingQueue.h>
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

/// The events passed on to one family's loop. Unbounded: each operation its calls started comes
/// back as one event. Its exit, at the stop, drops what is left.
struct FamilyEventQueue : sync::BlockingQueue<std::queue<FamilyEvent>> {
    FamilyEventQueue() : BlockingQueue(0) {}
};

/// Workers of the pool: one per family loop, one for the standby poller, the rest for
/// subscription callbacks.
inline constexpr std::uint64_t POOL_WORKERS = 25;
/// How long the streaming loop may stay out of its wait before the standby polls in its place.
inline constexpr std::chrono::milliseconds STANDBY_CHECK{10};

struct GrpcAsyncServer::Impl {
    std::string address;  // without brackets
    int port = 0;
    int selectedPort = 0;
    ServerParts parts;
    Logger callLogger;

    std::unique_ptr<PellinAsyncService> service;
    // Every family's calls, their notifications and operations.
    std::unique_ptr<grpc::ServerCompletionQueue> queue;
    // Wakes the streaming loop from its wait on the queue (tag null) for the shutdown. Set again
    // only once its event was taken (wakePending). After the queue, so gone before it.
    std::unique_ptr<grpc::Alarm> wakeAlarm;
    std::atomic<bool> wakePending{false};
    std::unique_ptr<grpc::Server> server;
    // The step times of each unary RPC, which its calls point at: before the tables, so gone after.
    std::deque<StepTimes> stepTimes;
    std::array<RequestTable, CALL_FAMILY_COUNT> requests;
    // The events of each family but the streaming one, passed on to its loop, and who steps them.
    std::array<FamilyEventQueue, CALL_FAMILY_COUNT> familyEvents;
    std::array<FamilyTurn, CALL_FAMILY_COUNT> turns;
    // The streaming family's events and its calls that step themselves, the baton holder's.
    StepBaton streamingBaton;
    ReDriveList streamingReDriven;
    PollingTurn turn{STANDBY_CHECK};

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
