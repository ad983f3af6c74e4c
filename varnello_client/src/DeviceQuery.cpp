// The device query of DeviceInfoLegacy: one short TCP exchange with bounded waits.
#include <varnello_client/DeviceInfoLegacy.h>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <varnello_client/WireFormat.h>

namespace varnello {
namespace client {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// One attempt: connect, send the query, read the reply; every step within the bound. A step that
// fails ends the attempt at once (the timer is cancelled), so that a refused connection or a peer
// that closes does not keep the caller, and a stop waiting for it, until the bound.
class DeviceQueryAttempt {
public:
    // Resolves synchronously, before the timer is first armed; a failure is kept in resolved_
    // instead of thrown, and run then returns without connecting.
    DeviceQueryAttempt(const std::string& host, const std::string& port, std::chrono::milliseconds stepBound)
        : socket_(io_), timer_(io_), stepBound_(stepBound) {
        boost::system::error_code error;
        endpoints_ = tcp::resolver(io_).resolve(host, port, tcp::resolver::address_configured, error);
        resolved_ = !error && !endpoints_.empty();
    }

    // Runs the private io_context on the caller's thread until no handler is left, which is why
    // the handlers may capture a plain this. For one use only: a finished attempt has closed its
    // socket.
    std::optional<wire::DeviceReply> run() {
        if (!resolved_) {
            return std::nullopt;
        }
        arm();
        // All endpoints together share the one bound armed above.
        asio::async_connect(socket_, endpoints_, [this](const boost::system::error_code& error, const tcp::endpoint&) {
            if (error) {
                return finish();
            }
            sendQuery();
        });
        io_.run();
        return reply_;
    }

    const std::string& remoteIp() const { return remoteIp_; }

private:
    // Setting a new expiry cancels the wait before it, whose handler gets an error and does
    // nothing, so each step starts with the full bound. On expiry the socket is closed, which
    // makes the pending operation fail and its handler call finish.
    void arm() {
        timer_.expires_after(stepBound_);
        timer_.async_wait([this](const boost::system::error_code& error) {
            if (!error) {
                boost::system::error_code ignored;
                socket_.close(ignored);
            }
        });
    }

    void sendQuery() {
        boost::system::error_code error;
        // Read while the connection is open; finish closes the socket before the caller asks for
        // remoteIp.
        const tcp::endpoint remote = socket_.remote_endpoint(error);
        remoteIp_ = error ? std::string() : remote.address().to_string();
        query_ = wire::encodeDeviceQuery();
        arm();
        asio::async_write(socket_, asio::buffer(query_), [this](const boost::system::error_code& error, std::size_t) {
            if (error) {
                return finish();
            }
            readHeader();
        });
    }

    // The header comes first to learn the body's length, which is checked before message_ is
    // sized: at most 65536 + 12 bytes. A wrong kind or a bad header ends the attempt with reply_
    // still empty.
    void readHeader() {
        arm();
        asio::async_read(socket_, asio::buffer(header_), [this](const boost::system::error_code& error, std::size_t) {
            if (error) {
                return finish();
            }
            try {
                const wire::MessageHeader header = wire::decodeHeader(header_.data(), header_.size());
                if (header.kind != wire::Kind::DeviceReply || header.payloadLength > wire::kMaxControlPayload) {
                    return finish();
                }
                message_.assign(header_.begin(), header_.end());
                message_.resize(wire::kHeaderSize + header.payloadLength);
            } catch (const wire::DecodeError&) {
                return finish();
            }
            readBody();
        });
    }

    void readBody() {
        arm();
        asio::async_read(socket_,
                         asio::buffer(message_.data() + wire::kHeaderSize, message_.size() - wire::kHeaderSize),
                         [this](const boost::system::error_code& error, std::size_t) {
                             if (!error) {
                                 try {
                                     // Needs the header in front of the body, as it checks the
                                     // whole message again; if it throws, reply_ stays empty and
                                     // the attempt counts as failed.
                                     reply_ = wire::decodeDeviceReply(message_.data(), message_.size());
                                 } catch (const wire::DecodeError&) {
                                 }
                             }
                             finish();
                         });
    }

    // With the timer cancelled and the socket closed, io_ has no work left and run returns.
    void finish() {
        timer_.cancel();
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    std::string remoteIp_;
    // Declared before the socket and the timer, which are built on it and have to be destroyed
    // before it.
    asio::io_context io_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::chrono::milliseconds stepBound_;
    tcp::resolver::results_type endpoints_;
    bool resolved_ = false;
    std::vector<std::uint8_t> query_;
    std::array<std::uint8_t, wire::kHeaderSize> header_{};
    std::vector<std::uint8_t> message_;
    std::optional<wire::DeviceReply> reply_;
};

}  // namespace

// Makes up to count attempts with no pause between them; a count of 0 or less returns false at
// once. An attempt arms the timer four times (connect, write, header, body), so 3 attempts at 500
// ms can take about 6 s plus name resolution. Nothing is stored unless a reply was decoded.
bool DeviceInfoLegacy::getDeviceInfo(const std::string& host, const std::string& port, int count,
                                     std::chrono::milliseconds stepBound) {
    for (int attempt = 0; attempt < count; ++attempt) {
        DeviceQueryAttempt query(host, port, stepBound);
        const std::optional<wire::DeviceReply> reply = query.run();
        if (reply) {
            for (const auto& [key, value] : reply->properties) {
                // Overwrites properties of the same key; those that the reply does not name stay.
                setDeviceProperty(key, value);
            }
            setHostIp(query.remoteIp());
            return true;
        }
    }
    return false;
}

}  // namespace client
}  // namespace varnello
