/*
 * Logs in to a sensor over TLS in one chain of asynchronous steps: TCP connect, handshake, login
 * request, login reply, each started by the completion handler of the one before. The steps share
 * one State, which their handlers hold by shared_ptr, so the buffers and the stream outlive the
 * AuthenticateDevice if an operation is still pending. A failing step, and the final reply, end in
 * State::finish, which reports a single outcome.
 */
#include <varnello_client/AuthenticateDevice.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/verify_context.hpp>
#include <boost/asio/write.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <varnello_client/WireFormat.h>

namespace varnello {
namespace client {

// The members are plain, without a lock: the handlers and the owner's calls, its destructor
// included, have to run on one thread or strand.
struct AuthenticateDevice::State {
    std::shared_ptr<Stream> stream;
    boost::asio::ip::tcp::endpoint endpoint;
    std::string user;
    std::string password;
    // Hex SHA-256 digest of the sensor's certificate, in either letter case; when empty, the
    // stream's own verification settings stay as they are.
    std::string pin;
    Report report;
    bool finished = false;
    bool connected = false;
    // Set inside the handshake by the verify callback, so that the handshake's handler can name
    // the pin instead of a general TLS error.
    bool pinMismatch = false;
    std::vector<std::uint8_t> outgoing;
    std::array<std::uint8_t, wire::kHeaderSize> replyHeader{};
    // Header and body together, because decodeLoginReply wants the whole message.
    std::vector<std::uint8_t> reply;

    // OPENSSL_cleanse instead of memset, which a compiler may drop just before the memory is
    // freed.
    ~State() {
        OPENSSL_cleanse(password.data(), password.size());
        OPENSSL_cleanse(outgoing.data(), outgoing.size());
    }

    // The first outcome wins. It is called from completion handlers, when no write is still
    // reading outgoing, so the buffer can be wiped here. The flag is set before the report runs,
    // so a second call from within the report does nothing.
    void finish(bool success, const std::string& reason) {
        if (finished) {
            return;
        }
        finished = true;
        OPENSSL_cleanse(outgoing.data(), outgoing.size());
        if (report) {
            report(success, reason);
        }
    }
};

namespace {

using StatePtr = std::shared_ptr<AuthenticateDevice::State>;

// Lowercase hex, two digits a byte: 0xA7 becomes "a7", and a SHA-256 digest 64 characters. A null
// certificate or a failed digest gives an empty string, which cannot equal a pin, since pinning is
// set up for non-empty pins only.
std::string sha256Hex(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

// With a pin, only the sensor's own certificate counts: it must have exactly that digest.
void pinCertificate(const StatePtr& state) {
    // Lowercased to compare with sha256Hex's output; separators such as colons are not removed, so
    // a pin written with them does not match.
    std::string pin = state->pin;
    std::transform(pin.begin(), pin.end(), pin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The stream stores this callback and the state owns the stream; a shared_ptr here would close
    // a cycle and neither would be freed.
    std::weak_ptr<AuthenticateDevice::State> weak = state;
    // Without verify_peer a client's handshake goes on whatever the callback returns.
    state->stream->set_verify_mode(boost::asio::ssl::verify_peer);
    // The ignored bool is OpenSSL's own verdict: a self-signed certificate is accepted if its
    // digest matches, and one from a known issuer is refused if it does not.
    state->stream->set_verify_callback([weak, pin](bool, boost::asio::ssl::verify_context& context) {
        X509_STORE_CTX* store = context.native_handle();
        if (X509_STORE_CTX_get_error_depth(store) > 0) {
            return true;  // the chain above is not what is pinned
        }
        const bool match = sha256Hex(X509_STORE_CTX_get_current_cert(store)) == pin;
        if (const auto state = weak.lock(); state && !match) {
            state->pinMismatch = true;
        }
        return match;
    });
}

// Two reads: the fixed 12-byte header first, because only it tells how long the body is.
void readLoginReply(const StatePtr& state) {
    boost::asio::async_read(
        *state->stream, boost::asio::buffer(state->replyHeader),
        [state](const boost::system::error_code& error, std::size_t) {
            if (state->finished) {
                return;
            }
            if (error) {
                state->finish(false, "no login reply: " + error.message());
                return;
            }
            std::uint32_t length = 0;
            try {
                const wire::MessageHeader header = wire::decodeHeader(state->replyHeader.data(), wire::kHeaderSize);
                // The length is checked before the buffer is sized from it, so a peer cannot ask
                // for more than 64 KiB; the field itself could say almost 4 GiB.
                if (header.kind != wire::Kind::LoginReply || header.payloadLength > wire::kMaxControlPayload) {
                    throw wire::DecodeError("not a login reply");
                }
                length = header.payloadLength;
            } catch (const wire::DecodeError& bad) {
                state->finish(false, std::string("bad login reply: ") + bad.what());
                return;
            }
            state->reply.assign(state->replyHeader.begin(), state->replyHeader.end());
            // An accepted login with no reason has a 3-byte body (flag 1, text length 0 in two
            // bytes), so reply is 15 bytes and the second read fills bytes 12 to 14.
            state->reply.resize(wire::kHeaderSize + length);
            boost::asio::async_read(
                *state->stream, boost::asio::buffer(state->reply.data() + wire::kHeaderSize, length),
                [state](const boost::system::error_code& bodyError, std::size_t) {
                    if (state->finished) {
                        return;
                    }
                    if (bodyError) {
                        state->finish(false, "no login reply: " + bodyError.message());
                        return;
                    }
                    try {
                        const wire::LoginReply reply = wire::decodeLoginReply(state->reply.data(), state->reply.size());
                        state->finish(reply.accepted,
                                      reply.accepted ? std::string() : "login refused: " + reply.reason);
                    } catch (const wire::DecodeError& bad) {
                        state->finish(false, std::string("bad login reply: ") + bad.what());
                    }
                });
        });
}

// Asio does not copy the buffer, so outgoing lives in the state and must not change until the
// write's handler runs.
void sendLogin(const StatePtr& state) {
    state->outgoing = wire::encodeLoginRequest({state->user, state->password});
    boost::asio::async_write(*state->stream, boost::asio::buffer(state->outgoing),
                             [state](const boost::system::error_code& error, std::size_t) {
                                 if (state->finished) {
                                     return;
                                 }
                                 // The encoded password is not needed once the write has ended,
                                 // well or not; if the owner is already gone, State's destructor
                                 // wipes it instead.
                                 OPENSSL_cleanse(state->outgoing.data(), state->outgoing.size());
                                 if (error) {
                                     state->finish(false, "login not sent: " + error.message());
                                     return;
                                 }
                                 readLoginReply(state);
                             });
}

// The pin has to be in place before the handshake starts, as the callback runs during it.
void startHandshake(const StatePtr& state) {
    if (!state->pin.empty()) {
        pinCertificate(state);
    }
    state->stream->async_handshake(boost::asio::ssl::stream_base::client,
                                   [state](const boost::system::error_code& error) {
                                       if (state->finished) {
                                           return;
                                       }
                                       // Looked at before error, because a refused pin also
                                       // arrives as a handshake error, with a less telling
                                       // message.
                                       if (state->pinMismatch) {
                                           state->finish(false, "the sensor's certificate does not match its pin");
                                       } else if (error) {
                                           state->finish(false, "TLS handshake failed: " + error.message());
                                       } else {
                                           sendLogin(state);
                                       }
                                   });
}

}  // namespace

AuthenticateDevice::AuthenticateDevice(std::shared_ptr<Stream> stream, boost::asio::ip::tcp::endpoint endpoint,
                                       std::string user, std::string password, std::string pin)
    : state_(std::make_shared<State>()) {
    state_->stream = std::move(stream);
    state_->endpoint = std::move(endpoint);
    state_->user = std::move(user);
    state_->password = std::move(password);
    state_->pin = std::move(pin);
}

// Pending operations are not cancelled here: they run to their end on the stream that the state
// keeps alive.
AuthenticateDevice::~AuthenticateDevice() {
    // Handlers still pending keep the state; they find it finished and end without a report.
    state_->finished = true;
    state_->report = nullptr;
}

// True from the TCP connect on, before TLS and login, and still true if one of those fails later.
bool AuthenticateDevice::connected() const { return state_->connected; }

// To be set before asyncConnect: an outcome reached without a report is not kept for later.
void AuthenticateDevice::connectReport(Report report) { state_->report = std::move(report); }

// Tries the endpoints in turn until one accepts. One attempt per object: finished is not reset, so
// a second call after an outcome would report nothing.
void AuthenticateDevice::asyncConnect(const boost::asio::ip::tcp::resolver::results_type& endpoints) {
    const StatePtr state = state_;
    boost::asio::async_connect(state->stream->lowest_layer(), endpoints,
                               [state](const boost::system::error_code& error, const boost::asio::ip::tcp::endpoint&) {
                                   if (state->finished) {
                                       return;
                                   }
                                   if (error) {
                                       state->finish(false, error.message());
                                       return;
                                   }
                                   state->connected = true;
                                   startHandshake(state);
                               });
}

}  // namespace client
}  // namespace varnello
