// The publish/subscribe side of GrpcAsyncServer: publications, subscriptions, the relays of
// pipeline events, the two queue handlers and the server state's refresh.

#include <pellin_application/grpc_server/GrpcAsyncServer.h>

#include <stdexcept>

#include <pellin_application/grpc_server/GrpcServerRequest.h>
#include <varnello/pellin/protobuf/pellin_service.pb.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <varnello/pellin/protobuf/server_message.pb.h>
#include <varnello/pellin/protobuf/zone_requests.pb.h>

#include "GrpcAsyncServerImpl.h"
#include "ServerMessages.h"

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

// Wraps a copy of the message, so the caller may change or drop its own at once. The task does not
// keep the message's type; the topic stands for it, and each publish method must pair the two as
// handleBackgroundTask() does.
template <typename Message>
BackgroundTask publication(const Message& message, const std::string& client, int topic) {
    BackgroundTask task;
    task.type = PUBLISH_MESSAGE;
    task.clientUuid = client;
    task.priority = 0;
    task.topic = topic;
    task.message = std::make_shared<const Message>(message);
    return task;
}

// The cast is unchecked: a topic paired with the wrong message type would be undefined behaviour,
// not an error.
template <typename Message>
void deliver(PubSubSignals::TopicSignal<Message>& signal, const BackgroundTask& task) {
    signal(std::static_pointer_cast<const Message>(task.message), task.clientUuid);
}

}  // namespace

// May be called from several threads; the atomic counter gives each task its own number. A failure
// to queue is logged and does not reach the publisher.
void GrpcAsyncServer::queueTask(BackgroundTask task) {
    task.sequence = impl_->taskSequence.fetch_add(1);
    guarded("queueing", [&] { impl_->backgroundTaskQueue.slot(std::move(task)); });
}

// Like the other publish methods, returns once the task is queued. Delivery follows in
// handleBackgroundTask(). An empty client id addresses all clients.
void GrpcAsyncServer::publishServerMessage(const protobuf::ServerMessage& message, const std::string& client) {
    queueTask(publication(message, client, TOPIC_SERVER_MESSAGE));
}

void GrpcAsyncServer::publishServerState(const protobuf::ServerState& message, const std::string& client) {
    queueTask(publication(message, client, TOPIC_SERVER_STATE));
}

void GrpcAsyncServer::publishSensorState(const protobuf::SensorState& message, const std::string& client) {
    queueTask(publication(message, client, TOPIC_SENSOR_STATE));
}

void GrpcAsyncServer::publishZoneState(const protobuf::ZoneState& message, const std::string& client) {
    queueTask(publication(message, client, TOPIC_ZONE_STATE));
}

void GrpcAsyncServer::publishJsonPush(const protobuf::JsonPush& message, const std::string& client) {
    queueTask(publication(message, client, TOPIC_JSON_PUSH));
    if (client.empty()) {
        logger.warnStream() << "Dispatched gRPC JSON push to all clients";
    } else {
        logger.warnStream() << "Dispatched gRPC JSON push to client ID " << client;
    }
}

// True means the push was queued, not that it arrived. An empty IP goes to all clients; an IP
// without a connected client queues nothing and returns false, so the caller can try again.
bool GrpcAsyncServer::publishJsonPushToIp(const protobuf::JsonPush& message, const std::string& ip) {
    if (ip.empty()) {
        publishJsonPush(message, "");
        return true;
    }
    const std::string client = GrpcServerRequest::findClientUuidByIp(ip);
    if (client.empty()) {
        logger.warnStream() << "gRPC failed to publish JSON message as no connected IP " << ip << ", try again";
        return false;
    }
    publishJsonPush(message, client);
    return true;
}

// Only queues the notice, so the subscribing call's step does not wait for the callbacks. They are
// run from handlePubSubCallback().
void GrpcAsyncServer::onTopicSubscribed(int topic, const std::string& client) {
    guarded("subscription", [&] { impl_->pubSubCallbackQueue.slot(PubSubCallbackParameter(topic, client)); });
}

// These lists have no lock, and the handlers read them while the server runs. Register slots
// before run() starts the loops, as initYtlSignalContext() does.
void GrpcAsyncServer::onClientConnectionUpdated(const ConnectionSlot& slot) { connectionSlots_.push_back(slot); }
void GrpcAsyncServer::onServermessageSubscribed(const ClientSlot& slot) { serverMessageSlots_.push_back(slot); }
void GrpcAsyncServer::onServerStateSubscribed(const ClientSlot& slot) { serverStateSlots_.push_back(slot); }
void GrpcAsyncServer::onSensorStateSubscribed(const ClientSlot& slot) { sensorStateSlots_.push_back(slot); }

// Stored under the empty client id, which releaseClient() leaves alone, so the connection lasts as
// long as the server. A slot registered before run() hears true at the start and false at the
// shutdown.
void GrpcAsyncServer::onServerRunningStateChanged(const std::function<void(bool)>& slot) {
    std::lock_guard<std::mutex> lock(impl_->signalMutex);
    impl_->clientConnections[""][TOPIC_UNKNOWN].push_back(impl_->runningStateChanged.connect(slot));
}

// Sums over the client's topics. A client whose only entry is server messages counts 8, one per
// connection made in subscribeServerMessages(); an unknown client counts 0, and find() adds no
// entry for it.
std::size_t GrpcAsyncServer::clientConnectionCount(const std::string& client) const {
    std::lock_guard<std::mutex> lock(impl_->signalMutex);
    const auto entry = impl_->clientConnections.find(client);
    std::size_t count = 0;
    if (entry != impl_->clientConnections.end()) {
        for (const auto& topic : entry->second) {
            count += topic.second.size();
        }
    }
    return count;
}

void GrpcAsyncServer::setServerStateAccess(ServerStateAccess access) { stateAccess_ = std::move(access); }

// The task carries no state, only the wish for it. The state is read when the task is handled, so
// it is as fresh as the handling and not as old as the request.
void GrpcAsyncServer::updateServerState(const std::string& client) {
    BackgroundTask task;
    task.type = UPDATE_SERVER_STATE;
    task.clientUuid = client;
    queueTask(std::move(task));
}

// Throws if there is no pipeline or no read access was set. publishStateFor() turns that into a
// warning; other callers have to expect it.
protobuf::ServerState GrpcAsyncServer::getServerState() {
    if (!hasPipeline_) {
        throw std::runtime_error("Server pipeline is not running");
    }
    if (!stateAccess_.read) {
        throw std::runtime_error("Server state is not available");
    }
    protobuf::ServerState state;
    stateAccess_.read(state);
    return state;
}

// Runs inside the background handler and queues the state as a new task, with its own priority in
// place of the usual 0. The try also covers getServerState(), so without a state nothing is
// published.
void GrpcAsyncServer::publishStateFor(const std::string& client) {
    try {
        BackgroundTask task = publication(getServerState(), client, TOPIC_SERVER_STATE);
        task.priority = STATE_PUBLICATION_PRIORITY;
        task.sequence = impl_->taskSequence.fetch_add(1);
        impl_->backgroundTaskQueue.slot(std::move(task));
    } catch (const std::exception& e) {
        logger.warnStream() << e.what();
    }
}

// Handles one task at a time under the background mutex. A state refresh leads to a second task
// that carries the result; a publication goes straight to its topic's signal.
void GrpcAsyncServer::handleBackgroundTask(const BackgroundTask& task) {
    if (task.type == UPDATE_SERVER_STATE) {
        // Updated before it is published, so clients see the refreshed state. A failing update is
        // logged only, and the state as it then stands is still published.
        if (stateAccess_.update) {
            guarded("server state update", stateAccess_.update);
        }
        publishStateFor(task.clientUuid);
        return;
    }
    if (task.type != PUBLISH_MESSAGE || !task.message) {
        return;
    }
    PubSubSignals& signals = *pubSubSignals_;
    // Each case names the signal whose message type matches what the publish method stored. A new
    // topic needs both ends; without a case here its tasks are dropped silently.
    switch (task.topic) {
    case TOPIC_SERVER_MESSAGE:
        deliver(signals.serverMessage, task);
        break;
    case TOPIC_SERVER_STATE:
        deliver(signals.serverState, task);
        break;
    case TOPIC_SENSOR_STATE:
        deliver(signals.sensorState, task);
        break;
    case TOPIC_ZONE_STATE:
        deliver(signals.zoneState, task);
        break;
    case TOPIC_JSON_PUSH:
        deliver(signals.jsonPush, task);
        break;
    default:
        break;
    }
}

// Only three topics have callbacks; a notice for any other, such as zone states or JSON pushes,
// ends here.
void GrpcAsyncServer::handlePubSubCallback(const PubSubCallbackParameter& parameter) {
    const std::vector<ClientSlot>* slots = nullptr;
    switch (parameter.topic) {
    case TOPIC_SERVER_MESSAGE:
        slots = &serverMessageSlots_;
        break;
    case TOPIC_SERVER_STATE:
        slots = &serverStateSlots_;
        break;
    case TOPIC_SENSOR_STATE:
        slots = &sensorStateSlots_;
        break;
    default:
        return;
    }
    std::vector<std::future<void>> results;
    results.reserve(slots->size());
    for (const ClientSlot& slot : *slots) {
        // Callbacks of one notice run side by side in the pool, but the handler waits for all of
        // them under its mutex. A callback must not call shutdown(), which waits for that same
        // mutex and would never get it.
        results.push_back(impl_->threadPool->enqueue(slot, parameter.clientUuid));
    }
    // Each callback's failure is its own: the others' results are still awaited.
    for (std::future<void>& result : results) {
        // get() rethrows what the callback threw, and guarded() logs it.
        guarded("subscription callback", [&] { result.get(); });
    }
}

// Called by run() before the first call is offered. Without pipeline signals only the server state
// is served, since the other relays have no source.
void GrpcAsyncServer::initYtlSignalContext() {
    onClientConnectionUpdated([this](bool connected, const std::string& client) {
        if (!connected) {
            releaseClient(client);
        }
    });
    if (!hasPipeline_) {
        return;
    }
    const std::shared_ptr<PipelineSignals>& pipeline = impl_->parts.pipelineSignals;
    if (pipeline) {
        onServermessageSubscribed([this](const std::string& client) { subscribeServerMessages(client); });
    }
    // A new subscriber gets the current state at once, addressed to it alone, and need not wait
    // for the next change.
    onServerStateSubscribed([this](const std::string& client) { updateServerState(client); });
    if (pipeline) {
        onSensorStateSubscribed([this](const std::string&) { subscribeSensorStates(); });
        // Once for the server, not once per subscriber: one replay end is one refresh.
        std::lock_guard<std::mutex> lock(impl_->signalMutex);
        impl_->sharedRelays.push_back(pipeline->connectReplayComplete([this] {
            // The relay outlives the shutdown until Impl is destroyed, so a replay ending in
            // between must not queue a refresh.
            if (running_.load()) {
                updateServerState("");
            }
        }));
    }
}

// Connects one client to the pipeline's events. The lock is held from the check to the last
// connection, so two notices for the same client cannot both find the list empty.
void GrpcAsyncServer::subscribeServerMessages(const std::string& client) {
    PipelineSignals& pipeline = *impl_->parts.pipelineSignals;
    std::lock_guard<std::mutex> lock(impl_->signalMutex);
    ytl::ScopedConnections& connections = impl_->clientConnections[client][TOPIC_SERVER_MESSAGE];
    if (!connections.empty()) {
        return;  // a second subscription of the same client must not double its messages
    }
    // For messages that concern only the client owning the config mode. Ownership is compared when
    // the event happens, not at subscription, so it follows a change of owner, and the message is
    // built only if it will be sent.
    const auto forOwner = [this, client](const std::function<protobuf::ServerMessage()>& make) {
        if (running_.load() && configMode_.owner() == client) {
            publishServerMessage(make(), client);
        }
    };
    // For messages every subscribed client receives, whoever owns the config mode.
    const auto whileRunning = [this, client](const protobuf::ServerMessage& message) {
        if (running_.load()) {
            publishServerMessage(message, client);
        }
    };
    connections.push_back(pipeline.connectSensorSpunUp([forOwner](const std::string& ip) {
        forOwner([&] { return stateMessage(protobuf::StateMessage::SENSOR_SPUN_UP, ip, protobuf::INFO_LEVEL, ""); });
    }));
    connections.push_back(pipeline.connectSensorConnection([forOwner](const std::string& ip, bool connected) {
        // Only a lost connection is reported; the signal's connected case sends nothing.
        if (!connected) {
            forOwner([&] {
                return stateMessage(protobuf::StateMessage::SENSOR_DISCONNECTED, ip, protobuf::INFO_LEVEL, "");
            });
        }
    }));
    connections.push_back(pipeline.connectSensorAuthenticationFailed([forOwner](const std::string& ip,
                                                                                const std::string& text) {
        forOwner([&] {
            return stateMessage(protobuf::StateMessage::SENSOR_AUTHENTICATION_FAILED, ip, protobuf::ERROR_LEVEL, text);
        });
    }));
    connections.push_back(pipeline.connectOutOfDiskSpace([forOwner] {
        forOwner([] { return stateMessage(protobuf::StateMessage::OUT_OF_DISK_SPACE, "", protobuf::WARN_LEVEL, ""); });
    }));
    connections.push_back(pipeline.connectRecordingStarted(
        [whileRunning] { whileRunning(playMessage(protobuf::PlayMessage::RECORD_START)); }));
    connections.push_back(pipeline.connectRecordingStopped(
        [whileRunning] { whileRunning(playMessage(protobuf::PlayMessage::RECORD_STOP)); }));
    connections.push_back(pipeline.connectReplayComplete(
        [whileRunning] { whileRunning(playMessage(protobuf::PlayMessage::REPLAY_COMPLETE)); }));
    connections.push_back(pipeline.connectCameraConfigUpdated([whileRunning] {
        whileRunning(stateMessage(protobuf::StateMessage::CAMERA_CONFIG_UPDATED, "", protobuf::INFO_LEVEL, ""));
    }));
}

// These relays belong to the server, not to a client: releaseClient() does not touch them, and
// they stay connected after the last subscriber has left.
void GrpcAsyncServer::subscribeSensorStates() {
    PipelineSignals& pipeline = *impl_->parts.pipelineSignals;
    std::lock_guard<std::mutex> lock(impl_->signalMutex);
    if (impl_->sensorRelaysConnected) {
        return;  // relayed once to every subscriber, however many subscribed
    }
    impl_->sensorRelaysConnected = true;
    // A list is split into single states: one with three sensors queues three tasks, each for all
    // clients.
    impl_->sharedRelays.push_back(pipeline.connectSensorHealth([this](const protobuf::SensorStateList& list) {
        for (const protobuf::SensorState& state : list.sensor_state_list()) {
            publishSensorState(state, "");
        }
    }));
    impl_->sharedRelays.push_back(
        pipeline.connectSensorState([this](const protobuf::SensorState& state) { publishSensorState(state, ""); }));
}

// Runs when a client disconnects. Erasing the entry destroys its scoped connections and so ends
// its relays; if the client subscribes again later, it starts with an empty list and is connected
// anew. A client that never subscribed has no entry, which is fine.
void GrpcAsyncServer::releaseClient(const std::string& client) {
    if (client.empty()) {
        return;  // the empty id holds the server's own running-state connections
    }
    std::lock_guard<std::mutex> lock(impl_->signalMutex);
    const auto entry = impl_->clientConnections.find(client);
    if (entry == impl_->clientConnections.end()) {
        return;
    }
    impl_->clientConnections.erase(entry);
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
