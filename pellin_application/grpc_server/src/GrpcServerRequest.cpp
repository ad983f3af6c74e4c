/*
 * Drives one gRPC call through its life, one process() call at a time. A call starts as CREATE, is
 * served in activeStep() and serveStep(), and ends as FINISH through FINISH_READY. The atomic
 * flags connected_ and finished_ decide which path writes the finish and reports the disconnect,
 * so finish() and cancel() can both be reached without doing either twice. The result code and
 * message are shared under resultMutex_, and emitException() hands them to the handlers, so they
 * must be set before it. A static registry, common to the requests, maps client addresses to
 * client ids.
 */
#include <pellin_application/grpc_server/GrpcServerRequest.h>

#include <exception>
#include <limits>

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include <core/ConvertIP.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/PeerAddress.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

// Compared with requestName() for two exceptions: this stream skips the address check in
// hasPermission(), and its cancellation by the client drops the client's registry entry.
const char* const PUBSUB_CALL = "PubSubCall";

// Looked up at every step of every call: converted once (an immutable value, safe to share).
const std::string& clientIdKey() {
    static const std::string key = toUtf8(pellin_constants::CLIENT_ID_KEY);
    return key;
}

/// The address without brackets; a peer text without an address (or one the converter refuses)
/// stays as it is, so that the permission check refuses the call instead of failing it.
std::string withoutBrackets(const std::string& ip) {
    if (ip.empty()) {
        return ip;
    }
    try {
        return ip_format::ConvertIP::toIPv6WithOutBrackets(ip);
    } catch (const std::exception&) {
        return ip;
    }
}

}  // namespace

std::uint64_t GrpcServerRequest::request_uid_ = 1;
// Guards both the uid counter and registered_ips_. It is not recursive, so code that holds it must
// not construct a request, which draws a uid, or call another registry method.
std::mutex GrpcServerRequest::request_uid_mtx_;
std::unordered_map<std::string, std::string> GrpcServerRequest::registered_ips_;

// The order of the tests matters: a finished call with a failed result must go to AfterFinish, or
// its failure would be handled as if no finish had been tried.
ActiveStep decideActiveStep(bool finished, bool resultOk, bool connectedBefore, bool cancelledByClient) {
    if (finished) {
        return ActiveStep::AfterFinish;
    }
    if (!resultOk) {
        return ActiveStep::AfterFailure;
    }
    if (connectedBefore && cancelledByClient) {
        return ActiveStep::ClientCancelled;
    }
    return ActiveStep::Serve;
}

// One wait flag alone keeps the stream in its present phase. With neither or both set the phase
// flips: READ_READY becomes WRITE_READY, and anything else becomes READ_READY.
CallStatus streamStatusAfterStep(CallStatus current, bool waitRead, bool waitWrite) {
    if (waitRead != waitWrite) {
        return current;
    }
    return current == READ_READY ? WRITE_READY : READ_READY;
}

std::string permissionRefusal(const std::string& clientUuid, const std::string& requestName) {
    return "Client " + clientUuid + " doesn't have enough permission for " + requestName;
}

// MONITOR is open to a client that sends an id, CONFIGURE only to the one that owns config mode.
// With owner "b", client "a" may monitor but not configure; with no owner nobody may configure.
// Other permission values are refused.
bool permits(int permission, const std::string& clientUuid, const std::string& configOwner) {
    if (clientUuid.empty()) {
        return false;
    }
    if (permission == MONITOR) {
        return true;
    }
    if (permission == CONFIGURE) {
        return !configOwner.empty() && clientUuid == configOwner;
    }
    return false;
}

// A null server is accepted: the request then makes its own logger, and hasPermission() sees no
// config owner, so CONFIGURE is refused.
GrpcServerRequest::GrpcServerRequest(GrpcAsyncServer* server, CallStatus status, const APIPermission& permission)
    // The server's own logger is "GrpcServer": copying it spares a lookup in the logging manager.
    : LoggedComponent(server != nullptr ? static_cast<const LoggedComponent&>(*server) : LoggedComponent("GrpcServer")),
      context_(std::make_unique<grpc::ServerContext>()), server_(server), uid_(getRequestUid()), callStatus_(status),
      apiPermission_(permission) {}

GrpcServerRequest::~GrpcServerRequest() = default;

std::uint64_t GrpcServerRequest::getRequestUid() {
    std::lock_guard<std::mutex> lock(request_uid_mtx_);
    const std::uint64_t uid = request_uid_;
    // Wraps from the largest value to 1, so 0 is never handed out.
    request_uid_ = uid == std::numeric_limits<std::uint64_t>::max() ? 1 : uid + 1;
    return uid;
}

void GrpcServerRequest::printRequestStatus() const {
    // Every step of every call passes here: build the line only when it is written.
    if (!logger.isEnabled(LogLevel::trace)) {
        return;
    }
    // releaseCallIfComplete() may already have dropped the context, so null is tested before
    // IsCancelled().
    const char* const cancelled = context_ == nullptr       ? "released"
                                  : context_->IsCancelled() ? "cancelled"
                                                            : "not cancelled";
    logger.traceStream() << uid_ << "\t" << requestName() << "\t" << callStatusText(callStatus())
                         << "\tStatus:" << (resultCode() == 0 ? "OK" : "Non-OK") << "\tContext:" << cancelled
                         << "\tconnected:" << (connected_.load() ? 1 : 0)
                         << "\tfinished:" << (finished_.load() ? 1 : 0);
}

void GrpcServerRequest::registerConnectionHandler(const ConnectionHandler& handler) {
    connections_.push_back(connectionSignal_.connect(handler));
}

void GrpcServerRequest::registerExceptionHandler(const ExceptionHandler& handler) {
    connections_.push_back(exceptionSignal_.connect(handler));
}

void GrpcServerRequest::addYtlConnection(const ytl::Connection& connection) { connections_.push_back(connection); }

grpc::Status GrpcServerRequest::resultStatus() const {
    // Code and message are copied under one lock, so a reader never pairs a new code with an old
    // message.
    std::lock_guard<std::mutex> lock(resultMutex_);
    return grpc::Status(static_cast<grpc::StatusCode>(resultCode_), resultMessage_);
}

void GrpcServerRequest::setResultStatus(int code, const std::string& message) {
    std::lock_guard<std::mutex> lock(resultMutex_);
    resultCode_ = code;
    resultMessage_ = message;
}

int GrpcServerRequest::resultCode() const {
    std::lock_guard<std::mutex> lock(resultMutex_);
    return resultCode_;
}

std::string GrpcServerRequest::clientIp() const {
    return context_ == nullptr ? std::string() : clientIpFromPeer(context_->peer());
}

std::string GrpcServerRequest::clientUuid() const {
    // The metadata comes with the client's call, so it is not read before the first active step.
    // Until then, and after the context is released, the id is empty, which permits() refuses.
    if (!started_.load() || context_ == nullptr) {
        return {};
    }
    const auto& metadata = context_->client_metadata();
    const auto entry = metadata.find(clientIdKey());
    // Metadata values are not null-terminated, so the string is built from pointer and length.
    return entry == metadata.end() ? std::string() : std::string(entry->second.data(), entry->second.size());
}

std::string GrpcServerRequest::registryIp() const { return withoutBrackets(clientIp()); }

std::unique_ptr<GrpcServerRequest> GrpcServerRequest::newOnce() {
    if (successorCreated_) {
        return nullptr;
    }
    // Set before newObject() runs, so a later call gets null even if that one throws.
    successorCreated_ = true;
    return newObject();
}

bool GrpcServerRequest::releaseCallIfComplete() {
    // request + done notification + the finish, if written; a stream's reads and writes are not
    // counted here, so a stream keeps its call until it is recycled.
    if (context_ == nullptr || isStreaming() || callStatus() != FINISH) {
        return context_ == nullptr;
    }
    // finishWritten_ is set only when finish() really wrote a status. A call cancelled before that
    // waits for two events, a normally finished one for three; releasing the context earlier would
    // pull it from under an operation still out.
    const unsigned expected = finishWritten_.load() ? 3U : 2U;
    if (events_ >= expected) {
        context_.reset();
    }
    return context_ == nullptr;
}

void GrpcServerRequest::emitConnection(bool connected) {
    // The client id is looked up only for a call that has a handler to tell.
    if (connectionSignal_.connectionCount() > 0) {
        connectionSignal_(connected, clientUuid());
    }
}

void GrpcServerRequest::emitException() { exceptionSignal_(resultStatus()); }

// Performs one step, chosen by the status at entry. If sendServiceResponse() leaves the status
// alone, a unary call takes four: CREATE to READ_READY, the response with its finish, AfterFinish
// to FINISH_READY, then FINISH. A call already in FINISH is left as it is.
void GrpcServerRequest::process() {
    printRequestStatus();
    const CallStatus status = callStatus();
    if (status == CREATE) {
        sendServiceRequest();
        setCallStatus(READ_READY);
    } else if (isActive(status)) {
        try {
            activeStep();
        } catch (const std::exception& e) {
            // A failing step ends its own call, never the family's loop.
            setResultStatus(grpc::StatusCode::INTERNAL, e.what());
            logger.warnStream() << requestName() << " " << uid_ << " failed: " << e.what();
            // Does nothing if the step had already finished the call before it threw; the status
            // and the handlers are still updated below.
            finish(resultStatus());
            setCallStatus(FINISH_READY);
            emitException();
        }
    } else if (status == FINISH_READY) {
        setCallStatus(FINISH);
    } else if (status != FINISH) {
        logger.errorStream() << "Got invalid call status; Code:" << static_cast<int>(status);
    }
}

void GrpcServerRequest::activeStep() {
    // Must come before the rest: clientUuid() is empty until this is set, so the connection
    // handlers would get no id and the permission check would refuse the call.
    started_.store(true);
    const bool resultOk = resultCode() == 0;
    const bool connectedBefore = connected_.load();
    // A cancel made by cancel() also shows in the context, so cancelledByServer_ is needed to tell
    // it from the client's own.
    const bool cancelledByClient = connectedBefore && context_->IsCancelled() && !cancelledByServer_.load();
    switch (decideActiveStep(finished_.load(), resultOk, connectedBefore, cancelledByClient)) {
    case ActiveStep::AfterFinish:
        setCallStatus(FINISH_READY);
        // finish() normally cleared the flag already; the exchange keeps the disconnect from being
        // reported a second time.
        if (connected_.exchange(false)) {
            emitConnection(false);
        }
        if (!resultOk) {
            emitException();
        }
        return;
    case ActiveStep::AfterFailure:
        // The result was set to a failure without a finish, so a connected call is closed here
        // with that same result.
        if (connected_.load()) {
            finish(resultStatus());
            setCallStatus(FINISH_READY);
        }
        emitException();
        return;
    case ActiveStep::ClientCancelled:
        setResultStatus(grpc::StatusCode::CANCELLED, "Client cancelled request");
        emitException();
        logger.traceStream() << "Client cancelled request " << uid_;
        cancel();
        // Has to follow cancel(), which leaves the status at FINISH_READY.
        setCallStatus(FINISH);
        if (requestName() == PUBSUB_CALL) {
            unregisterClientByIp(withoutBrackets(clientIp()));
        }
        return;
    case ActiveStep::Serve:
        // Connection is reported at the first served step, before the permission check, so
        // handlers see a refused call connect and then disconnect.
        if (!connectedBefore) {
            connected_.store(true);
            emitConnection(true);
        }
        serveStep();
        return;
    }
}

void GrpcServerRequest::serveStep() {
    // Checked at every served step, so an open CONFIGURE stream is refused once config mode passes
    // to another client.
    if (!hasPermission()) {
        const std::string refusal = permissionRefusal(clientUuid(), requestName());
        setResultStatus(grpc::StatusCode::UNAUTHENTICATED, refusal);
        logger.infoStream() << refusal;
        // The status stays active here; the next step finds finished_ set, takes AfterFinish and
        // reports the refusal to the exception handlers.
        finish(resultStatus());
        return;
    }
    sendServiceResponse();
    if (!isStreaming()) {
        finish(resultStatus());
        return;
    }
    const bool waitRead = waitForStreamingRead_.load();
    const bool waitWrite = waitForStreamingWrite_.load();
    if ((waitRead || waitWrite) && logger.isEnabled(LogLevel::trace)) {
        logger.traceStream() << requestName() << " is waiting for " << (waitWrite ? "WRITE" : "READ") << " operation";
    }
    // With both flags up neither side can hold the phase, so they are cleared together and the
    // phase flips. The local copies keep the old values for the decision below.
    if (waitRead && waitWrite) {
        waitForStreamingRead_.store(false);
        waitForStreamingWrite_.store(false);
    }
    // The response step may have ended the call, for instance through cancel(); overwriting that
    // status would bring the call back to life.
    if (isActive(callStatus())) {
        setCallStatus(streamStatusAfterStep(callStatus(), waitRead, waitWrite));
    }
}

void GrpcServerRequest::finish(const grpc::Status& status) {
    // The first caller wins and later ones return at once. A call that is not connected is only
    // marked finished, with no status written.
    if (finished_.exchange(true)) {
        return;
    }
    if (connected_.exchange(false)) {
        writeFinish(status);
        finishWritten_.store(true);
        emitConnection(false);
        if (logger.isEnabled(LogLevel::trace)) {
            logger.traceStream() << uid_ << " Finish()";
        }
    }
}

void GrpcServerRequest::cancel() {
    if (connected_.exchange(false)) {
        if (!context_->IsCancelled()) {
            // Set before TryCancel(), so that a step that sees the cancelled context also sees who
            // cancelled it.
            cancelledByServer_.store(true);
            context_->TryCancel();
            logger.traceStream() << "TryCancel()";
        }
        emitConnection(false);
    }
    setCallStatus(FINISH_READY);
}

bool GrpcServerRequest::hasPermission() const { return hasPermission(apiPermission_); }

bool GrpcServerRequest::hasPermission(const APIPermission& permission) const {
    const std::string uuid = clientUuid();
    // Only the publish/subscribe stream skips the address check. The name is a fresh string per
    // call, so a unary call (never that stream) asks for it only when it logs.
    if (!isStreaming() || requestName() != PUBSUB_CALL) {
        messaging::CyberSecurityContract& contract = messaging::CyberSecurityContract::instance();
        const bool secured = contract.isSecured();
        // The address is parsed only when it is checked or logged: this runs at every step.
        if (secured || logger.isEnabled(LogLevel::debug)) {
            const std::string ip = withoutBrackets(clientIp());
            // The address counts only while the contract is secured; otherwise the decision rests
            // on the client id and permission alone.
            if (secured && !contract.isIpSecured(ip)) {
                logger.warnStream() << ip << " UUID " << uuid << " not allowed to run gRPC command " << requestName();
                return false;
            }
            logger.debugStream() << ip << " UUID " << uuid << " allowed to run gRPC command " << requestName();
        }
    }
    return permits(permission, uuid, server_ != nullptr ? server_->getConfigModeClientUuid() : std::string());
}

// Keeps one client id per address. A new address starts a session, a different id on a known
// address replaces the old one without a new session, and the same id changes nothing.
void GrpcServerRequest::registerClientByIp(const std::string& ip, std::string uuid) {
    std::lock_guard<std::mutex> lock(request_uid_mtx_);
    static const Logger registryLogger = LoggedComponent("GrpcServer").getLogger();
    messaging::CyberSecurityContract& contract = messaging::CyberSecurityContract::instance();
    const auto known = registered_ips_.find(ip);
    if (known == registered_ips_.end()) {
        // Copies the id rather than moving it, because the log line below still needs it.
        registered_ips_.emplace(ip, uuid);
        if (contract.userPresentForIp(ip)) {
            contract.infoStream(ip) << "started new "
                                    << "session";
        } else {
            contract.infoStream(ip) << "started new sesion";
        }
        registryLogger.debugStream() << "CLIENTUUID REG OK " << ip << " " << uuid;
    } else if (known->second != uuid) {
        registryLogger.debugStream() << "CLIENTUUID ASSIGN OK " << ip << known->second << " " << uuid;
        known->second = std::move(uuid);
    }
}

std::string GrpcServerRequest::findClientUuidByIp(const std::string& ip) {
    std::lock_guard<std::mutex> lock(request_uid_mtx_);
    static const Logger registryLogger = LoggedComponent("GrpcServer").getLogger();
    const auto known = registered_ips_.find(ip);
    if (known == registered_ips_.end()) {
        registryLogger.debugStream() << "CLIENTUUID FIND FAILED for IP " << ip;
        return {};
    }
    registryLogger.debugStream() << "CLIENTUUID FIND OK for IP " << ip;
    return known->second;
}

bool GrpcServerRequest::isClientUuidRegistered(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(request_uid_mtx_);
    // The map is keyed by address, so finding an id means scanning the entries.
    for (const auto& entry : registered_ips_) {
        if (entry.second == uuid) {
            return true;
        }
    }
    return false;
}

void GrpcServerRequest::unregisterClientByIp(const std::string& ip) {
    std::lock_guard<std::mutex> lock(request_uid_mtx_);
    static const Logger registryLogger = LoggedComponent("GrpcServer").getLogger();
    // An unknown address ends here, so no session end is logged and no user is dropped for a
    // client that was never registered.
    if (registered_ips_.erase(ip) == 0) {
        return;
    }
    registryLogger.debugStream() << "CLIENTUUID UNREG OK for IP " << ip;
    messaging::CyberSecurityContract& contract = messaging::CyberSecurityContract::instance();
    contract.infoStream(ip) << "finished session";
    if (contract.userPresentForIp(ip)) {
        contract.unregisterUser(ip);
    }
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
