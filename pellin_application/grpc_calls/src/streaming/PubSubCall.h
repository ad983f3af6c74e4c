#pragma once

// PubSub: an identified client follows one topic of server events (server messages, server
// state, sensor states, zone changes, JSON pushes) as a stream, or the connection-status topic
// through which the server tracks connected clients. It is the one call a client whose address
// is not admitted may use in secured mode (the frame skips the address check for it): such a
// stream receives the server state, which tells the client that it must log in, and nothing of
// the other topics (the JSON pushes carry the security notices: user names, client addresses and
// identifiers). They start once the address is admitted and stop when it is revoked; the check is
// made at each publication and again at each write of a queued message.
//
// The topic slots run on the background worker; they reach the stream only through the shared
// state, under its mutex, and only while the call is alive and not finished: a slot still
// running when the call ends or is recycled finds it gone instead of a freed object.
// A call queues at most `queueBound` messages; one more ends the stream with 8 (RESOURCE_EXHAUSTED)
// "Too many messages queued for client <id>", and the client subscribes again (the server and
// sensor states are republished on subscription). Every end of the stream removes the client's
// address from the client registry.
//
// Threading: the steps run on the streaming family's loop, and only they start a read or a write;
// publications run on the background worker and queue their message, waking an idle stream with
// an alarm on the call's tag; the shared state's mutex orders the queue and the flags. At most
// one operation (a read or a write) is in flight.
// Failure mode: a failed read or write finishes with the stored status; messages for other
// topics or clients are dropped silently.

#include <cstddef>
#include <memory>
#include <string>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
struct PubSubSignals;

namespace streaming {

class PubSubCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<protobuf::PubSubResponse, protobuf::PubSubRequest>,
                                    protobuf::PubSubResponse, protobuf::PubSubRequest> {
public:
    static constexpr std::size_t DEFAULT_QUEUE_BOUND = 1000;

    PubSubCall(GrpcAsyncServer* server, std::shared_ptr<PubSubSignals> signals, const APIPermission& permission,
               std::size_t queueBound = DEFAULT_QUEUE_BOUND);
    ~PubSubCall() override;

    std::string requestName() const override { return "PubSubCall"; }
    CallModule module() const override { return STREAMING; }
    void finish(const grpc::Status& status) override;

    /// Queues one message of the matching topic; written at once while the stream waits for one.
    void publish(const protobuf::ServerMessage& message);
    void publish(const protobuf::ServerState& message);
    void publish(const protobuf::SensorState& message);
    void publish(const protobuf::ZoneState& message);
    void publish(const protobuf::JsonPush& message);

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override;
    void sendServiceRequest() override;
    void sendServiceResponse() override;

private:
    struct Shared;

    void connectTopics();
    void readStep();
    void writeStep();
    void subscribe(int topic);
    /// The write of a step for the subscribed topic; holds the shared state's mutex.
    void writeFor(int topic);
    void startWrite(const protobuf::PubSubResponse& message);
    /// Writes a published message of `topic` through the response kept for that (loop thread).
    void startPublishedWrite(int topic, const google::protobuf::Message& message);

    std::shared_ptr<PubSubSignals> signals_;
    std::size_t queueBound_;
    std::shared_ptr<Shared> shared_;
    protobuf::PubSubResponse outgoing_;  // the response a published message is lent to, loop thread
    std::string address_;                // the client's address as registered, for the unregistration
    bool registered_ = false;
    bool connectionStatusRead_ = false;
};

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
