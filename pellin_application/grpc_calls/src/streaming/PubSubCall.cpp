#include "streaming/PubSubCall.h"

#include <array>
#include <deque>
#include <mutex>

#include <google/protobuf/message.h>
#include <grpcpp/alarm.h>

#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PubSubSignals.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <varnello/pellin/protobuf/server_message.pb.h>
#include <varnello/pellin/protobuf/zone_requests.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

namespace pb = protobuf;
using ProtoMessage = google::protobuf::Message;

namespace {

constexpr std::size_t TOPIC_COUNT = 7;

bool isPublishedTopic(int topic) { return topic >= pb::SERVER_MESSAGE && topic <= pb::JSON_PUSH; }

/// Lends `message` to `response`'s field of the topic for one Write, which serialises it at once,
/// and takes it back: a delivery neither copies the published message nor allocates a response.
/// The field only reads it meanwhile (the const_cast never leads to a change): every subscriber
/// of the publication serialises the same shared message, which protobuf allows from any thread.
template <typename Message, typename Write>
void writeLent(pb::PubSubResponse& response, pb::PubSubTopic topic, const ProtoMessage& message,
               void (pb::PubSubResponse::*lend)(Message*), Message* (pb::PubSubResponse::*takeBack)(),
               const Write& write) {
    response.set_topic(topic);
    (response.*lend)(const_cast<Message*>(static_cast<const Message*>(&message)));
    write(response);
    (response.*takeBack)();
}

template <typename Write>
void writePublished(pb::PubSubResponse& response, int topic, const ProtoMessage& message, const Write& write) {
    using R = pb::PubSubResponse;
    switch (topic) {
    case pb::SERVER_MESSAGE:
        writeLent(response, pb::SERVER_MESSAGE, message, &R::unsafe_arena_set_allocated_server_message,
                  &R::unsafe_arena_release_server_message, write);
        break;
    case pb::SERVER_STATE:
        writeLent(response, pb::SERVER_STATE, message, &R::unsafe_arena_set_allocated_server_state,
                  &R::unsafe_arena_release_server_state, write);
        break;
    case pb::SENSOR_STATE:
        writeLent(response, pb::SENSOR_STATE, message, &R::unsafe_arena_set_allocated_sensor_state,
                  &R::unsafe_arena_release_sensor_state, write);
        break;
    case pb::ZONE_STATE:
        writeLent(response, pb::ZONE_STATE, message, &R::unsafe_arena_set_allocated_zone_state,
                  &R::unsafe_arena_release_zone_state, write);
        break;
    default:
        writeLent(response, pb::JSON_PUSH, message, &R::unsafe_arena_set_allocated_json_push,
                  &R::unsafe_arena_release_json_push, write);
        break;
    }
}

/// What the trace lines name: the message's content for server messages, else the topic.
std::string describe(int topic, const ProtoMessage& message, const char* verb) {
    switch (topic) {
    case pb::SERVER_MESSAGE:
        return std::string(verb) + " message [" + static_cast<const pb::ServerMessage&>(message).content() + "] to ";
    case pb::SERVER_STATE:
        return std::string(verb) + " server state to ";
    case pb::SENSOR_STATE:
        return std::string(verb) + " sensor state to ";
    case pb::ZONE_STATE:
        return std::string(verb) + " zone state to ";
    default:
        return std::string(verb) + " json push to ";
    }
}

}  // namespace

/// The part of a call the topic slots reach. `call` is null once the stream finished or the call
/// is gone; every use of it, and of the queues, holds `mutex`. Only the loop thread starts an
/// operation on the stream: gRPC writes an operation's state on the thread that starts it and
/// reads it back on the thread that takes its completion, and it orders the two only inside its
/// own (uninstrumented) library. A publication that finds the stream idle therefore holds its
/// message aside and sets `wake` on the call's tag; that event writes it. The held message counts
/// as the one in flight, as a message being written does: it is not part of the bound, and an
/// overflow meanwhile ends the stream after it.
struct PubSubCall::Shared {
    enum class Operation { None, Read, Write };
    struct Published {
        int topic = pb::UNKNOWN;
        std::shared_ptr<const ProtoMessage> message;
    };

    std::mutex mutex;
    PubSubCall* call = nullptr;
    int topic = pb::UNKNOWN;
    std::string client;
    std::string address;  // the client's address as the security contract keys it
    std::array<std::deque<Published>, TOPIC_COUNT> queues;
    Operation inFlight = Operation::None;
    bool idle = false;  // nothing in flight, the stream waits for a message of its topic
    Published held;     // the message a set wake writes
    std::size_t bound = DEFAULT_QUEUE_BOUND;
    bool overflowed = false;
    // At most one setting is pending at a time: a wake only while idle, the overflow's only while a
    // read is in flight; an alarm that fired may be set again.
    std::unique_ptr<grpc::Alarm> wake;
    Logger logger;

    /// A publication of the slots: dropped unless it is for this call's topic and client, which
    /// is checked before the message is wrapped (every stream sees every publication).
    /// The published message itself is queued (shared with every other subscriber, never changed):
    /// the write lends it to the response.
    void deliver(int messageTopic, const std::string& target, std::shared_ptr<const ProtoMessage> message) {
        std::lock_guard<std::mutex> lock(mutex);
        if (call == nullptr || messageTopic != topic || !isAddressedTo(target, client) || overflowed || !mayReceive()) {
            return;
        }
        if (logger.isEnabled(LogLevel::trace)) {
            logger.traceStream() << describe(messageTopic, *message, "Publish") << (target.empty() ? client : target);
        }
        enqueue(Published{messageTopic, std::move(message)});
    }

    /// Whether the stream may receive its topic now: always with the secured mode off, else the
    /// server state always and the other topics while the address is admitted. Holds `mutex` (the
    /// contract's lock is taken inside it, never the other way round).
    bool mayReceive() const {
        messaging::CyberSecurityContract& contract = messaging::CyberSecurityContract::instance();
        return !contract.isSecured() || topic == pb::SERVER_STATE || contract.isIpSecured(address);
    }

    /// Holds `mutex`, with the call alive and not overflowed.
    void enqueue(Published published) {
        if (idle) {
            idle = false;
            held = std::move(published);
            setAlarm();
            return;
        }
        auto& queue = queues[static_cast<std::size_t>(published.topic)];
        if (queue.size() >= bound) {
            overflow();
            return;
        }
        queue.push_back(std::move(published));
    }

    /// Holds `mutex`: an event on the call's own tag, at once. The deadline is already past: one of
    /// "now" waits for gRPC's next timer tick, about a millisecond, which would be every idle
    /// stream's delivery latency.
    void setAlarm() {
        if (!wake) {
            wake = std::make_unique<grpc::Alarm>();
        }
        wake->Set(call->cq(), gpr_inf_past(GPR_CLOCK_MONOTONIC), call->tagPointer());
    }

    /// Loop thread, holds `mutex`, with the call alive: the oldest message of the topic, or wait
    /// for one.
    void writeNext(int messageTopic) {
        auto& queue = queues[static_cast<std::size_t>(messageTopic)];
        if (!mayReceive()) {
            queue.clear();  // queued while the address was admitted, revoked since
        }
        if (queue.empty()) {
            idle = true;
            call->setWaitForStreamingWrite(true);
            return;
        }
        call->setWaitForStreamingWrite(false);
        const Published message = std::move(queue.front());
        queue.pop_front();
        write(message);
    }

    /// Loop thread, holds `mutex`, with the call alive: the held message of the wake, if any. Its
    /// write keeps the stream on its write side, so that its completion writes the next queued
    /// message before the next read, as the completion of any write that began while the stream
    /// waited does.
    bool writeHeld() {
        if (held.message && !mayReceive()) {
            held.message.reset();
        }
        if (!held.message) {
            return false;
        }
        call->setWaitForStreamingWrite(true);
        write(held);
        held.message.reset();
        if (overflowed) {
            endWithOverflow();  // after the write, so that its completion finishes the stream
        }
        return true;
    }

    void write(const Published& published) {
        call->startPublishedWrite(published.topic, *published.message);
        if (logger.isEnabled(LogLevel::trace)) {
            logger.traceStream() << describe(published.topic, *published.message, "Published") << client;
        }
    }

    /// Holds `mutex`: the stream ends with 8. A pending read may never complete (the client need not
    /// send again): an alarm on the call's own tag steps it to its finish. A pending write's
    /// completion steps it there, and a step under way finishes it itself (no Finish beside a
    /// Write). A held message is written first: the status, which ends the stream at the next
    /// event, is set once its write has begun.
    void overflow() {
        overflowed = true;
        for (auto& queue : queues) {
            queue.clear();
        }
        logger.warnStream() << overflowText();
        if (!held.message) {
            endWithOverflow();
        }
        if (inFlight == Operation::Read) {
            setAlarm();
        }
    }

    std::string overflowText() const { return "Too many messages queued for client " + client; }
    void endWithOverflow() { call->setResultStatus(grpc::StatusCode::RESOURCE_EXHAUSTED, overflowText()); }
};

PubSubCall::PubSubCall(GrpcAsyncServer* server, std::shared_ptr<PubSubSignals> signals, const APIPermission& permission,
                       std::size_t queueBound)
    : AsyncGrpcServerRequest(server, permission), signals_(std::move(signals)), queueBound_(queueBound),
      shared_(std::make_shared<Shared>()) {
    setLogger(LoggedComponent("GrpcServer").getLogger().getSubLogger("PubSubCall"));
    shared_->call = this;
    shared_->bound = queueBound_;
    shared_->logger = getLogger();
    // Every end of the stream (finish, cancellation, a failed operation, shutdown) passes here.
    registerConnectionHandler([this](bool connected, const std::string&) {
        if (connected) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->call = nullptr;
        }
        if (registered_) {
            unregisterClientByIp(address_);
        }
    });
    connectTopics();
}

PubSubCall::~PubSubCall() {
    std::unique_ptr<grpc::Alarm> wake;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->call = nullptr;
        wake = std::move(shared_->wake);
    }
}

void PubSubCall::connectTopics() {
    if (signals_ == nullptr) {
        return;
    }
    const std::weak_ptr<Shared> weak = shared_;
    const auto connect = [this, &weak](auto& signal, int topic) {
        addYtlConnection(signal.connect([weak, topic](const auto& message, const std::string& target) {
            if (const std::shared_ptr<Shared> shared = weak.lock()) {
                shared->deliver(topic, target, message);
            }
        }));
    };
    connect(signals_->serverMessage, pb::SERVER_MESSAGE);
    connect(signals_->serverState, pb::SERVER_STATE);
    connect(signals_->sensorState, pb::SENSOR_STATE);
    connect(signals_->zoneState, pb::ZONE_STATE);
    connect(signals_->jsonPush, pb::JSON_PUSH);
}

void PubSubCall::finish(const grpc::Status& status) {
    {
        // No slot writes once the finish is under way.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->call = nullptr;
    }
    GrpcServerRequest::finish(status);
}

void PubSubCall::publish(const pb::ServerMessage& message) {
    shared_->deliver(pb::SERVER_MESSAGE, "", std::make_shared<const pb::ServerMessage>(message));
}
void PubSubCall::publish(const pb::ServerState& message) {
    shared_->deliver(pb::SERVER_STATE, "", std::make_shared<const pb::ServerState>(message));
}
void PubSubCall::publish(const pb::SensorState& message) {
    shared_->deliver(pb::SENSOR_STATE, "", std::make_shared<const pb::SensorState>(message));
}
void PubSubCall::publish(const pb::ZoneState& message) {
    shared_->deliver(pb::ZONE_STATE, "", std::make_shared<const pb::ZoneState>(message));
}
void PubSubCall::publish(const pb::JsonPush& message) {
    shared_->deliver(pb::JSON_PUSH, "", std::make_shared<const pb::JsonPush>(message));
}

std::unique_ptr<GrpcServerRequest> PubSubCall::newObject() {
    return std::make_unique<PubSubCall>(parent(), signals_, apiPermission(), queueBound_);
}

void PubSubCall::sendServiceRequest() { service().RequestPubSub(&context(), &responder(), cq(), cq(), tagPointer()); }

void PubSubCall::sendServiceResponse() {
    if (!registered_) {
        address_ = registryIp();
        registerClientByIp(address_, clientUuid());
        registered_ = true;
    }
    if (callStatus() == READ_READY) {
        readStep();
    } else {
        writeStep();
    }
}

void PubSubCall::readStep() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->inFlight = Shared::Operation::None;  // the completion of the last operation brought us here
        if (!shared_->overflowed) {
            if (shared_->topic == pb::CONNECTION_STATUS) {
                if (connectionStatusRead_) {
                    return;  // two connection-status replies, then the stream only stays open
                }
                connectionStatusRead_ = true;
            }
            shared_->inFlight = Shared::Operation::Read;
            responder().Read(&request(), tagPointer());
            return;
        }
    }
    finish(resultStatus());
}

void PubSubCall::writeStep() {
    int topic = pb::UNKNOWN;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->inFlight = Shared::Operation::None;
        topic = shared_->topic;
    }
    if (topic == pb::UNKNOWN) {
        topic = request().topic();
        getLogger().traceStream() << "Get Pub/Sub request with topic :"
                                  << (topic >= pb::CONNECTION_STATUS && topic <= pb::JSON_PUSH
                                          ? pb::PubSubTopic_Name(static_cast<pb::PubSubTopic>(topic))
                                          : std::string("UNKNOWN"));
        subscribe(topic);
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->call == nullptr) {
            return;
        }
        // A held message means this event is its wake: nothing else was in flight.
        if (shared_->writeHeld()) {
            return;
        }
        if (!shared_->overflowed) {
            writeFor(topic);
            return;
        }
    }
    finish(resultStatus());
}

void PubSubCall::writeFor(int topic) {
    if (topic == pb::CONNECTION_STATUS) {
        pb::PubSubResponse status;
        status.mutable_connection_status();
        startWrite(status);
    } else if (isPublishedTopic(topic)) {
        shared_->writeNext(topic);
    } else {
        startWrite(pb::PubSubResponse());
    }
}

void PubSubCall::subscribe(int topic) {
    if (topic < pb::CONNECTION_STATUS || topic > pb::JSON_PUSH) {
        return;  // answered with an empty message; the next request may still choose a topic
    }
    if (topic == pb::CONNECTION_STATUS) {
        for (const auto& slot : parent()->connectionSlots()) {
            registerConnectionHandler(slot);
        }
    }
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->topic = topic;
        shared_->client = clientUuid();
        shared_->address = address_;
    }
    parent()->onTopicSubscribed(topic, clientUuid());
}

void PubSubCall::startWrite(const pb::PubSubResponse& message) {
    // Loop thread only. The message is serialised by Write itself; it may go after.
    shared_->inFlight = Shared::Operation::Write;
    responder().Write(message, tagPointer());
}

void PubSubCall::startPublishedWrite(int topic, const ProtoMessage& message) {
    writePublished(outgoing_, topic, message, [this](const pb::PubSubResponse& response) { startWrite(response); });
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
