/*
 * Runs the driver session: the thread that calls run opens the sockets and serves them and the
 * timers, while a second thread hands packets to the subscribers. Datagrams go from startReceive
 * through receiveWaiting to the context's process method; data packets return through
 * producePacket into packetQueue_, which deliverPackets empties. Failures on either thread end the
 * session and are thrown again from run. The generation_ counter tells handlers of an earlier run
 * from those of the current one, and stopping asks both threads to finish.
 */
#include <udp_hd/UdpHDLidarClient.h>

#include <chrono>
#include <exception>
#include <sstream>
#include <utility>

#include <boost/asio/post.hpp>

#include <logging_manager/LoggingManager.h>
#include <varnello_client/ClientErrors.h>

#include <udp_hd/IO_Context.h>
#include <udp_hd/UdpHdFormat.h>

namespace varnello {
namespace client {

namespace {

constexpr const char* BROADCAST_HOST = "255.255.255.255";
// Data packets are made in the buffers of delivered ones: two reorder windows and a delivery
// batch are usually between the socket and the subscribers.
constexpr std::size_t POOL_KEEP_COUNT = 96;
constexpr std::size_t POOL_KEEP_BYTES = std::size_t{1} << 20;

// The steady clock does not follow changes of the system time, so the intervals measured with it
// cannot jump.
std::int64_t steadyClockNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// An empty now selects the steady clock; passing another one lets the caller control time.
UdpHDLidarClient::UdpHDLidarClient(const IO_Sensor_Client_Params& params, Now now)
    : now_(now ? std::move(now) : Now(steadyClockNow)), packetPool_(POOL_KEEP_COUNT, POOL_KEEP_BYTES),
      connectTimer_(ioContext()), watchdogTimer_(ioContext()) {
    params_ = params;
    setLogger(LoggingManager::getInstance().getLogger("UDP HD Lidar Driver"));
    deviceInfo_ = std::make_shared<DeviceInfoDriver>(params_.host);
    std::map<std::string, std::string>& map = deviceInfo_->deviceProperties();
    map["driver"] = "UDP_HD";
    // Creates the entry with an empty value, which means no multicast group. The run method reads
    // it when it opens the sockets, so a group must be set before that.
    map["group_ip"];
}

// The stop call signals but does not wait, so run must have returned before the client is
// destroyed.
UdpHDLidarClient::~UdpHDLidarClient() {
    stop();
    sessionStartHook = nullptr;
    devicePropertiesHook = nullptr;
}

std::map<std::string, std::string>& UdpHDLidarClient::properties() { return deviceInfo_->deviceProperties(); }

void UdpHDLidarClient::setDeviceUser(const std::string&) {
    logger.warnStream() << "setDeviceUser call not implemented!";
}

void UdpHDLidarClient::setDevicePwd(const std::string&) { logger.warnStream() << "setDevicePwd call not implemented!"; }

// Returns false and leaves the address untouched until the DIFOP context has accepted its first
// sender.
bool UdpHDLidarClient::admittedSource(boost::asio::ip::address& address) const {
    std::lock_guard<std::mutex> lock(contextMutex_);
    if (!difopContext_ || !difopContext_->firstSource) {
        return false;
    }
    address = difopContext_->firstSource->address();
    return true;
}

template <class Context>
void UdpHDLidarClient::startReceive(const std::shared_ptr<Context>& context) {
    // The handler keeps the generation it was started in and the shared context, so the context
    // outlives the wait and a handler left from an ended run does nothing.
    const std::uint64_t generation = generation_;
    // Waits for readiness without reading, so that receiveWaiting can then fetch several datagrams
    // at once.
    context->socket.async_wait(
        boost::asio::socket_base::wait_read, [this, context, generation](const boost::system::error_code& error) {
            if (error == boost::asio::error::operation_aborted || stopping || generation != generation_) {
                return;
            }
            if (error) {
                failRead(error);
            }
            receiveWaiting(context, generation);
        });
}

// One batch of waiting datagrams, processed in arrival order. A full batch may have left more
// behind: the next batch is posted rather than awaited (no readiness round trip through the
// reactor), and the other socket and the timers get their turn in between.
template <class Context>
void UdpHDLidarClient::receiveWaiting(const std::shared_ptr<Context>& context, std::uint64_t generation) {
    boost::system::error_code error;
    const std::size_t count = context->receiveWaiting(error);
    if (error) {
        failRead(error);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (stopping) {
            return;
        }
        bool tooLong = false;
        const std::size_t bytes = context->takeDatagram(i, tooLong);
        if (tooLong) {
            failRead(boost::asio::error::message_size);
        }
        // A refused packet ends the session: the rest of the batch is dropped and no new wait is
        // started.
        if (!context->process(bytes)) {
            stop();
            return;
        }
    }
    if (stopping) {
        return;
    }
    if (count == context->batchSlots()) {
        boost::asio::post(ioContext(), [this, context, generation] {
            if (!stopping && generation == generation_) {
                receiveWaiting(context, generation);
            }
        });
    } else {
        startReceive(context);
    }
}

// Does not return, which is why callers have no return after it. The exception leaves the handler
// through ioContext().run() and is caught in run.
void UdpHDLidarClient::failRead(const boost::system::error_code& error) {
    logger.errorStream() << "Error reading socket: " << error.message();
    throw SocketReadError(error.message());
}

// Called with the DIFOP mutex held. Asio does not run the handler inside this call, so
// onWriteComplete can lock the mutex later. sendBuffer must stay unchanged until then; the
// callback still being set holds back the next request that would overwrite it.
void UdpHDLidarClient::writeToSensor(const std::shared_ptr<IO_Context_DIFOP>& context) {
    const std::uint64_t generation = generation_;
    context->socket.async_send_to(boost::asio::buffer(context->sendBuffer), context->endpoint,
                                  [this, context, generation](const boost::system::error_code& error, std::size_t) {
                                      if (error == boost::asio::error::operation_aborted || stopping ||
                                          generation != generation_) {
                                          return;
                                      }
                                      if (error) {
                                          logger.errorStream() << "Error writing to socket: " << error.message();
                                          context->onWriteComplete(false, "Unable to write to socket");
                                      } else {
                                          context->onWriteComplete(true, "Write success");
                                      }
                                  });
}

// Blocks until the session ends and throws again the last failure that was kept. May be called
// again after it has returned.
void UdpHDLidarClient::run() {
    logger.debugStream() << "HD_Udp_Lidar::run() called";
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto keep = [&](std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(failureMutex);
        failure = std::move(error);
    };
    stopping = false;
    statistics_.reset();
    // A stopped io_context does no work until it is restarted. Raising the generation next makes
    // handlers still queued from the run before return at once.
    ioContext().restart();
    ++generation_;
    packetsSinceTick_ = 0;
    try {
        // The thread refers to locals of run, which is valid because run joins it before
        // returning.
        deliveryThread_ = std::thread([this, &keep] {
            try {
                deliverPackets();
            } catch (...) {
                keep(std::current_exception());
                stop();
            }
        });
        // The timeout is in milliseconds: 5000 becomes 5,000,000 microseconds. The first data
        // packet cancels the timer.
        connectTimer_.expires_after(std::chrono::microseconds(params_.connectTimeout * 1000));
        connectTimer_.async_wait([this](const boost::system::error_code& error) { handleConnectTimeout(error); });
        // With the broadcast host just the DIFOP socket is opened, on the configured port and
        // without a group; no data packets are received.
        if (params_.host == BROADCAST_HOST) {
            auto difop = std::make_shared<IO_Context_DIFOP>(*this, ioContext());
            {
                // The pointer is set under the lock because configureSensor and admittedSource
                // read it under the same one.
                std::lock_guard<std::mutex> lock(contextMutex_);
                difopContext_ = difop;
                msopContext_.reset();
            }
            difop->open(params_.host, static_cast<std::uint32_t>(params_.port), "");
            startReceive(difop);
        } else {
            const std::string group = properties()["group_ip"];
            auto msop = std::make_shared<IO_Context_MSOP>(*this, ioContext());
            {
                std::lock_guard<std::mutex> lock(contextMutex_);
                msopContext_ = msop;
            }
            msop->open(params_.host, udp_hd::MSOP_PORT, group);
            startReceive(msop);
            auto difop = std::make_shared<IO_Context_DIFOP>(*this, ioContext());
            {
                std::lock_guard<std::mutex> lock(contextMutex_);
                difopContext_ = difop;
            }
            difop->open(params_.host, udp_hd::DIFOP_PORT, group);
            startReceive(difop);
        }
        // Runs after the sockets are open but before any handler has run; a false result ends the
        // session as an error.
        if (sessionStartHook && !sessionStartHook(ioContext())) {
            throw std::runtime_error("Cannot start UDP networking session");
        }
        ioContext().run();
    } catch (const std::exception& error) {
        logger.warnStream() << error.what();
        keep(std::current_exception());
        // Without stop the delivery thread would stay in its wait and the join below would block.
        stop();
    } catch (...) {
        logger.warnStream() << "Unknown exception";
        keep(std::current_exception());
        stop();
    }
    closeSession();
    if (deliveryThread_.joinable()) {
        deliveryThread_.join();
    }
    {
        // Packets that were not delivered must not reach the subscribers of the next run.
        std::lock_guard<std::mutex> lock(queueMutex_);
        packetQueue_.clear();
    }
    logger.debugStream() << "HD_Udp_Lidar::run() exited";
    std::lock_guard<std::mutex> lock(failureMutex);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// On the I/O thread once its run has returned: the timers and sockets are touched here only.
void UdpHDLidarClient::closeSession() {
    connectTimer_.cancel();
    watchdogTimer_.cancel();
    std::lock_guard<std::mutex> lock(contextMutex_);
    boost::system::error_code ignored;
    if (difopContext_) {
        difopContext_->socket.close(ignored);
    }
    if (msopContext_) {
        msopContext_->socket.close(ignored);
    }
}

// Only the first call of a run gets past the exchange, so it may be called repeatedly and from
// either thread.
void UdpHDLidarClient::stop() {
    if (stopping.exchange(true)) {
        return;
    }
    const std::uint64_t generation = generation_;
    // Posted because the timers and sockets belong to the I/O thread. The stop below can end the
    // run before this gets its turn; it then stays queued until the next run, where the generation
    // check discards it.
    boost::asio::post(ioContext(), [this, generation] {
        if (generation != generation_) {
            return;  // posted for a run that has ended
        }
        connectTimer_.cancel();
        watchdogTimer_.cancel();
        std::lock_guard<std::mutex> lock(contextMutex_);
        boost::system::error_code ignored;
        if (difopContext_) {
            difopContext_->socket.cancel(ignored);
        }
        if (msopContext_) {
            msopContext_->socket.cancel(ignored);
        }
    });
    ioContext().stop();
    // The flag was set without this lock. Taking it here ensures the delivery thread is either
    // waiting already or will see the flag, so the wake-up cannot be missed.
    std::lock_guard<std::mutex> lock(queueMutex_);
    queueCondition_.notify_all();
}

void UdpHDLidarClient::producePacket(std::vector<std::uint8_t> packet) {
    // The first packet of a run ends the connect phase and hands supervision over to the watchdog.
    if (statistics_.framesReceived == 0) {
        connectTimer_.cancel();
        armWatchdog();
    }
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        wasEmpty = packetQueue_.empty();
        packetQueue_.push_back(packetPool_.wrap(std::move(packet)));
        const std::uint64_t length = packetQueue_.size();
        // Measured before the trimming below, so with a queueLimit of 100 the peak can read 101.
        if (length > statistics_.peakQueue) {
            statistics_.peakQueue = length;
        }
        ++statistics_.framesReceived;
        ++packetsSinceTick_;
        // The oldest packets are dropped first. A negative limit counts as 0 instead of turning
        // into a huge unsigned number; at 0 the new packet itself is dropped too.
        while (packetQueue_.size() > static_cast<std::size_t>(std::max(params_.queueLimit, 0))) {
            packetQueue_.pop_front();
            ++statistics_.framesDropped;
        }
    }
    // The delivery thread waits only on an empty queue: a packet joining others wakes nobody.
    if (wasEmpty) {
        queueCondition_.notify_one();
    }
}

void UdpHDLidarClient::deliverPackets() {
    // Packets are taken in batches, all that wait at once, so that a window's worth of packets costs
    // one hand-off rather than one each.
    std::deque<Packet> batch;
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        queueCondition_.wait(lock, [this] { return !packetQueue_.empty() || stopping; });
        if (stopping) {
            return;
        }
        // The queue takes over the empty batch, and the lock is released while subscribers run, so
        // receiving is not held up. queueLimit therefore bounds the waiting packets, not those
        // already in the batch.
        batch.swap(packetQueue_);
        lock.unlock();
        for (Packet& packet : batch) {
            if (stopping) {
                break;
            }
            produce(packet);
            // Released right after its delivery, so its buffer need not wait for the end of the
            // batch.
            packet.reset();
        }
        batch.clear();
        lock.lock();
    }
}

void UdpHDLidarClient::handleConnectTimeout(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    const std::string group = properties()["group_ip"];
    std::ostringstream text;
    text << "Connection (" << params_.name << ":" << (group.empty() ? params_.host : "group_ip:" + group)
         << ") timed out after receiving no data for " << static_cast<double>(params_.connectTimeout) / 1000.0
         << " seconds";
    // Thrown from a timer handler, this leaves ioContext().run() and reaches the caller of run.
    throw SocketConnectError(text.str());
}

void UdpHDLidarClient::armWatchdog() {
    watchdogTimer_.expires_after(std::chrono::microseconds(1'000'000));
    watchdogTimer_.async_wait([this](const boost::system::error_code& error) { handleWatchdog(error); });
}

void UdpHDLidarClient::handleWatchdog(const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
        return;
    }
    // Ticks come once a second and look at the packets since the last one. A sensor that falls
    // silent just after a tick passes the next and is noticed at the one after, so detection takes
    // between one and two seconds.
    if (packetsSinceTick_ != 0) {
        packetsSinceTick_ = 0;
        armWatchdog();
        return;
    }
    logger.warnStream() << "Connection (" << params_.name << ":" << params_.host
                        << ") timed out. No data received for more than " << 1000 << " milliseconds.";
    // The timer is not armed again after this, so a silence is reported once in a run.
    timeout_();
}

// With checkParameters the values must be texts; motorSpeed is turned into a number and unknown
// keys are left out. The sizes then differ, so motorSpeed plus one unknown key gives 1 against 2
// and the request is refused. An empty request is refused in both modes.
bool UdpHDLidarClient::checkRequest(const ConfigMap& request, bool checkParameters, ConfigMap& scheduled) {
    scheduled.clear();
    if (!checkParameters) {
        scheduled = request;
    } else {
        for (const auto& [key, value] : request) {
            const std::string& text = std::get<std::string>(value);
            if (key == "motorSpeed") {
                scheduled[key] = std::stoi(text);
            } else if (key == "new_host" || key == "target" || key == "mask") {
                scheduled[key] = text;
            }
        }
    }
    return !request.empty() && scheduled.size() == request.size();
}

// Only schedules the request: true means it was accepted, and process sends it with the next valid
// DIFOP packet. The result comes later through done, which is also called at once with false when
// the request is refused here.
bool UdpHDLidarClient::configureSensor(ConfigMap&& request, std::function<void(bool, std::string)> done,
                                       bool checkParameters) {
    std::shared_ptr<IO_Context_DIFOP> difop;
    {
        // The pointer is copied and this lock released before the context's own mutex is taken, so
        // the two are not held together.
        std::lock_guard<std::mutex> lock(contextMutex_);
        difop = difopContext_;
    }
    if (!difop) {
        done(false, "not running");
        return false;
    }
    std::lock_guard<std::mutex> lock(difop->mutex);
    // A callback that is still set marks a request not yet answered; accepting another would
    // overwrite it.
    if (difop->configurationCallback) {
        done(false, "Async usage prevented due to previous configuration scheduled");
        return false;
    }
    ConfigMap scheduled;
    if (!checkRequest(request, checkParameters, scheduled)) {
        done(false, "Cannot process parameters");
        return false;
    }
    difop->pendingConfiguration = std::move(scheduled);
    difop->configurationCallback = std::move(done);
    return true;
}

}  // namespace client
}  // namespace varnello
