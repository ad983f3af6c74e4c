#pragma once

// The server behind the gRPC service PellinService: one completion queue, one loop per call family
// (the streaming family's polls the queue, EventRouting.h), the table of live call objects, a
// worker pool, the background-task and subscription queues, the publish/subscribe topics, the
// configure-mode owner and the server state.
//
// Threading: run and shutdown are called once each, from the start-up or the facade. One thread at
// a time steps a family's calls: its loop, or the polling loop for a short step while that loop is
// idle (EventRouting.h). Publications and refresh requests may
// come from any thread and only queue work; the background worker delivers them. Subscription
// callbacks run on the free workers of the pool.
// Failure mode: run returns false (logged) without a pipeline or when the address cannot be bound;
// exceptions of call steps, handlers and callbacks are caught and logged where they occur, so no
// loop or queue ever stops serving.
//
// The gRPC and generated types stay in the source (pimpl): this header is light for the facade.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <pellin_application/grpc_server/BackgroundTask.h>
#include <pellin_application/grpc_server/CallTypes.h>
#include <pellin_application/grpc_server/ConfigModeOwner.h>
#include <pellin_application/grpc_server/PellinServiceCalls.h>
#include <ytl/Connection.h>

namespace varnello {
namespace pellin {
namespace modules {
class PipelineManager;
}  // namespace modules
namespace protobuf {
class ServerMessage;
class ServerState;
class SensorState;
class ZoneState;
class JsonPush;
}  // namespace protobuf

namespace grpc_server {

class GrpcServerRequest;
class PipelineSignals;
class ReDriveList;
class RequestTable;
struct FamilyEvent;
struct PubSubSignals;

/// Where the server's state comes from until the state file is held here: a refresh of the file,
/// and the state read back from it (throws on failure). Either may be empty (then refreshes only
/// publish nothing and reads throw).
struct ServerStateAccess {
    std::function<void()> update;
    std::function<void(protobuf::ServerState&)> read;
};

/// What the server is built from besides its address.
struct ServerParts {
    /// The calls, a row per RPC (pellinServiceCalls() unless a test puts its own).
    std::vector<CallRow> calls = pellinServiceCalls();
    /// The pipeline events the publish/subscribe side relays; null: none are relayed.
    std::shared_ptr<PipelineSignals> pipelineSignals;
    /// Largest message received, in bytes.
    int maxReceiveMessageSize = 16 * 1024 * 1024;
};

class GrpcAsyncServer : public LoggedComponent {
public:
    using ClientSlot = std::function<void(const std::string& clientUuid)>;
    using ConnectionSlot = std::function<void(bool connected, const std::string& clientUuid)>;

    GrpcAsyncServer(std::shared_ptr<modules::PipelineManager> pipelineManager, const std::string& address, int port);
    /// As above; `hasPipeline` stands for a pipeline manager where a test has none (the calls of
    /// the parts do not use it).
    GrpcAsyncServer(std::shared_ptr<modules::PipelineManager> pipelineManager, bool hasPipeline,
                    const std::string& address, int port, ServerParts parts);
    ~GrpcAsyncServer() override;
    GrpcAsyncServer(const GrpcAsyncServer&) = delete;
    GrpcAsyncServer& operator=(const GrpcAsyncServer&) = delete;

    /// Builds and starts the server and its loops; false (logged) when nothing was started.
    bool run();
    /// Stops everything run started: loops first, then the calls (status 1, empty text), then the
    /// server and its queues. Returns at once when not running.
    void shutdown();
    bool isRunning() const { return running_.load(); }
    /// The port the server listens on (the one chosen by the system when 0 was asked), 0 before run.
    int listeningPort() const;

    std::shared_ptr<modules::PipelineManager> pipelineManager() const { return pipelineManager_; }
    std::shared_ptr<PubSubSignals> pubSubSignals() const { return pubSubSignals_; }
    /// Calls in the table of `family` (live and finished less than 2 s ago).
    std::size_t callCount(int family) const;

    // Configure mode
    std::string getConfigModeClientUuid() const { return configMode_.owner(); }
    bool setConfigModeClientUuid(const std::string& client) { return configMode_.take(client); }
    void resetConfigModeClientUuid() { configMode_.reset(); }
    bool onRequestConfigConnectedClient(const std::string& client) { return configMode_.take(client); }
    void onRequestConfigDisconnectedClient(const std::string& client) { configMode_.release(client); }

    // Server state
    void setServerStateAccess(ServerStateAccess access);
    /// Queues a refresh of the state file and a publication of the new state to `client` (empty: all).
    void updateServerState(const std::string& client);
    /// The state read back from the file; throws on failure.
    protobuf::ServerState getServerState();

    // Publication: each copies the message once and queues it; never blocks.
    void publishServerMessage(const protobuf::ServerMessage& message, const std::string& client);
    void publishServerState(const protobuf::ServerState& message, const std::string& client);
    void publishSensorState(const protobuf::SensorState& message, const std::string& client);
    void publishZoneState(const protobuf::ZoneState& message, const std::string& client);
    void publishJsonPush(const protobuf::JsonPush& message, const std::string& client);
    bool publishJsonPushToIp(const protobuf::JsonPush& message, const std::string& ip);

    // Subscriptions
    void onTopicSubscribed(int topic, const std::string& client);
    void onClientConnectionUpdated(const ConnectionSlot& slot);
    void onServermessageSubscribed(const ClientSlot& slot);
    void onServerStateSubscribed(const ClientSlot& slot);
    void onSensorStateSubscribed(const ClientSlot& slot);
    void onServerRunningStateChanged(const std::function<void(bool)>& slot);
    const std::vector<ConnectionSlot>& connectionSlots() const { return connectionSlots_; }
    const std::vector<ClientSlot>& serverMessageSlots() const { return serverMessageSlots_; }
    const std::vector<ClientSlot>& serverStateSlots() const { return serverStateSlots_; }

    /// Pipeline connections held for `client` (the empty id holds the running-state ones).
    std::size_t clientConnectionCount(const std::string& client) const;

    struct Impl;
    /// The gRPC side (opaque here), for the call frame's accessors.
    Impl& internals() const { return *impl_; }

private:
    void connectHandlers();
    /// Runs `work`, logging (as a warning naming `what`) any exception instead of passing it on.
    void guarded(const char* what, const std::function<void()>& work) const;
    void sendRequest(std::unique_ptr<GrpcServerRequest> request);
    void processRequest(const std::shared_ptr<GrpcServerRequest>& request);
    /// The loop of a family other than the streaming one, over the events passed on to it.
    void handleRPCs(int family);
    /// The streaming family's loop: polls the queue, steps its family's events and passes the
    /// others on.
    void pollQueue();
    /// Polls in the streaming loop's place while that loop is held outside its wait.
    void standBy();
    /// Where an event taken from the queue goes: to the streaming family's baton, stepped here (a
    /// short step on the polling loop), or passed on to its family's loop.
    void route(void* tag, bool ok, bool byStandby);
    void stepEvent(const FamilyEvent& event, ReDriveList& reDriven);
    /// Steps the re-driven calls for a while (while `keepGoing`, each step under `stepMutex` when
    /// one is given); the deadline of the wait that follows.
    std::chrono::system_clock::time_point reDrive(ReDriveList& reDriven, const std::function<bool()>& keepGoing,
                                                  std::mutex* stepMutex);
    /// Passes an event on to its family's loop.
    void passOn(int family, FamilyEvent event);
    /// Steps the event here, on the polling loop, when its family's loop is idle and its RPC's
    /// steps are known short; false (nothing done) otherwise.
    bool stepOnPollingLoop(int family, const FamilyEvent& event);
    /// Steps a streaming event when this thread takes the baton, then the events left meanwhile and
    /// the calls that step themselves, until nothing is left; else leaves it to the holder.
    void stepStreaming(FamilyEvent event);
    void recycle(RequestTable& table);
    void wakeStreamingLoop();
    void handleBackgroundTask(const BackgroundTask& task);
    void handlePubSubCallback(const PubSubCallbackParameter& parameter);
    void queueTask(BackgroundTask task);
    void initYtlSignalContext();
    void subscribeServerMessages(const std::string& client);
    void subscribeSensorStates();
    void releaseClient(const std::string& client);
    void publishStateFor(const std::string& client);

    std::shared_ptr<modules::PipelineManager> pipelineManager_;
    bool hasPipeline_;
    std::atomic<bool> running_{false};
    ConfigModeOwner configMode_;
    std::shared_ptr<PubSubSignals> pubSubSignals_;
    ServerStateAccess stateAccess_;
    std::vector<ConnectionSlot> connectionSlots_;
    std::vector<ClientSlot> serverMessageSlots_;
    std::vector<ClientSlot> serverStateSlots_;
    std::vector<ClientSlot> sensorStateSlots_;
    std::unique_ptr<Impl> impl_;  // after what its loops and handlers use
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
