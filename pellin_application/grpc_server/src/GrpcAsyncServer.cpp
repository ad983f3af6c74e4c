/*
 * Serves a set of RPCs over one gRPC completion queue and spreads their events over several loops.
 * run() binds the port, offers one call per RPC and starts the loops. route() finds the call that
 * an event's tag names, and the event is then stepped in place or passed to its family's own loop.
 * Steps meet again in processRequest(), which puts a fresh call on offer before working on the
 * current one. All loops watch running_, and shutdown() may touch the calls only after clearing
 * that flag and waiting for every loop to end.
 */
#include <pellin_application/grpc_server/GrpcAsyncServer.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include <grpc/grpc.h>
#include <grpc/support/time.h>

#include <core/ConvertIP.h>
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <pellin_application/grpc_server/ServerChannelArguments.h>

#include "GrpcAsyncServerImpl.h"

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

// Idle loops wake this often, only to recycle their tables. The same two seconds also cap one
// re-drive pass, so a long list of self-stepping calls cannot keep a family's loop from its
// events.
constexpr std::chrono::seconds LOOP_WAIT{2};
constexpr std::chrono::milliseconds WAIT_AFTER_REDRIVE{200};
constexpr std::chrono::seconds SHUTDOWN_DEADLINE{1};

// A tag is a number dressed as a pointer: it carries the call's id and is never dereferenced. A
// late event therefore cannot reach freed memory through its tag; the lookup in the tables simply
// finds nothing.
std::uint64_t tagId(void* tag) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tag)); }

// Out-of-range families fall back to 0, so the .at() lookups made with the result do not throw.
// With six families, -1 and 6 both become 0, while 5 stays 5.
int clampFamily(int family) { return family < 0 || family >= CALL_FAMILY_COUNT ? 0 : family; }

/// The families in the order an event's call is looked up: the busy streaming one first.
constexpr std::array<int, CALL_FAMILY_COUNT> LOOKUP_ORDER{STREAMING, AUTH, CONFIG, PLAY, STATE, JSON};

// Next() returns false only once the queue is shut down and empty. Call queue.Shutdown() first, or
// this blocks forever. The events are dropped without stepping any call.
void drain(grpc::ServerCompletionQueue& queue) {
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
}

}  // namespace

// With these values a dead peer with an open call is noticed after about 20 s: 10 s of silence
// until the ping, then 10 s for its answer. Connections without calls are not pinged.
void setServerChannelArguments(grpc::ServerBuilder& builder, int maxReceiveMessageSize) {
    builder.AddChannelArgument("grpc.keepalive_permit_without_calls", 0);
    builder.AddChannelArgument("grpc.keepalive_time_ms", 10000);
    builder.AddChannelArgument("grpc.keepalive_timeout_ms", 10000);
    builder.AddChannelArgument("grpc.http2.min_time_between_pings_ms", 1000);
    builder.AddChannelArgument("grpc.http2.min_ping_interval_without_data_ms", 1000);
    builder.AddChannelArgument("grpc.http2.bdp_probe", 1);
    // Bounded: an unlimited size lets any peer of 0.0.0.0 make the server hold what it sends.
    builder.SetMaxReceiveMessageSize(maxReceiveMessageSize);
    // Sending has no limit, unlike receiving, because the size of an answer is decided by this
    // server and not by the peer.
    builder.AddChannelArgument("grpc.max_send_message_length", -1);
    // gRPC listens with SO_REUSEPORT by default: a second server on the same port (another root
    // folder, a copy started by hand) would bind beside this one and the kernel would split new
    // connections between the two. Without it, the second start fails on the taken port.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
}

// Precondition: run() has created the service, since the pointer is dereferenced unchecked. run()
// does so before it creates the first call.
PellinAsyncService& asyncService(GrpcAsyncServer& server) { return *server.internals().service; }

const Logger& callLogger(const GrpcAsyncServer& server) { return server.internals().callLogger; }

// The queue stays owned by the server. The pointer is null before run() and after a failed bind.
grpc::ServerCompletionQueue* serverQueue(GrpcAsyncServer& server) { return server.internals().queue.get(); }

// The pipeline manager is copied into the delegated call, not moved, because two other arguments
// of the same call read it and the order in which arguments are evaluated is not fixed.
GrpcAsyncServer::GrpcAsyncServer(std::shared_ptr<modules::PipelineManager> pipelineManager, const std::string& address,
                                 int port)
    : GrpcAsyncServer(pipelineManager, pipelineManager != nullptr, address, port,
                      ServerParts{pellinServiceCalls(), pipelineManagerSignals(pipelineManager)}) {}

// Whether a pipeline exists is passed as its own flag, so the parts can drive a server without a
// manager object. Nothing is bound here; run() does that.
GrpcAsyncServer::GrpcAsyncServer(std::shared_ptr<modules::PipelineManager> pipelineManager, bool hasPipeline,
                                 const std::string& address, int port, ServerParts parts)
    : LoggedComponent("GrpcServer"), pipelineManager_(std::move(pipelineManager)), hasPipeline_(hasPipeline),
      pubSubSignals_(std::make_shared<PubSubSignals>()), impl_(std::make_unique<Impl>()) {
    // Kept without brackets for the log. run() adds them for the listening string, where they
    // separate an IPv6 address from the port, as in [::1]:5000.
    impl_->address = ip_format::ConvertIP::toIPv6WithOutBrackets(address);
    impl_->port = port;
    impl_->parts = std::move(parts);
    impl_->callLogger = logger.getSubLogger("AsyncGrpcServerRequest");
    impl_->threadPool = std::make_unique<ThreadPool>(POOL_WORKERS);
    // The lambda holds its own copy of the logger, so a pool thread that logs does not reach
    // through this object.
    const Logger poolLogger = logger;
    impl_->threadPool->setLoggerFunc([poolLogger](const std::string& text) { poolLogger.warnStream() << text; });
    GRPCServerFileMonitor::getInstance();
}

// After a completed shutdown() the pool is already gone. The branch serves a server that never ran
// or failed to bind: shutdown() returns at once there, and the pool is still alive.
GrpcAsyncServer::~GrpcAsyncServer() {
    shutdown();
    if (impl_->threadPool) {
        impl_->threadPool->setLoggerFunc({});
    }
}

// Returns 0 until a bind succeeded. If the server was configured with port 0, the system picks a
// free one and this is the way to learn it.
int GrpcAsyncServer::listeningPort() const { return impl_->selectedPort; }

std::size_t GrpcAsyncServer::callCount(int family) const {
    return impl_->requests.at(static_cast<std::size_t>(clampFamily(family))).size();
}

// Returns false without a pipeline or when the port cannot be bound; no loop has been started in
// either case.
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
    // gRPC keeps this pointer and fills in the port during BuildAndStart(), so the target has to
    // outlive the builder's work. It is a member of Impl for that reason.
    builder.AddListeningPort(listening, grpc::InsecureServerCredentials(), &impl.selectedPort);
    impl.service = std::make_unique<PellinAsyncService>();
    builder.RegisterService(impl.service.get());
    impl.queue = builder.AddCompletionQueue(true);
    impl.server = builder.BuildAndStart();
    // Either sign counts as a failed bind. The undoing follows gRPC's rules: the server goes
    // first, the queue is shut down and drained before it is destroyed, and the service the server
    // had registered goes last.
    if (!impl.server || impl.selectedPort == 0) {
        logger.errorStream() << "could not bind " << listening << " (is the port taken by another server?)";
        impl.server.reset();
        impl.queue->Shutdown();
        drain(*impl.queue);
        impl.queue.reset();
        impl.service.reset();
        return false;
    }
    impl.wakeAlarm = std::make_unique<grpc::Alarm>();
    // Has to be set before the first sendRequest() and before the loops start: processRequest()
    // refuses to work and the loops end at once while it is false.
    running_.store(true);
    impl.runningStateChanged(true);
    // Registers the subscription slots while no call has been offered yet, so the first subscriber
    // already finds them.
    initYtlSignalContext();
    // One call per row is enough to start with, because each call brings its own successor in
    // processRequest(). The loops are not running yet, so these first steps have no competition.
    for (const CallRow& row : impl.parts.calls) {
        std::unique_ptr<GrpcServerRequest> call = row.create(*this, row);
        // Streaming calls get no step times and are therefore not measured. The others may keep a
        // pointer into the deque, as emplace_back() does not move the elements already in it.
        if (call->module() != STREAMING) {
            // The steps of each unary RPC are timed, so that the polling loop may step those known short.
            call->setStepTimes(&impl.stepTimes.emplace_back());
        }
        sendRequest(std::move(call));
    }
    // Only the streaming loop and, while that one is held, the standby wait in gRPC's poller: a
    // thread waiting there may be handed the polling and take a busy stream's completions, which
    // then cost one more wake-up each (a download ran at half the rate with a loop per family
    // waiting there). The other families' loops wait on their own event queues.
    impl.loops.push_back(impl.threadPool->enqueue([this] { pollQueue(); }));
    impl.loops.push_back(impl.threadPool->enqueue([this] { standBy(); }));
    // Together with the two loops above, the five non-streaming families occupy 7 of the 25 pool
    // workers for the server's whole run. That leaves 18 for subscription callbacks.
    for (const int family : LOOKUP_ORDER) {
        if (family != STREAMING) {
            impl.loops.push_back(impl.threadPool->enqueue([this, family] { handleRPCs(family); }));
        }
    }
    connectHandlers();
    logger.infoStream() << "Server listening on " << impl.address << ":" << impl.selectedPort;
    return true;
}

void GrpcAsyncServer::connectHandlers() {
    Impl& impl = *impl_;
    {
        // Two mutexes, so a subscription notice waiting for its callbacks does not hold up
        // background tasks. shutdown() takes them in the same order, which rules out a deadlock
        // between the two methods.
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

// Also protects the loops: an exception leaving one would end it and stay unseen in its future,
// because shutdown() only waits for the futures and never reads them.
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

// Takes over the call. It enters its table before its first step, because that step may start an
// operation, and route() can only match the resulting event to a call it finds there.
void GrpcAsyncServer::sendRequest(std::unique_ptr<GrpcServerRequest> request) {
    const std::shared_ptr<GrpcServerRequest> call(std::move(request));
    impl_->requests.at(static_cast<std::size_t>(clampFamily(call->module()))).insert(call);
    processRequest(call);
}

// Does one step of a call. The caller must make sure that no other thread steps the same call
// meanwhile, by the family's step mutex or the streaming baton.
void GrpcAsyncServer::processRequest(const std::shared_ptr<GrpcServerRequest>& request) {
    if (!running_.load()) {
        logger.traceStream() << "Will not process " << request->uid() << " since server has been shutdown";
        return;
    }
    RequestTable& table = impl_->requests.at(static_cast<std::size_t>(clampFamily(request->module())));
    // A call that has left CREATE has been taken by a client, so the next one is offered before
    // this one's work begins. Otherwise a slow step would keep other clients of the same RPC
    // waiting. newOnce() may return null, in which case no successor is added.
    if (request->callStatus() != CREATE) {
        std::unique_ptr<GrpcServerRequest> successor = request->newOnce();
        if (successor) {
            // All calls of one RPC share the same step times, so what was measured on earlier
            // calls decides where later ones are stepped.
            successor->setStepTimes(request->stepTimes());
            const std::shared_ptr<GrpcServerRequest> next(std::move(successor));
            table.insert(next);
            processRequest(next);
        }
    }
    request->process();
    // Only marked here, not removed: the call may still be in use further up the stack. The
    // family's loop takes it out later in recycle().
    if (isFinal(request->callStatus())) {
        table.markFinished(request->uid(), RequestTable::Clock::now());
    }
}

// Steps the held calls once more, since no queue event will come for them, and returns how long
// the caller may wait afterwards: 2 s if nothing was held, otherwise 200 ms, so that waiting calls
// are retried soon.
std::chrono::system_clock::time_point
GrpcAsyncServer::reDrive(ReDriveList& reDriven, const std::function<bool()>& keepGoing, std::mutex* stepMutex) {
    const auto deadline = std::chrono::system_clock::now() + LOOP_WAIT;
    if (reDriven.empty()) {
        return deadline;
    }
    reDriven.drive([&] { return running_.load() && std::chrono::system_clock::now() < deadline && keepGoing(); },
                   [&](const std::shared_ptr<GrpcServerRequest>& call) {
                       // Stays empty when no mutex is given, as the baton already keeps other
                       // threads out. With a mutex, it is held for one step and the status read
                       // after it, then released so that another thread can get in between two
                       // calls.
                       std::unique_lock<std::mutex> lock;
                       if (stepMutex != nullptr) {
                           lock = std::unique_lock<std::mutex>(*stepMutex);
                       }
                       guarded("call step", [&] { processRequest(call); });
                       return static_cast<int>(call->callStatus());
                   });
    return std::chrono::system_clock::now() + WAIT_AFTER_REDRIVE;
}

// Steps the call an event belongs to. A call that ends in CONTINUE_PROCESS has no operation to
// wait for and goes to the re-drive list; any other state waits for an event or is complete.
void GrpcAsyncServer::stepEvent(const FamilyEvent& event, ReDriveList& reDriven) {
    const std::shared_ptr<GrpcServerRequest>& call = event.call;
    call->noteEvent();
    const auto step = [&] {
        // Not ok means the operation did not succeed, so the call is finished before it is
        // processed. It still runs through processRequest(), which offers the successor and marks
        // the call finished.
        if (!event.ok) {
            logger.traceStream() << "CQ got non-ok status: " << call->uid();
            call->finish(call->resultStatus());
        }
        processRequest(call);
    };
    StepTimes* const times = call->stepTimes();
    const auto start = times != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    // By reference: a function object of this size would be copied to the heap per event.
    guarded("call step", std::ref(step));
    // Reached even if the step threw, because guarded() swallows the exception. Failed steps count
    // in the measurement too.
    if (times != nullptr) {
        times->note(std::chrono::steady_clock::now() - start);
    }
    if (call->callStatus() == CONTINUE_PROCESS) {
        reDriven.hold(call);
    } else {
        call->releaseCallIfComplete();
    }
}

// Each table is recycled only by its own family's loop, once per round, so at the latest about
// every two seconds when nothing happens.
void GrpcAsyncServer::recycle(RequestTable& table) {
    const std::vector<std::uint64_t> released = table.recycle(RequestTable::Clock::now());
    if (!released.empty() && logger.isEnabled(LogLevel::trace)) {
        for (const std::uint64_t uid : released) {
            logger.traceStream() << "DELETE " << uid;
        }
    }
}

// An alarm must not be set again while its event is outstanding. The exchange lets the first
// caller set it and turns further calls into no-ops until route() has taken the event and cleared
// the flag.
void GrpcAsyncServer::wakeStreamingLoop() {
    // Due in the past: an alarm due now waits for gRPC's next timer tick.
    if (!impl_->wakePending.exchange(true)) {
        impl_->wakeAlarm->Set(impl_->queue.get(), gpr_inf_past(GPR_CLOCK_MONOTONIC), nullptr);
    }
}

void GrpcAsyncServer::passOn(int family, FamilyEvent event) {
    // Noted before the push: the other way round, the family's loop could take the event and
    // report it stepped before it was ever counted.
    impl_->turns.at(static_cast<std::size_t>(family)).notePassedOn();
    impl_->familyEvents.at(static_cast<std::size_t>(family)).push(std::move(event));
}

// Saves the thread change for unary steps measured as short. Returns false with nothing done if
// the caller has to pass the event on.
bool GrpcAsyncServer::stepOnPollingLoop(int family, const FamilyEvent& event) {
    StepTimes* const times = event.call->stepTimes();
    FamilyTurn& turn = impl_->turns.at(static_cast<std::size_t>(family));
    // tryClaim() comes last on purpose: it is only reached when the other conditions hold, so no
    // early return leaves a claim behind unreleased.
    if (times == nullptr || !times->knownShort() || !turn.tryClaim()) {
        return false;
    }
    ReDriveList reDriven;
    {
        std::lock_guard<std::mutex> lock(turn.stepMutex());
        stepEvent(event, reDriven);
    }
    // The local list holds at most this one call. It is handed over while the turn is still
    // claimed, and marked so that the family's loop holds it for re-driving and does not treat it
    // as a new event.
    if (!reDriven.empty()) {
        passOn(family, FamilyEvent{event.call, event.ok, true});  // re-driven on its family's loop
    }
    turn.release();
    return true;
}

// Either the polling loop or the standby may arrive here. One of them holds the baton and steps
// everything, so a stream is never stepped by two threads; the other leaves its event and returns
// to polling.
void GrpcAsyncServer::stepStreaming(FamilyEvent event) {
    Impl& impl = *impl_;
    if (!impl.streamingBaton.takeOrLeave(event)) {
        return;  // the holder steps it
    }
    do {
        stepEvent(event, impl.streamingReDriven);
        // The holder keeps the baton as long as some stream steps itself, and does not use the
        // deadline reDrive() returns. On shutdown it leaves with the list possibly non-empty;
        // shutdown() clears it.
        while (running_.load() && !impl.streamingReDriven.empty()) {
            while (impl.streamingBaton.next(event)) {
                stepEvent(event, impl.streamingReDriven);
            }
            // A pass ends early for the events left meanwhile: they come first.
            reDrive(
                impl.streamingReDriven, [&impl] { return !impl.streamingBaton.hasEvents(); }, nullptr);
        }
    } while (impl.streamingBaton.nextOrGiveUp(event));
}

void GrpcAsyncServer::route(void* tag, bool ok, bool byStandby) {
    Impl& impl = *impl_;
    if (tag == nullptr) {
        // Cleared before a possible new wake-up below. With the flag still set,
        // wakeStreamingLoop() would do nothing and the streaming loop would sleep on until its
        // deadline.
        impl.wakePending.store(false);
        // The wake-up was the streaming loop's: the standby passes it on while that loop waits.
        if (byStandby && (impl.turn.loopWaiting() || !running_.load())) {
            wakeStreamingLoop();
        }
        return;
    }
    if (!running_.load()) {
        logger.traceStream() << "Will not process " << tagId(tag) << " since server has been shutdown";
        return;
    }
    // Ids are looked up table by table and the first match ends the search. An event whose call is
    // no longer in any table is dropped.
    for (const int family : LOOKUP_ORDER) {
        std::shared_ptr<GrpcServerRequest> call = impl.requests.at(static_cast<std::size_t>(family)).find(tagId(tag));
        if (!call) {
            continue;
        }
        // The event shares ownership of the call, which keeps it alive through the step even if
        // its table lets go of it.
        FamilyEvent event{std::move(call), ok};
        if (family == STREAMING) {
            stepStreaming(std::move(event));
        } else if (byStandby || !stepOnPollingLoop(family, event)) {
            passOn(family, std::move(event));
        }
        return;
    }
}

// The loop of one non-streaming family. Each round re-drives held calls, waits for one event and
// steps it. The step mutex shuts out the polling loop, which may be stepping a short call of the
// same family.
void GrpcAsyncServer::handleRPCs(int family) {
    Impl& impl = *impl_;
    RequestTable& table = impl.requests.at(static_cast<std::size_t>(family));
    FamilyEventQueue& events = impl.familyEvents.at(static_cast<std::size_t>(family));
    FamilyTurn& turn = impl.turns.at(static_cast<std::size_t>(family));
    ReDriveList reDriven;
    while (running_.load()) {
        const auto deadline = reDrive(
            reDriven, [] { return true; }, &turn.stepMutex());
        turn.noteReDriving(!reDriven.empty());
        FamilyEvent event;
        const bool got = events.pop_until(event, deadline);
        // Checked again after the wait, since closing the queue ends it too. An event taken at
        // that moment is dropped; shutdown() cancels its call.
        if (!running_.load()) {
            break;
        }
        if (got) {
            // This call was already stepped by the polling loop. It is only held here and gets its
            // next step in the coming reDrive() pass.
            if (event.reDrive) {
                reDriven.hold(event.call);
            } else {
                std::lock_guard<std::mutex> lock(turn.stepMutex());
                stepEvent(event, reDriven);
            }
            turn.noteReDriving(!reDriven.empty());
            // Reported for both kinds of event, as passOn() counted both.
            turn.noteStepped();
        }
        recycle(table);
    }
    logger.traceStream() << "Stopped RPC handler";
}

void GrpcAsyncServer::pollQueue() {
    Impl& impl = *impl_;
    RequestTable& table = impl.requests.at(STREAMING);
    while (running_.load()) {
        // The baton's holder re-drives the streams that step themselves until none is left, so the
        // wait needs no deadline of theirs; the one here only lets the table be recycled.
        const auto deadline = std::chrono::system_clock::now() + LOOP_WAIT;
        // beginWait() and endWait() bracket exactly the time spent in the queue. Everything
        // outside counts as being held up, which is what brings the standby in.
        impl.turn.beginWait();
        void* tag = nullptr;
        bool ok = false;
        const grpc::CompletionQueue::NextStatus status = impl.queue->AsyncNext(&tag, &ok, deadline);
        impl.turn.endWait();
        if (status == grpc::CompletionQueue::GOT_EVENT) {
            route(tag, ok, false);
        } else if (status == grpc::CompletionQueue::SHUTDOWN) {
            break;
        }
        recycle(table);
    }
    logger.traceStream() << "Stopped RPC handler";
}

// Takes over polling while the streaming loop is busy, for instance as baton holder of a long
// download. It waits in slices of 10 ms and so steps back shortly after that loop returns to its
// own wait.
void GrpcAsyncServer::standBy() {
    Impl& impl = *impl_;
    while (running_.load() && impl.turn.waitForHeldLoop()) {
        while (running_.load() && impl.turn.loopStillHeld()) {
            void* tag = nullptr;
            bool ok = false;
            const grpc::CompletionQueue::NextStatus status =
                impl.queue->AsyncNext(&tag, &ok, std::chrono::system_clock::now() + STANDBY_CHECK);
            if (status == grpc::CompletionQueue::GOT_EVENT) {
                route(tag, ok, true);
            } else if (status == grpc::CompletionQueue::SHUTDOWN) {
                return;
            }
        }
    }
}

// Does nothing unless the server is running, so a repeated call or the destructor after it is
// harmless. The order below matters: stop the loops, cancel the calls, stop the server, then empty
// the queue, and free the calls last.
void GrpcAsyncServer::shutdown() {
    if (!running_.load()) {
        return;
    }
    Impl& impl = *impl_;
    logger.infoStream() << "\nShutting down GRPC Server...\n";
    // Cleared first, so that steps still under way start nothing new and the loops end at their
    // next check.
    running_.store(false);
    impl.runningStateChanged(false);
    {
        std::lock_guard<std::mutex> pubSubLock(impl.pubSubHandlerMutex);
        std::lock_guard<std::mutex> backgroundLock(impl.backgroundHandlerMutex);
        impl.handlersConnected = false;
    }
    impl.handlerConnections.disconnectAll();
    // The loops check the flag after each wait: the streaming loop's wait on the queue is ended by
    // the wake-up alarm (its tag names no call, ids start at 1), the standby's by the stop, the
    // other loops' by closing their event queues. Only then are the calls touched from this thread.
    impl.turn.stop();
    for (FamilyEventQueue& events : impl.familyEvents) {
        events.notify_exit();
    }
    wakeStreamingLoop();
    for (std::future<void>& loop : impl.loops) {
        loop.wait();
    }
    impl.loops.clear();
    impl.streamingBaton.clear();
    impl.streamingReDriven.clear();
    const grpc::Status cancelled(grpc::StatusCode::CANCELLED, "");
    for (RequestTable& table : impl.requests) {
        for (const std::shared_ptr<GrpcServerRequest>& call : table.all()) {
            // Guarded one by one, so a call that fails to finish does not keep the remaining ones
            // from being cancelled.
            guarded("cancellation", [&] { call->finish(cancelled); });
        }
    }
    logger.debugStream() << "Cancelled all requests\n";
    logger.debugStream() << "Stopping service";
    // Calls still open after one second are cancelled by gRPC. The queue may only be shut down
    // after this, because the server still puts events into it.
    impl.server->Shutdown(std::chrono::system_clock::now() + SHUTDOWN_DEADLINE);
    logger.debugStream() << "Stopped service\n";
    logger.debugStream() << "Stopping CompletionQueue";
    impl.queue->Shutdown();
    logger.debugStream() << "Stopped CompletionQueue\n";
    logger.debugStream() << "Draining requests";
    drain(*impl.queue);
    logger.debugStream() << "Drained all requests from CompletionQueue\n";
    // The alarm and the calls go only after the drain, when no operation of theirs can be
    // outstanding in the queue any more.
    impl.wakeAlarm.reset();
    for (RequestTable& table : impl.requests) {
        table.clear();
    }
    impl.threadPool.reset();
    logger.infoStream() << "\nShut down GRPC Server FINISHED\n";
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
