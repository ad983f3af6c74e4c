/*
 * Streams encoded scans of a scene to TCP clients, with all network work done by handlers on one
 * I/O thread. Each accepted data connection becomes a session that shakes hands and checks the
 * login when TLS is on, then loops between a timer wait and a frame write. Device queries have
 * their own acceptor and get one reply per connection. Sessions and pending handlers share
 * ownership of the common state, so it outlives them; stopping closes the sockets on the I/O
 * thread, which makes the handlers finish and the thread end. The frame maker behind the stream
 * also serves recordings, without any network.
 */
#include <sim/TcpSensorSimulator.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace varnello {
namespace sim {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
namespace wire = client::wire;

// A rate of 10 gives 100 ms. Rates below 0.1, zero and negative ones included, count as 0.1, so
// the period is at most 10 s and nothing divides by zero.
std::chrono::nanoseconds scanPeriod(const ScannerSettings& scanner) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / std::max(scanner.rate, 0.1)));
}

// Compared with the session's frame number, which starts at 0: frames 0, 1 and 2 are sent.
constexpr std::uint64_t kFramesBeforeSilence = 3;

// Wall-clock time, for the stamps in the frames. The sending itself is paced by the steady clock,
// so setting the system clock does not disturb it.
std::uint64_t simNowNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The frame of one scan of the scene at time t, spoilt as the fault asks when it is the first frame.
std::vector<std::uint8_t> simFrame(const SimSensorSettings& settings, const VirtualScanner& scanner, const Scene& scene,
                                   double t, std::uint64_t sequence, std::uint64_t timestampNs) {
    std::vector<std::uint8_t> frame =
        wire::encodeCloudFrame(settings.kind, scanner.scan(scene, t, sequence, timestampNs));
    // Sequence numbers start at 0 in every session and in every call of makeFrames, so each
    // connection and each recording gets its own spoilt first frame.
    if (sequence == 0) {
        // Overwrites bytes 4 to 7, most significant first: 12 becomes 00 00 00 0C. The rest of the
        // frame keeps its real length, so only the announced size is wrong.
        auto setSize = [&frame](std::uint32_t size) {
            for (int i = 0; i < 4; ++i) {
                frame[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
            }
        };
        if (settings.fault == SimFault::BadSignature) {
            std::reverse(frame.begin(), frame.begin() + 4);
        } else if (settings.fault == SimFault::SizeTooSmall) {
            setSize(12);
        } else if (settings.fault == SimFault::SizeHuge) {
            // 4294967280, sixteen bytes short of 4 GiB.
            setSize(0xFFFFFFF0U);
        }
    }
    return frame;
}

}  // namespace

SimFault simFaultFromName(const std::string& name) {
    static const std::map<std::string, SimFault> names = {{"none", SimFault::None},
                                                          {"silence", SimFault::Silence},
                                                          {"bad-signature", SimFault::BadSignature},
                                                          {"size-small", SimFault::SizeTooSmall},
                                                          {"size-huge", SimFault::SizeHuge},
                                                          {"login-refused", SimFault::LoginRefused},
                                                          {"reset", SimFault::Reset},
                                                          {"falls-silent", SimFault::FallsSilent}};
    const auto it = names.find(name);
    if (it == names.end()) {
        throw std::invalid_argument("unknown fault mode " + name);
    }
    return it->second;
}

// Both times come from the same i * period rather than from a running sum, so stamps and scene
// stay in step. At a rate of 10 with sceneStart 2, frame 3 is stamped startNs + 300000000 and
// shows the scene at 2.3 s. A count of 0 gives an empty list.
std::vector<TimedFrame> makeFrames(const SimSensorSettings& settings, std::size_t count, std::uint64_t startNs,
                                   double sceneStart) {
    const Scene scene(settings.scene);
    const VirtualScanner scanner(settings.scanner);
    const auto period = static_cast<std::uint64_t>(scanPeriod(settings.scanner).count());
    std::vector<TimedFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t when = startNs + i * period;
        const double t = sceneStart + static_cast<double>(i * period) * 1e-9;
        frames.push_back({when, simFrame(settings, scanner, scene, t, i, when)});
    }
    return frames;
}

namespace {
// Declared ahead of Impl because its track template calls them. The socket's own type does not
// lead the lookup to this namespace, so that overload must already be visible there; being no
// template, it is preferred for a socket.
void closeConnection(tcp::socket& socket);
template <typename Session>
void closeConnection(Session& session);
}  // namespace

// The state shared by the simulator object, the I/O thread and the sessions. Handlers waiting in
// io hold shared pointers to it, so it stays alive until the last of them has run.
struct TcpSensorSimulator::Impl : std::enable_shared_from_this<TcpSensorSimulator::Impl> {
    explicit Impl(SimSensorSettings s)
        : settings(std::move(s)), scene(settings.scene), scanner(settings.scanner), dataAcceptor(io), queryAcceptor(io),
          tls(asio::ssl::context::tls_server) {}

    // With only one of the two files set, connections are plain and no login is asked for.
    bool secure() const { return !settings.certificateFile.empty() && !settings.keyFile.empty(); }

    // Opens the ports and queues the first accepts; their handlers run only once the I/O thread
    // runs io. The certificate and key are loaded first, so an unreadable file throws before any
    // port is open.
    void bind() {
        const auto address = asio::ip::make_address(settings.address);
        auto open = [&](tcp::acceptor& acceptor, unsigned short port) {
            const tcp::endpoint endpoint(address, port);
            acceptor.open(endpoint.protocol());
            // Must come between open and bind. It lets a new simulator take a fixed port while
            // connections of an earlier one are still in TIME_WAIT.
            acceptor.set_option(tcp::acceptor::reuse_address(true));
            acceptor.bind(endpoint);
            acceptor.listen();
        };
        if (secure()) {
            tls.set_options(asio::ssl::context::no_compression);
            tls.use_certificate_chain_file(settings.certificateFile);
            tls.use_private_key_file(settings.keyFile, asio::ssl::context::pem);
        }
        open(dataAcceptor, settings.dataPort);
        // Read back from the socket, since a requested port of 0 is replaced by one the system
        // picks.
        boundDataPort = dataAcceptor.local_endpoint().port();
        // With a negative port nothing listens for queries and boundQueryPort stays 0.
        if (settings.queryPort >= 0) {
            open(queryAcceptor, static_cast<unsigned short>(settings.queryPort));
            boundQueryPort = queryAcceptor.local_endpoint().port();
            acceptQuery();
        }
        acceptData();
    }

    // Keeps one accept pending: its handler hands the socket to a session and then asks for the
    // next, so several clients can be served at the same time. An error ends the chain, which lets
    // the I/O thread run out of work.
    void acceptData() {
        dataAcceptor.async_accept(
            [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
                if (error) {
                    return;  // closed by stop
                }
                self->startSession(std::move(socket));
                self->acceptData();
            });
    }

    void acceptQuery() {
        queryAcceptor.async_accept(
            [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
                if (error) {
                    return;
                }
                // Shared so that the handlers own the socket while track only watches it. When the
                // last handler lets go, the socket is destroyed and thereby closed.
                auto query = std::make_shared<tcp::socket>(std::move(socket));
                self->track(query);
                self->answerQuery(query);
                self->acceptQuery();
            });
    }

    // Reads exactly one header-sized request and answers it with the device properties. The
    // request and reply buffers are held by the handlers, because they must live until the
    // asynchronous operation on them has ended.
    void answerQuery(const std::shared_ptr<tcp::socket>& socket) {
        auto request = std::make_shared<std::array<std::uint8_t, wire::kHeaderSize>>();
        asio::async_read(
            *socket, asio::buffer(*request),
            [self = shared_from_this(), socket, request](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    return;
                }
                try {
                    wire::decodeDeviceQuery(request->data(), request->size());
                } catch (const wire::DecodeError&) {
                    return;  // not a query: the connection just closes
                }
                auto reply = std::make_shared<std::vector<std::uint8_t>>(
                    wire::encodeDeviceReply({self->settings.deviceProperties}));
                // The reply is captured only to keep its bytes alive during the write. The
                // shutdown follows whether or not the write succeeded.
                asio::async_write(*socket, asio::buffer(*reply),
                                  [socket, reply](const boost::system::error_code&, std::size_t) {
                                      boost::system::error_code ignored;
                                      socket->shutdown(tcp::socket::shutdown_both, ignored);
                                  });
            });
    }

    void startSession(tcp::socket socket);

    // The order of the members matters: scene and scanner are built from settings, and the
    // acceptors need io to exist before them and to be destroyed after them.
    SimSensorSettings settings;
    Scene scene;
    VirtualScanner scanner;
    asio::io_context io;
    tcp::acceptor dataAcceptor;
    tcp::acceptor queryAcceptor;
    asio::ssl::context tls;
    std::thread thread;
    // Atomic because the I/O thread counts while other threads read the totals.
    std::atomic<std::uint64_t> framesSent{0};
    std::atomic<std::uint64_t> loginsRefused{0};
    // Written by bind before the I/O thread starts, and not changed afterwards.
    unsigned short boundDataPort = 0;
    unsigned short boundQueryPort = 0;
    // What stop closes: the sessions and query connections still alive (I/O thread only).
    std::vector<std::function<bool()>> closers;

    // Keeps a closer for a connection while it lives; drops those of connections gone.
    template <typename Connection>
    void track(const std::shared_ptr<Connection>& connection) {
        // Calling a closer tells whether its connection still lives, and closes it only when
        // stopping is set. Here the calls just weed out the dead entries, so the list does not
        // grow with every past connection.
        closers.erase(std::remove_if(closers.begin(), closers.end(), [](const auto& closer) { return !closer(); }),
                      closers.end());
        // A weak pointer, so that being listed does not keep a finished connection open. The bare
        // this is enough, as the closers are members of the same object.
        std::weak_ptr<Connection> weak = connection;
        closers.push_back([weak, this] {
            const auto live = weak.lock();
            if (live && stopping) {
                closeConnection(*live);
            }
            return static_cast<bool>(live);
        });
    }
    // A plain bool is enough: it is set and read only in handlers on the I/O thread.
    bool stopping = false;
};

namespace {

// Closing cancels the operations pending on the socket. Their handlers then run with an error and
// give up their share of the connection.
void closeConnection(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.close(ignored);
}

template <typename Session>
void closeConnection(Session& session) {
    session.close();
}

// One connection: optional TLS handshake and login check, then a frame every scan period.
template <typename Stream>
class SimSession : public std::enable_shared_from_this<SimSession<Stream>> {
public:
    SimSession(std::shared_ptr<TcpSensorSimulator::Impl> owner, std::unique_ptr<Stream> stream)
        : owner_(std::move(owner)), stream_(std::move(stream)), timer_(owner_->io) {}

    // A plain socket has neither handshake nor login, so user and password matter only with TLS.
    // After a failed handshake no new operation is started; the session loses its last owner and
    // its socket closes.
    void start() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            startStreaming();
        } else {
            stream_->async_handshake(asio::ssl::stream_base::server,
                                     [self = this->shared_from_this()](const boost::system::error_code& error) {
                                         if (!error) {
                                             self->readLogin();
                                         }
                                     });
        }
    }

    // Closes the TCP socket directly, without a TLS closing message. The cancelled wait and any
    // pending read or write end with an error, which releases the session.
    void close() {
        timer_.cancel();
        boost::system::error_code ignored;
        lowest().close(ignored);
    }

private:
    tcp::socket& lowest() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            return *stream_;
        } else {
            return stream_->next_layer();
        }
    }

    // Reads in two steps, as the header tells how long the rest is. The kind and the length limit
    // are checked before message_ is resized, so a false length cannot cause a huge allocation.
    void readLogin() {
        asio::async_read(
            *stream_, asio::buffer(header_),
            [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                if (error) {
                    return;
                }
                try {
                    const wire::MessageHeader header = wire::decodeHeader(self->header_.data(), wire::kHeaderSize);
                    if (header.kind != wire::Kind::LoginRequest || header.payloadLength > wire::kMaxControlPayload) {
                        return self->close();
                    }
                    // The decoder takes the header and payload as one message, so the header is
                    // copied in front and the payload is read in behind it.
                    self->message_.assign(self->header_.begin(), self->header_.end());
                    self->message_.resize(wire::kHeaderSize + header.payloadLength);
                } catch (const wire::DecodeError&) {
                    return self->close();
                }
                asio::async_read(
                    *self->stream_,
                    asio::buffer(self->message_.data() + wire::kHeaderSize, self->message_.size() - wire::kHeaderSize),
                    [self](const boost::system::error_code& bodyError, std::size_t) {
                        if (!bodyError) {
                            self->checkLogin();
                        }
                    });
            });
    }

    void checkLogin() {
        wire::LoginReply reply;
        try {
            const wire::LoginRequest login = wire::decodeLoginRequest(message_.data(), message_.size());
            const auto& settings = owner_->settings;
            // Checked before the credentials, so that even the right ones are refused.
            if (settings.fault == SimFault::LoginRefused) {
                reply.reason = "refused by the simulator";
            } else if (login.user != settings.user || login.password != settings.password) {
                reply.reason = "wrong user or password";
            } else {
                reply.accepted = true;
            }
        } catch (const wire::DecodeError&) {
            reply.reason = "malformed login";
        }
        // Counts malformed logins as well as refused ones.
        if (!reply.accepted) {
            ++owner_->loginsRefused;
        }
        outgoing_ = wire::encodeLoginReply(reply);
        // A refusal is also written before the connection closes, so the client learns the reason.
        // The accepted flag is copied because reply is gone by the time the handler runs.
        asio::async_write(*stream_, asio::buffer(outgoing_),
                          [self = this->shared_from_this(),
                           accepted = reply.accepted](const boost::system::error_code& error, std::size_t) {
                              if (error || !accepted) {
                                  return self->close();
                              }
                              self->startStreaming();
                          });
    }

    void startStreaming() {
        if (owner_->settings.fault == SimFault::Silence) {
            discardInput();  // open and quiet until the peer or stop closes it
            return;
        }
        // The first frame is due at once.
        next_ = std::chrono::steady_clock::now();
        tick();
    }

    void tick() {
        timer_.expires_at(next_);
        timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            // Due times advance from the previous due time, not from now, so the time spent
            // sending does not add up. At 100 ms per frame, if the first write ends only after 250
            // ms, the frames due at 100 and 200 follow without waiting and the next one waits for
            // 300.
            self->next_ += scanPeriod(self->owner_->settings.scanner);
            self->sendFrame();
        });
    }

    void sendFrame() {
        // Frames 0 and 1 are out by now. A linger time of 0 makes the close send a reset instead
        // of the normal end of the stream.
        if (owner_->settings.fault == SimFault::Reset && sequence_ == 2) {
            lowest().set_option(tcp::socket::linger(true, 0));
            return close();
        }
        // No timer is set from here on; the pending read alone keeps the session and its
        // connection open.
        if (owner_->settings.fault == SimFault::FallsSilent && sequence_ == kFramesBeforeSilence) {
            return discardInput();
        }
        // Scene time follows the frame number, not the clock: at a rate of 10, frame 25 shows the
        // scene at 2.5 s. Every connection thus sees the same motion from the start, and a delayed
        // frame skips nothing. Only the time stamp is wall-clock time.
        const double t = static_cast<double>(sequence_) / std::max(owner_->settings.scanner.rate, 0.1);
        outgoing_ = simFrame(owner_->settings, owner_->scanner, owner_->scene, t, sequence_, simNowNs());
        ++sequence_;
        asio::async_write(*stream_, asio::buffer(outgoing_),
                          [self = this->shared_from_this()](const boost::system::error_code& error, std::size_t) {
                              if (error) {
                                  return self->close();
                              }
                              // Counts frames written in full, summed over all connections.
                              ++self->owner_->framesSent;
                              self->tick();  // a slow reader slows the stream down instead of queueing
                          });
    }

    // The read also notices when the peer closes: the error ends the loop and with it the session.
    // header_ can serve as scratch space, since the login is over by then.
    void discardInput() {
        stream_->async_read_some(asio::buffer(header_), [self = this->shared_from_this()](
                                                            const boost::system::error_code& error, std::size_t) {
            if (!error) {
                self->discardInput();
            }
        });
    }

    // Declared first and so destroyed last: the stream and the timer use the io_context it owns.
    std::shared_ptr<TcpSensorSimulator::Impl> owner_;
    std::unique_ptr<Stream> stream_;
    asio::steady_timer timer_;
    std::array<std::uint8_t, wire::kHeaderSize> header_{};
    std::vector<std::uint8_t> message_;
    // The login reply, later the current frame. It is a member because the bytes must outlive the
    // call that starts the write; one buffer will do, as the next write starts only after the last
    // has ended.
    std::vector<std::uint8_t> outgoing_;
    std::uint64_t sequence_ = 0;
    std::chrono::steady_clock::time_point next_;
};

// The session must be owned by a shared pointer before start, which calls shared_from_this. It is
// tracked first so that stop can also reach it during the handshake.
template <typename Stream>
void launchSimSession(const std::shared_ptr<TcpSensorSimulator::Impl>& owner, std::unique_ptr<Stream> stream) {
    auto session = std::make_shared<SimSession<Stream>>(owner, std::move(stream));
    owner->track(session);
    session->start();
}

}  // namespace

// Defined down here because it creates a SimSession, which in turn needs the complete Impl.
void TcpSensorSimulator::Impl::startSession(tcp::socket socket) {
    if (secure()) {
        launchSimSession(shared_from_this(), std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), tls));
    } else {
        launchSimSession(shared_from_this(), std::make_unique<tcp::socket>(std::move(socket)));
    }
}

TcpSensorSimulator::TcpSensorSimulator(SimSensorSettings settings)
    : impl_(std::make_shared<Impl>(std::move(settings))) {}

TcpSensorSimulator::~TcpSensorSimulator() { stop(); }

// The accepts queued by bind give io.run work to wait for; without them it would return at once.
// If bind throws, no thread exists and stop has nothing to do.
void TcpSensorSimulator::start() {
    impl_->bind();
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

// Closing is posted to the I/O thread because the handlers there use the same sockets. The
// io_context is not stopped by force: run returns once the cancelled handlers have finished, and
// join waits for that. A second call finds no thread to join and returns.
void TcpSensorSimulator::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    asio::post(impl_->io, [impl = impl_] {
        boost::system::error_code ignored;
        impl->dataAcceptor.close(ignored);
        impl->queryAcceptor.close(ignored);
        // Must be set before the loop, as the closers only report while it is false.
        impl->stopping = true;
        for (auto& close : impl->closers) {
            close();
        }
        impl->closers.clear();
    });
    impl_->thread.join();
}

// 0 until start has bound the port.
unsigned short TcpSensorSimulator::dataPort() const { return impl_->boundDataPort; }

unsigned short TcpSensorSimulator::queryPort() const { return impl_->boundQueryPort; }

std::uint64_t TcpSensorSimulator::framesSent() const { return impl_->framesSent; }

std::uint64_t TcpSensorSimulator::loginsRefused() const { return impl_->loginsRefused; }

}  // namespace sim
}  // namespace varnello
