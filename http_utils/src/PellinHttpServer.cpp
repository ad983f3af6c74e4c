/*
 * Carries a connection from the accept to the answer across two sets of threads. The accept loop
 * asks the connection shares for a place and starts a Connection, which feeds what it reads to its
 * RequestReader. A finished request is posted to the handler pool, and send_response posts the
 * built answer back to the connection's strand, where it is written and the socket closed. No list
 * of connections is kept: each lives by the shared pointers in its pending callbacks and goes when
 * the last of them is dropped.
 */
#include <http_utils/PellinHttpServer.h>

#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <logging_manager/LoggingManager.h>

#include "ConnectionShares.h"
#include "RequestReader.h"

namespace varnello {
namespace http_utils {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Connections hold this by reference, so it must outlive them. The handler map has no lock
// although pool threads read it, so it must not change after the start.
struct ServerShared {
    const LoggedComponent& owner;
    HttpServerOptions options;
    std::unordered_map<std::string, std::shared_ptr<PellinHttpHandler>> handlers;
    PellinAuthContext context;
    HttpCache cache;
    asio::thread_pool& handlerPool;
};

namespace {

using Shares = std::shared_ptr<ConnectionShares>;

// A peer that is gone before this call yields an empty text instead of an exception in the accept
// callback; such connections are counted together under that text.
std::string remoteAddress(const tcp::socket& socket) {
    boost::system::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    return error ? std::string() : remote.address().to_string();
}

// One connection: reads one request within the deadlines, hands it to its handler on the handler
// pool and writes the answer, then closes. Socket and timer are touched only on the connection's
// strand; the response slot belongs to the handler until send_response moves it there. The
// connection holds its place in the shares, which it took at the accept, until it is destroyed.
class Connection : public PellinHttpWorker, public std::enable_shared_from_this<Connection> {
public:
    // The caller must have taken a place for clientIp, since the destructor gives one back
    // unconditionally. The timer uses the socket's executor, so that its callback cannot run
    // beside a read or write callback.
    Connection(tcp::socket socket, std::string clientIp, ServerShared& shared, Shares shares)
        : socket_(std::move(socket)), deadline_(socket_.get_executor()), shared_(shared), shares_(std::move(shares)),
          clientIp_(std::move(clientIp)) {}
    ~Connection() override { shares_->release(clientIp_); }

    void start() {
        started_ = std::chrono::steady_clock::now();
        // The head has the shorter deadline, so that a client trickling its head out holds its
        // place only briefly; the whole exchange has the longer one.
        const bool headFirst = shared_.options.headTimeout < shared_.options.readTimeout;
        // With 5000 and 10000 ms the timer first fires at 5 s and is set again for 10 s if the
        // head is there; with a head timeout of 10000 ms or more there is just one deadline, at 10
        // s.
        awaitDeadline(headFirst ? shared_.options.headTimeout : shared_.options.readTimeout, headFirst);
        read();
    }

    const std::string& clientIp() const override { return clientIp_; }
    HttpResponse& response() override { return response_; }
    const Logger& logger() const override { return shared_.owner.getLogger(); }
    HttpCache& cache() override { return shared_.cache; }
    PellinAuthContext& authContext() override { return shared_.context; }

    void send_response() override {
        if (responded_.exchange(true)) {
            return;
        }
        auto message = std::make_shared<http::response<http::string_body>>();
        message->result(response_.status);
        // HTTP/1.0 is answered as 1.0 and everything else as 1.1; after a failed parse the request
        // still has its default version 11.
        message->version(reader_.request().version == 10 ? 10 : 11);
        for (const auto& [name, value] : response_.fields) {
            message->insert(name, value);
        }
        message->body() = response_.body;
        message->keep_alive(false);
        // Sets Content-Length from the body, so it has to follow the assignment of the body.
        message->prepare_payload();
        asio::post(socket_.get_executor(), [self = shared_from_this(), message] { self->write(message); });
    }

private:
    void awaitDeadline(std::chrono::milliseconds sinceStart, bool forHead) {
        // Counted from the start of the connection, not from now: a second wait that is set at 5 s
        // ends at 10 s, not at 15 s.
        deadline_.expires_at(started_ + sinceStart);
        deadline_.async_wait([self = shared_from_this(), forHead](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            if (forHead && self->reader_.headDone()) {
                self->awaitDeadline(self->shared_.options.readTimeout, false);
                return;
            }
            self->close();
        });
    }

    void read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const boost::system::error_code& error, std::size_t size) {
                                    self->onRead(error, size);
                                });
    }

    void onRead(const boost::system::error_code& error, std::size_t size) {
        // The end of the stream arrives as an error too: a client that closes its side before the
        // request is whole gets no answer, not even 401.
        if (error) {
            close();
            return;
        }
        switch (reader_.feed(buffer_.data(), size)) {
        case RequestReader::State::NeedMore:
            read();
            return;
        case RequestReader::State::Failed:
            logger().debugStream() << " [" << clientIp_ << "] unreadable or oversized HTTP request";
            refuse();
            return;
        case RequestReader::State::Done:
            // No read follows, so the reader stays unchanged from here on and the handler can use
            // the request by reference on a pool thread. The deadline keeps running meanwhile.
            asio::post(shared_.handlerPool, [self = shared_from_this()] { self->dispatch(); });
            return;
        }
    }

    void dispatch() {
        const HttpRequest& request = reader_.request();
        const auto handler = shared_.handlers.find(PellinHttpHandler::versionFromTarget(request.target));
        // An exception that left a pool task would end the process.
        try {
            if (handler != shared_.handlers.end()) {
                handler->second->process(*this, request);
            }
        } catch (const std::exception& error) {
            logger().warnStream() << " [" << clientIp_ << "] HTTP handler failed: " << error.what();
        } catch (...) {
            logger().warnStream() << " [" << clientIp_ << "] HTTP handler failed";
        }
        // A handler has to send before process returns: an answer left for later finds the 401
        // already sent and is ignored.
        if (!responded_) {
            refuse();
        }
    }

    // What every request that gets no answer of its own receives.
    void refuse() {
        // Drops whatever a handler had put in the slot before it failed or declined, so that no
        // half-built field or body goes out.
        response_ = HttpResponse();
        response_.status = 401;
        response_.set("Server", "Pellin");
        send_response();
    }

    void write(const std::shared_ptr<http::response<http::string_body>>& message) {
        // The callback holds the message because async_write reads from it until the write
        // completes.
        http::async_write(
            socket_, *message,
            [self = shared_from_this(), message](const boost::system::error_code&, std::size_t) { self->close(); });
    }

    void close() {
        boost::system::error_code ignored;
        // The pending wait holds a reference to the connection; without the cancel its place in
        // the shares would stay taken until the deadline, up to 10 s by default.
        deadline_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    asio::steady_timer deadline_;
    ServerShared& shared_;
    Shares shares_;
    std::string clientIp_;
    std::chrono::steady_clock::time_point started_;
    std::array<char, 2048> buffer_{};
    RequestReader reader_;
    HttpResponse response_;
    std::atomic<bool> responded_{false};
};

}  // namespace

struct PellinHttpServer::Impl {
    Impl(const LoggedComponent& owner, std::string address, std::uint16_t port, unsigned ioThreads,
         unsigned handlerThreads, HttpServerOptions options)
        : address(std::move(address)), port(port), ioThreadCount(ioThreads == 0 ? 1 : ioThreads),
          handlerPool(handlerThreads == 0 ? 1 : handlerThreads),
          shared{owner, options, {}, {}, HttpCache(options.clock), handlerPool} {}

    void accept() {
        // The strand made here becomes the new socket's executor: one connection's callbacks run
        // one at a time, while different connections spread over the I/O threads.
        acceptor.async_accept(asio::make_strand(io), [this](const boost::system::error_code& error,
                                                            tcp::socket socket) {
            if (error) {
                if (error != asio::error::operation_aborted) {
                    shared.owner.getLogger().debugStream() << "HTTP accept failed: " << error.message();
                    accept();
                }
                return;
            }
            std::string address = remoteAddress(socket);
            if (!shares->take(address)) {
                shared.owner.getLogger().debugStream() << " [" << address << "] HTTP connection refused: too many open";
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Connection>(std::move(socket), std::move(address), shared, shares)->start();
            }
            accept();
        });
    }

    void sweep() {
        sweepTimer.expires_after(shared.options.sweepInterval);
        sweepTimer.async_wait([this](const boost::system::error_code& error) {
            if (error) {
                return;
            }
            asio::post(handlerPool, [this] { shared.cache.sweep(); });
            sweep();
        });
    }

    std::string address;
    std::uint16_t port;
    unsigned ioThreadCount;
    // The order of these members matters: shared binds a reference to the pool, shares reads the
    // options in shared, and the acceptor and the timer are built on io. They are destroyed in
    // reverse, so io drops its pending callbacks, and the connections they hold, while shared and
    // the pool still exist.
    asio::thread_pool handlerPool;
    ServerShared shared;
    Shares shares =
        std::make_shared<ConnectionShares>(shared.options.maxConnections, shared.options.maxConnectionsPerAddress);
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    asio::steady_timer sweepTimer{io};
    std::vector<std::thread> threads;
    bool started = false;
};

PellinHttpServer::PellinHttpServer(const std::string& address, std::uint16_t port, unsigned ioThreads,
                                   unsigned handlerThreads, HttpServerOptions options)
    : impl_(std::make_unique<Impl>(*this, address, port, ioThreads, handlerThreads, std::move(options))) {
    setLogger(LoggingManager::getInstance().getLogger("PellinHttpServer"));
}

PellinHttpServer::~PellinHttpServer() { stop(); }

void PellinHttpServer::addHandler(const std::string& versionWord, std::shared_ptr<PellinHttpHandler> handler) {
    impl_->shared.handlers[versionWord] = std::move(handler);
}

PellinAuthContext& PellinHttpServer::authenticationContext() { return impl_->shared.context; }

HttpCache& PellinHttpServer::cache() { return impl_->shared.cache; }

bool PellinHttpServer::start() {
    if (impl_->started) {
        return true;
    }
    try {
        const tcp::endpoint endpoint(asio::ip::make_address(impl_->address), impl_->port);
        impl_->acceptor.open(endpoint.protocol());
        impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
        impl_->acceptor.bind(endpoint);
        impl_->acceptor.listen();
    } catch (const std::exception& error) {
        getLogger().errorStream() << "HTTP server cannot listen on " << impl_->address << ":" << impl_->port << ": "
                                  << error.what();
        boost::system::error_code ignored;
        // Leaves the acceptor closed so that a later start can open it again; opening one that is
        // already open fails.
        impl_->acceptor.close(ignored);
        return false;
    }
    impl_->started = true;
    impl_->work.emplace(impl_->io.get_executor());
    impl_->accept();
    impl_->sweep();
    for (unsigned i = 0; i < impl_->ioThreadCount; ++i) {
        impl_->threads.emplace_back([this] { impl_->io.run(); });
    }
    getLogger().infoStream() << "HTTP server listening on " << impl_->address << ":" << port();
    return true;
}

std::uint16_t PellinHttpServer::port() const {
    boost::system::error_code error;
    const tcp::endpoint local = impl_->acceptor.local_endpoint(error);
    // Before the start the acceptor has no endpoint, and the configured port is returned, which is
    // 0 when the system is to choose.
    return error ? impl_->port : local.port();
}

// Must not be called from a handler or an I/O thread, which would wait for its own end. A second
// call returns at once.
void PellinHttpServer::stop() {
    if (!impl_->started) {
        return;
    }
    impl_->started = false;
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->sweepTimer.cancel();
    });
    impl_->work.reset();
    impl_->io.stop();
    for (std::thread& thread : impl_->threads) {
        thread.join();
    }
    impl_->threads.clear();
    // Joined last: with the I/O threads gone no new request reaches the pool, and the join waits
    // for handlers already queued, which still use shared.
    impl_->handlerPool.join();
}

}  // namespace http_utils
}  // namespace varnello
