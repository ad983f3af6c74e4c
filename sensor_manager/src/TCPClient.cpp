/*
 * Receives framed sensor packets over TCP, with TLS when a device login is set, and hands them to
 * subscribers. run blocks its caller: that thread resolves, connects, reads and cuts the bytes
 * into frames, while a second thread takes finished packets from a bounded queue and delivers
 * them. Errors in either thread are stored, stop the run and are thrown again from run once both
 * are finished. stop may come from another thread; it sets a flag and posts the closing, so
 * sockets and timers stay with the run's thread.
 */
#include <sensor_manager/TCPClient.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/crypto.h>

#include <varnello_client/AuthenticateDevice.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/PacketPool.h>

namespace varnello {
namespace client {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::chrono::milliseconds kSilenceWatchPeriod{1000};
constexpr std::chrono::milliseconds kTlsCloseBound{1000};
// Upper limit of one read, 262144 bytes. A single buffer of this size is enough because the next
// read starts after the last one has been processed.
constexpr std::size_t kTcpReadChunk = 256 * 1024;
// Frames are read into the buffers of released ones: as many as are usually between the reader
// and the subscribers, at most 16 MiB of them.
constexpr std::size_t kPoolKeepCount = 8;
constexpr std::size_t kPoolKeepBytes = std::size_t{16} << 20;

// Asio completes cancelled operations with operation_aborted. The handlers treat that as a normal
// end and not as a failure of the connection.
bool cancelledStep(const boost::system::error_code& error) { return error == asio::error::operation_aborted; }

}  // namespace

template <typename Header>
struct TCPClient<Header>::Impl : FrameSink {
    using Stream = AuthenticateDevice::Stream;

    Impl(TCPClient& client, std::string hostText, std::string portText, std::uint64_t bound,
         std::chrono::milliseconds timeout, std::size_t maxFrameSize)
        : owner(client), io(client.ioContext()), host(std::move(hostText)), port(std::move(portText)),
          where(host + ":" + port), queueBound(bound), connectTimeout(timeout), tls(asio::ssl::context::tls_client),
          connectTimer(io), dataTimer(io), closeTimer(io), reader(maxFrameSize), chunk(kTcpReadChunk),
          pool(kPoolKeepCount, kPoolKeepBytes) {
        tls.set_options(asio::ssl::context::no_compression);
    }

    // A plain memset before the memory is released could be optimised away; OPENSSL_cleanse is
    // not.
    ~Impl() override { OPENSSL_cleanse(password.data(), password.size()); }

    // --- the run's thread -------------------------------------------------------------------

    void prepareRun() {
        // frame and checkDeadline take framesReceived as the sign that this run has had a frame,
        // so the count of an earlier run must be gone.
        owner.statistics_.reset();
        // After a finished run the I/O context stays stopped, and without restart the next
        // io.run() would return at once.
        io.restart();
        reader.reset();
        failure = nullptr;
        watching = false;
        tlsEstablished = false;
        readingBody = false;
        framesSinceCheck = 0;
        {
            std::lock_guard<std::mutex> lock(loginMutex);
            // TLS needs both parts of the login. A user without a password connects plainly, and
            // the warning then says 'complete'. The run works on copies, so setters called
            // meanwhile affect the next run.
            secure = !user.empty() && !password.empty();
            runUser = user;
            OPENSSL_cleanse(runPassword.data(), runPassword.size());
            runPassword = password;
            if (!secure && !warnedPlain) {
                warnedPlain = true;
                owner.getLogger().warnStream() << "No " << (user.empty() && password.empty() ? "" : "complete ")
                                               << "device login for (" << where << "): connecting without TLS";
            }
        }
        if (secure) {
            // A fresh stream or socket for each run, since a TLS stream cannot be used again after
            // its shutdown.
            stream = std::make_shared<Stream>(io, tls);
            configureVerification();
        } else {
            plain = std::make_unique<tcp::socket>(io);
        }
    }

    // Three cases: a CA file turns on peer verification, and an unusable one ends the run before
    // connecting. A pin alone sets no mode here and is handed to AuthenticateDevice. With neither,
    // verification is off and a warning is written once per client.
    void configureVerification() {
        const auto& props = owner.properties();
        const auto pinIt = props.find(kCertificatePinProperty);
        const auto caIt = props.find(kCaFileProperty);
        pin = pinIt == props.end() ? std::string() : pinIt->second;
        if (caIt != props.end() && !caIt->second.empty()) {
            boost::system::error_code error;
            tls.load_verify_file(caIt->second, error);
            if (error) {
                throw ExceptionAuthenticationFailed("Secure connection (" + where + ") failed: CA file " +
                                                    caIt->second + " not usable: " + error.message());
            }
            stream->set_verify_mode(asio::ssl::verify_peer);
        } else if (pin.empty()) {
            stream->set_verify_mode(asio::ssl::verify_none);
            if (!warnedUnverified) {
                warnedUnverified = true;
                owner.getLogger().warnStream()
                    << "The certificate of (" << where << ") is not verified: its vault entry has no pin or CA file";
            }
        }
    }

    void startDataConnect() {
        owner.getLogger().infoStream() << "Attempting to connect (" << where << ")...";
        tcp::resolver resolver(io);
        boost::system::error_code error;
        // This call blocks the run's thread, so a stop arriving meanwhile is noticed at the check
        // below, before new work is started.
        const tcp::resolver::results_type endpoints =
            resolver.resolve(host, port, tcp::resolver::address_configured, error);
        if (error || endpoints.empty()) {
            const std::string reason = error ? error.message() : "no address";
            owner.getLogger().errorStream() << "Unable to resolve host (" << where << ")! " << reason;
            throw SocketBindError(reason);
        }
        if (stopped) {
            return;
        }
        // The deadline spans connecting, the TLS login and the wait for the first frame, because
        // frame() is what cancels it. Being connected is not enough.
        connectTimer.expires_after(connectTimeout);
        connectTimer.async_wait([self = shared()](const boost::system::error_code& e) { self->checkDeadline(e); });
        if (secure) {
            auth = std::make_unique<AuthenticateDevice>(stream, *endpoints.begin(), runUser, runPassword, pin);
            auth->connectReport(
                [self = shared()](bool ok, const std::string& reason) { self->handleSecureConnect(ok, reason); });
            // The run's copy is wiped once the authenticator is built; the next run takes a new
            // copy from password.
            OPENSSL_cleanse(runPassword.data(), runPassword.size());
            runPassword.clear();
            auth->asyncConnect(endpoints);
        } else {
            asio::async_connect(*plain, endpoints,
                                [self = shared()](const boost::system::error_code& e, const tcp::endpoint&) {
                                    self->handleDataConnect(e);
                                });
        }
    }

    void handleDataConnect(const boost::system::error_code& error) {
        if (cancelledStep(error) || stopped) {
            return;
        }
        if (error) {
            owner.getLogger().errorStream() << "Unable to bind to socket (" << where << ")! " << error.message();
            // Exceptions thrown in a handler leave io.run() and land in run(), which stores them
            // and rethrows them after cleaning up.
            throw SocketBindError(error.message());
        }
        owner.getLogger().infoStream() << "Connection (" << where << ") established";
        startDataRead();
    }

    void handleSecureConnect(bool success, const std::string& reason) {
        if (stopped) {
            return;
        }
        const std::string text = "Secure connection (" + where + ") failed: ";
        if (!success && !auth->connected()) {
            // The sensor was not reached: no refusal, so the manager tries again like after a plain failure.
            owner.getLogger().errorStream() << "Unable to bind to socket (" << where << ")! " << reason;
            throw SocketBindError(reason);
        }
        if (!success) {
            owner.getLogger().errorStream() << text << reason;
            throw ExceptionAuthenticationFailed(text + reason);
        }
        // From here on closeConnection says goodbye with a TLS shutdown instead of just closing
        // the socket.
        tlsEstablished = true;
        owner.getLogger().infoStream() << "Secure connection (" << where << ") established";
        startDataRead();
    }

    void startDataRead() {
        if (stopped) {
            return;
        }
        // The handler holds a shared pointer, so the Impl outlives a pending read.
        auto done = [self = shared()](const boost::system::error_code& e, std::size_t n) { self->handleRead(e, n); };
        if (secure) {
            stream->async_read_some(asio::buffer(chunk), done);
        } else {
            plain->async_read_some(asio::buffer(chunk), done);
        }
    }

    void handleRead(const boost::system::error_code& error, std::size_t count) {
        if (cancelledStep(error) || stopped) {
            return;
        }
        // The sensor closing the connection arrives here too, as an end-of-file error, and ends
        // the run with SocketReadError.
        if (error) {
            const char* part = readingBody ? "body" : "header";
            owner.getLogger().errorStream() << "Error reading " << part << ": " << error.message();
            throw SocketReadError(error.message());
        }
        // The sink functions below are called from the reader. The chunk is overwritten by the
        // next read, so that read may start only after feed returns.
        reader.feed(chunk.data(), count, *this);
        startDataRead();
    }

    // Raw subscribers get a packet in two pieces, the header here and the rest in frame(). For a
    // frame of kSize + 1000 bytes that is kSize bytes, then 1000. The copies are made only when
    // somebody listens.
    void header(const PacketHeader& h) override {
        readingBody = true;
        if (owner.rawSubscriberCount() > 0) {
            owner.rawBytes_(std::vector<std::uint8_t>(h.bytes.begin(), h.bytes.end()));
        }
    }

    void frame(std::vector<std::uint8_t>&& bytes) override {
        readingBody = false;
        if (owner.rawSubscriberCount() > 0) {
            // Copied before the buffer is moved into the packet below. The header is left out
            // because header() has sent it already.
            owner.rawBytes_(std::vector<std::uint8_t>(bytes.begin() + PacketHeader::kSize, bytes.end()));
        }
        // A raw subscriber may have called stop during the call above; the frame is then
        // discarded.
        if (stopped) {
            return;
        }
        // The first frame swaps the connect deadline for the silence watch. This must come before
        // enqueue, which raises framesReceived.
        if (!watching && owner.statistics_.framesReceived == 0) {
            connectTimer.cancel();
            watching = true;
            armSilenceWatch();
        }
        enqueue(pool.wrap(std::move(bytes)));
        ++framesSinceCheck;
    }

    // A full queue drops its oldest packet, so slow subscribers lose old data and reading goes on.
    // With a bound of 2 and two packets waiting, a third makes peakQueue 3, then the first is
    // removed and framesDropped rises by 1. A bound of 0 drops the new packet itself.
    void enqueue(Packet packet) {
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            wasEmpty = queue.empty();
            queue.push_back(std::move(packet));
            auto& stats = owner.statistics_;
            stats.peakQueue = std::max<std::uint64_t>(stats.peakQueue, queue.size());
            ++stats.framesReceived;
            while (queue.size() > queueBound) {
                queue.pop_front();
                ++stats.framesDropped;
            }
        }
        // The delivery thread waits only on an empty queue; waking it for every frame would cost a
        // system call per frame while it is busy anyway.
        if (wasEmpty) {
            queueCondition.notify_one();
        }
    }

    std::vector<std::uint8_t> frameBuffer() override { return pool.take(); }

    void armSilenceWatch() {
        dataTimer.expires_after(kSilenceWatchPeriod);
        dataTimer.async_wait([self = shared()](const boost::system::error_code& e) { self->checkDataTimeout(e); });
    }

    void checkDeadline(const boost::system::error_code& error) {
        // Does nothing once a frame came or the run is stopping, whether or not the cancel was in time.
        if (cancelledStep(error) || stopped || owner.statistics_.framesReceived > 0) {
            return;
        }
        // Whole seconds by integer division: a timeout of 1500 ms is reported as 1.
        throw SocketConnectError("Connection (" + where + ") timed out after receiving no data for " +
                                 std::to_string(connectTimeout.count() / 1000) + " seconds.");
    }

    // Counts frames per period instead of re-arming the timer for each frame. A frame 0.1 s after
    // arming satisfies the check at 1 s, so silence from then on is noticed at 2 s, after 1.9 s.
    // The watch is not armed again after a timeout, which makes it one report per run; the
    // connection itself is left open.
    void checkDataTimeout(const boost::system::error_code& error) {
        if (cancelledStep(error) || stopped) {
            return;
        }
        if (framesSinceCheck == 0) {
            owner.getLogger().warnStream() << "Connection (" << where << ") timed out. No data received for more than "
                                           << kSilenceWatchPeriod.count() << " milliseconds.";
            owner.timeout_();
            return;
        }
        framesSinceCheck = 0;
        armSilenceWatch();
    }

    // Posted by stop; runs on the run's thread, which alone touches sockets and timers.
    void closeConnection() {
        connectTimer.cancel();
        dataTimer.cancel();
        boost::system::error_code ignored;
        // Closing the socket completes a pending connect or read with operation_aborted, which the
        // handlers ignore.
        if (plain) {
            plain->close(ignored);
        }
        if (!stream) {
            return;
        }
        // Without a finished handshake there is no TLS session to end, so the socket is closed
        // directly.
        if (!tlsEstablished) {
            stream->lowest_layer().close(ignored);
            return;
        }
        // close_notify goes out; the peer's answer is awaited at most kTlsCloseBound.
        stream->lowest_layer().cancel(ignored);
        closeTimer.expires_after(kTlsCloseBound);
        // Whichever comes first, the peer's answer or the timer, closes the socket. Closing also
        // ends a shutdown still waiting, so io.run() can return. The second call of closeLowest
        // finds the socket closed and its error is ignored.
        closeTimer.async_wait([self = shared()](const boost::system::error_code&) { self->closeLowest(); });
        stream->async_shutdown([self = shared()](const boost::system::error_code&) {
            self->closeTimer.cancel();
            self->closeLowest();
        });
    }

    void closeLowest() {
        boost::system::error_code ignored;
        if (stream) {
            stream->lowest_layer().close(ignored);
        }
    }

    void releaseConnection() {
        auth.reset();
        stream.reset();
        plain.reset();
        std::lock_guard<std::mutex> lock(queueMutex);
        // Packets left over from this run must not reach subscribers in the next one.
        queue.clear();
    }

    // --- any thread -------------------------------------------------------------------------

    void storeFailure(std::exception_ptr error) {
        std::lock_guard<std::mutex> lock(failureMutex);
        // The first failure is kept, since later ones are often its consequences; run rethrows
        // that one.
        if (!failure) {
            failure = std::move(error);
        }
    }

    // The empty locked block closes a gap: the delivery thread could have seen stopped as false
    // but not be waiting yet, and would then miss the notification. Taking the mutex once makes
    // sure it is either waiting or about to see the new value.
    void wakeDelivery() {
        { std::lock_guard<std::mutex> lock(queueMutex); }
        queueCondition.notify_all();
    }

    // --- the delivery thread ----------------------------------------------------------------

    void signalPackets() {
        try {
            for (;;) {
                Packet packet;
                {
                    std::unique_lock<std::mutex> lock(queueMutex);
                    // stopped is tested before the queue is used, so packets still waiting at a
                    // stop are not delivered.
                    queueCondition.wait(lock, [this] { return stopped || !queue.empty(); });
                    if (stopped) {
                        return;
                    }
                    packet = std::move(queue.front());
                    queue.pop_front();
                }
                // Called without the mutex, so a slow subscriber does not hold up enqueue on the
                // reading thread.
                owner.produce(packet);
            }
        } catch (...) {
            // An exception from a subscriber ends the whole run: it is stored for run to rethrow,
            // and stop wakes the I/O thread.
            storeFailure(std::current_exception());
            owner.stop();
        }
    }

    std::shared_ptr<Impl> shared() { return self.lock(); }

    TCPClient& owner;
    asio::io_context& io;
    const std::string host;
    const std::string port;
    // Built from the members host and port, so it has to be declared after them; members are
    // initialised in declaration order.
    const std::string where;
    const std::uint64_t queueBound;
    const std::chrono::milliseconds connectTimeout;
    // Weak, because an owning pointer to itself would keep the Impl alive for good. The client's
    // constructor fills it in once the shared pointer exists.
    std::weak_ptr<Impl> self;

    asio::ssl::context tls;
    std::unique_ptr<tcp::socket> plain;
    std::shared_ptr<Stream> stream;
    std::unique_ptr<AuthenticateDevice> auth;
    asio::steady_timer connectTimer;
    asio::steady_timer dataTimer;
    asio::steady_timer closeTimer;
    FrameReader reader;
    std::vector<std::uint8_t> chunk;
    PacketPool pool;
    bool readingBody = false;
    bool watching = false;
    bool tlsEstablished = false;
    std::uint32_t framesSinceCheck = 0;
    bool secure = false;
    std::string pin;
    std::string runUser;
    std::string runPassword;

    std::mutex loginMutex;
    std::string user;
    std::string password;
    bool warnedPlain = false;
    bool warnedUnverified = false;

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<Packet> queue;
    // True means idle. run claims the client by switching it to false, and stop switches it back.
    std::atomic<bool> stopped{true};

    std::mutex failureMutex;
    std::exception_ptr failure;
};

template <typename Header>
TCPClient<Header>::TCPClient(std::string host, std::string port, std::uint64_t queueBound,
                             std::chrono::milliseconds connectTimeout, std::size_t maxFrameSize)
    : impl_(std::make_shared<Impl>(*this, std::move(host), std::move(port), queueBound, connectTimeout, maxFrameSize)) {
    impl_->self = impl_;
}

template <typename Header>
TCPClient<Header>::~TCPClient() {
    stop();
    // A stop of an idle client posts nothing and every run drains its own steps; this only makes
    // sure no handler outlives the I/O context.
    impl_->io.restart();
    // poll runs what is ready without waiting. Handlers keep the Impl alive but not the client it
    // refers to, hence this last pass before the client goes.
    impl_->io.poll();
    impl_->releaseConnection();
}

// Blocks until the connection has ended, by stop or by failure; a second call during a run returns
// at once. The delivery thread starts after the connect has been set up, so an error in preparing
// or resolving leaves no thread to join.
template <typename Header>
void TCPClient<Header>::run() {
    Impl& impl = *impl_;
    if (!impl.stopped.exchange(false)) {
        return;  // a run is going on
    }
    std::thread delivery;
    try {
        impl.prepareRun();
        impl.startDataConnect();
        delivery = std::thread([&impl] { impl.signalPackets(); });
        impl.io.run();
    } catch (...) {
        impl.storeFailure(std::current_exception());
    }
    // Needed after a failure too: it sets the flag, wakes the delivery thread and posts the
    // closing that the loop below carries out.
    stop();
    // The posted closing and every cancelled step run here; they end at once, so this ends.
    for (bool drained = false; !drained;) {
        try {
            impl.io.restart();
            impl.io.run();
            drained = true;
        } catch (...) {
            // A handler that throws leaves io.run() early with work still pending, so the loop
            // goes round until a pass returns normally.
            impl.storeFailure(std::current_exception());
        }
    }
    if (delivery.joinable()) {
        // Joined before the queue is cleared and the failure is read, so an exception from a
        // subscriber's last packet is still found.
        delivery.join();
    }
    impl.releaseConnection();
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(impl.failureMutex);
        failure = impl.failure;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

template <typename Header>
void TCPClient<Header>::stop() {
    // exchange lets the first caller through and turns later or concurrent ones away, so one
    // closing is posted per run. An idle client is stopped already and nothing happens. The call
    // does not wait for run to return.
    if (impl_->stopped.exchange(true)) {
        return;
    }
    impl_->wakeDelivery();
    try {
        // The handler owns a reference to the Impl, so it can still be run after this function has
        // returned.
        asio::post(impl_->io, [self = impl_] { self->closeConnection(); });
    } catch (const std::exception& error) {
        getLogger().errorStream() << "Could not post the closing of (" << impl_->where << "): " << error.what();
    }
}

template <typename Header>
void TCPClient<Header>::setDeviceUser(const std::string& user) {
    // The lock keeps prepareRun from copying a half-written value; the new user counts from the
    // next run.
    std::lock_guard<std::mutex> lock(impl_->loginMutex);
    impl_->user = user;
}

template <typename Header>
void TCPClient<Header>::setDevicePwd(const std::string& password) {
    std::lock_guard<std::mutex> lock(impl_->loginMutex);
    // Wiped before the assignment, which may move to a new buffer and release the old one with its
    // contents.
    OPENSSL_cleanse(impl_->password.data(), impl_->password.size());
    impl_->password = password;
}

// The member definitions are in this source file, so a client for another header type needs its
// own instantiation here to link.
template class TCPClient<PacketHeader>;

}  // namespace client
}  // namespace varnello
