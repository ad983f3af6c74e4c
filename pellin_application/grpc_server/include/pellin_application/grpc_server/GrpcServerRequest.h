#pragma once

// The base of every call object. One object serves one incoming call of one RPC: the server keeps
// it in its family's table under its id (also the completion-queue tag of all its operations) and
// calls `process` for every event of that tag. The base drives the common life cycle (connect,
// client cancellation, permission, finish); a call class adds its two steps and its responder.
//
// Threading: process, cancel and finish run on one thread at a time, one event at a time: the
// family's loop, or the polling loop for a step known short while that loop is idle (and for the
// streaming family, whichever thread holds its baton, EventRouting.h); the shutdown finishes calls
// after the loops have left. The flags are atomic because publications
// reach streaming calls on the background worker. The registry of client addresses and the id
// counter share one static mutex.
// Failure mode: an exception escaping a call class's step ends that call with status 13 and the
// exception's text; a refused call ends with 16.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <logging_manager/LoggedComponent.h>
#include <pellin_application/grpc_server/CallTypes.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace grpc {
class ServerContext;
class Status;
}  // namespace grpc

namespace varnello {
namespace pellin {
namespace grpc_server {

class GrpcAsyncServer;
class StepTimes;

/// What the active step of a call does, from its flags (the first row that applies).
enum class ActiveStep {
    AfterFinish,      ///< finish ran: FINISH_READY, tell the end of the connection
    AfterFailure,     ///< a non-OK result: finish with it when connected, FINISH_READY
    ClientCancelled,  ///< connected before and the client cancelled: CANCELLED, FINISH
    Serve,            ///< permission, then the call class's response step
};
ActiveStep decideActiveStep(bool finished, bool resultOk, bool connectedBefore, bool cancelledByClient);

/// A streaming call's status after its response step: unchanged while exactly one wait flag is set,
/// else READ_READY becomes WRITE_READY and every other active status READ_READY.
CallStatus streamStatusAfterStep(CallStatus current, bool waitRead, bool waitWrite);

/// The refusal text of a call without permission.
std::string permissionRefusal(const std::string& clientUuid, const std::string& requestName);

/// The permission rule: an empty client id is refused; MONITOR is granted; CONFIGURE only to the
/// configure-mode owner (none when `configOwner` is empty); any other value is refused.
bool permits(int permission, const std::string& clientUuid, const std::string& configOwner);

class GrpcServerRequest : public LoggedComponent {
public:
    using ConnectionHandler = std::function<void(bool, const std::string&)>;
    using ExceptionHandler = std::function<void(const grpc::Status&)>;

    GrpcServerRequest(GrpcAsyncServer* server, CallStatus status, const APIPermission& permission);
    ~GrpcServerRequest() override;
    GrpcServerRequest(const GrpcServerRequest&) = delete;
    GrpcServerRequest& operator=(const GrpcServerRequest&) = delete;

    virtual void printRequestStatus() const;
    virtual void registerConnectionHandler(const ConnectionHandler& handler);
    virtual void registerExceptionHandler(const ExceptionHandler& handler);
    virtual std::string requestName() const = 0;
    virtual CallModule module() const = 0;
    /// One step of the call, for one event of its tag (or a re-drive).
    virtual void process();
    /// Ends the call from the server side: TryCancel when connected; FINISH_READY.
    virtual void cancel();
    /// Sends `status` to a connected client once; later calls do nothing.
    virtual void finish(const grpc::Status& status);
    virtual bool hasPermission() const;

    std::uint64_t uid() const { return uid_; }
    std::uint64_t tag() const { return uid_; }
    CallStatus callStatus() const { return callStatus_.load(); }
    APIPermission apiPermission() const { return apiPermission_; }
    bool connected() const { return connected_.load(); }
    bool finished() const { return finished_.load(); }

    grpc::Status resultStatus() const;
    void setResultStatus(int code, const std::string& message);
    int resultCode() const;

    /// The caller's address from the peer text (escapes decoded), without brackets and port.
    std::string clientIp() const;
    /// The caller's address as the client registry keys it (IPv6 text without brackets).
    std::string registryIp() const;
    /// The "client_id" metadata once the request arrived, else empty.
    std::string clientUuid() const;

    /// The successor, the first time only; null afterwards.
    std::unique_ptr<GrpcServerRequest> newOnce();

    /// Counts one event of this call taken from the queue (its family's loop calls it before
    /// stepping the event).
    void noteEvent() { ++events_; }
    /// Whether every operation started on the call's tag came back as an event. Until then gRPC
    /// still writes into the operation's state, which lives in this object: the table keeps a
    /// finished call that has one outstanding, and its event marks it finished again.
    bool operationsComplete() const { return events_.load() >= operations_.load(); }
    /// A unary call whose every event has arrived (its request, its done notification and, when
    /// one was written, its finish) and that reached FINISH gives its gRPC call back at once: the
    /// object itself stays in the table until it is recycled, but no longer holds the call's
    /// memory for those two seconds. Returns whether the gRPC call is released. Loop thread only.
    bool releaseCallIfComplete();
    bool holdsCall() const { return context_ != nullptr; }

    /// Where the server keeps the step times of the call's RPC (null: not timed, as a stream);
    /// passed on to the successor. Set before the first step.
    void setStepTimes(StepTimes* times) { stepTimes_ = times; }
    StepTimes* stepTimes() const { return stepTimes_; }

    static std::string findClientUuidByIp(const std::string& ip);
    static bool isClientUuidRegistered(const std::string& uuid);

protected:
    virtual std::unique_ptr<GrpcServerRequest> newObject() = 0;
    /// Asks the service for the next incoming call of the RPC, tagged with uid().
    virtual void sendServiceRequest() = 0;
    /// The call class's work for the current status.
    virtual void sendServiceResponse() = 0;
    /// The responder's final operation with `status`, tagged with uid().
    virtual void writeFinish(const grpc::Status& status) = 0;
    virtual bool isStreaming() const = 0;

    bool hasPermission(const APIPermission& permission) const;
    /// Counts one operation started with the call's tag (any thread: a publication may start an
    /// alarm); every one of them comes back as exactly one event.
    void noteOperation() const { operations_.fetch_add(1); }
    GrpcAsyncServer* parent() const { return server_; }
    grpc::ServerContext& context() const { return *context_; }
    void setCallStatus(CallStatus status) { callStatus_.store(status); }
    void addYtlConnection(const ytl::Connection& connection);
    void setWaitForStreamingRead(bool wait) { waitForStreamingRead_.store(wait); }
    void setWaitForStreamingWrite(bool wait) { waitForStreamingWrite_.store(wait); }
    bool waitForStreamingRead() const { return waitForStreamingRead_.load(); }
    bool waitForStreamingWrite() const { return waitForStreamingWrite_.load(); }

    static void registerClientByIp(const std::string& ip, std::string uuid);
    static void unregisterClientByIp(const std::string& ip);

private:
    void activeStep();
    void serveStep();
    void emitConnection(bool connected);
    void emitException();
    static std::uint64_t getRequestUid();

    std::unique_ptr<grpc::ServerContext> context_;
    GrpcAsyncServer* server_;
    std::uint64_t uid_;
    std::atomic<CallStatus> callStatus_;
    mutable std::mutex resultMutex_;  // the result may be set by a publication on another thread
    int resultCode_ = 0;
    std::string resultMessage_;
    APIPermission apiPermission_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelledByServer_{false};
    bool successorCreated_ = false;
    std::atomic<bool> finishWritten_{false};  // the finish went to gRPC: one more event will come
    std::atomic<unsigned> events_{0};
    mutable std::atomic<unsigned> operations_{0};  // counted where the tag is taken, a const accessor
    std::atomic<bool> waitForStreamingWrite_{false};
    std::atomic<bool> waitForStreamingRead_{false};
    std::atomic<bool> started_{false};
    StepTimes* stepTimes_ = nullptr;  // the server's, which outlives its calls
    ytl::Signal<bool, const std::string&> connectionSignal_;
    ytl::Signal<const grpc::Status&> exceptionSignal_;
    // After what their slots use: the call's own signals above, and the call itself.
    ytl::ScopedConnections connections_;

    static std::uint64_t request_uid_;
    static std::mutex request_uid_mtx_;
    static std::unordered_map<std::string, std::string> registered_ips_;
};

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
