/*
 * Frames protobuf messages or raw bytes and hands them to a TCP server that runs on its own
 * thread. A protobuf message passes the format check and the rate limiter, is encoded as binary,
 * JSON, NDJSON or XML with an optional 4-byte length prefix, and is then given to the server as a
 * shared buffer. Raw bytes skip the limiter and the statistics and are only framed. The thread
 * uses the server through a plain pointer, so destruction stops and joins it before the server is
 * released.
 */
#include <pellin/fusion_publishing/TCPPublisher.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <boost/endian/conversion.hpp>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <jsonxx/Jsonxx.h>
#include <logging_manager/Logger.h>
#include <pellin/fusion_publishing/SecureMessageServerAsio.h>

namespace varnello {
namespace pellin {

namespace {

// The limiter's times all come from this steady clock, so a change of the wall clock does not
// disturb the rate.
std::int64_t steadyNanoseconds(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

std::size_t prefixSize(TCPPublisher::MessageBoundaryFormat boundary) { return boundary == TCPPublisher::NONE ? 0 : 4; }

// Fills the bytes reserved by prefixSize, so the two must agree on each boundary kind. A size of
// 300 becomes 00 00 01 2C in big-endian and 2C 01 00 00 in little-endian order.
void writePrefix(TCPPublisher::MessageBoundaryFormat boundary, unsigned char* out, std::uint32_t size) {
    if (boundary == TCPPublisher::SIZE_BIG_ENDIAN) {
        boost::endian::store_big_u32(out, size);
    } else if (boundary == TCPPublisher::SIZE_LITTLE_ENDIAN) {
        boost::endian::store_little_u32(out, size);
    }
}

std::string printJson(const google::protobuf::Message& message, bool indented) {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = indented;
    // Without this the printer omits primitive fields that hold default values such as 0 or false.
    options.always_print_primitive_fields = true;
    options.always_print_enums_as_ints = false;
    options.preserve_proto_field_names = false;
    std::string text;
    // A failed conversion is not told apart: whatever the printer produced is the payload.
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);
    return text;
}

}  // namespace

TCPPublisher::Stats::Stats(int port) : LoggedComponent("TCP"), port_(port) {}

void TCPPublisher::Stats::count(bool sent, std::chrono::steady_clock::time_point now) {
    // A negative count marks a window not yet opened, so timing starts at the first message rather
    // than at construction.
    if (offered_ < 0) {
        windowStart_ = now;
        offered_ = 0;
        sent_ = 0;
    }
    ++offered_;
    sent_ += sent ? 1 : 0;
    // A dropped message ends its call before the report, as the limiter's return does.
    if (!sent || offered_ % 50 != 0 || !logger.isEnabled(LogLevel::debug)) {
        return;
    }
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - windowStart_).count() /
                            MILLI_TO_NANO_FACTOR) /
        1000.0;
    logger.debugStream() << " port [" << port_ << "] In rate " << static_cast<double>(offered_) / seconds
                         << "Hz Out rate " << static_cast<double>(sent_) / seconds << "Hz";
    windowStart_ = now;
    offered_ = 0;
    sent_ = 0;
}

TCPPublisher::TCPPublisher(int port, PublishFormat format, MessageBoundaryFormat boundary, const std::string& name)
    : format_(format), boundary_(boundary), limiter_(steadyNanoseconds(std::chrono::steady_clock::now())), stats_(port),
      server_(std::make_unique<pellin_asio::SecureMessageServerAsio>(port, true, true)),
      clients_(&server_->clientCount()), port_(port) {
    // The name is set before the thread starts, so setName cannot run at the same time as run.
    server_->setName(name.empty() ? std::string("TCP publisher") : "Publisher " + name);
    serverThread_ = std::thread([server = server_.get()] { server->run(); });
}

TCPPublisher::~TCPPublisher() {
    server_->stop();
    if (serverThread_.joinable()) {
        serverThread_.join();
    }
}

void TCPPublisher::setFormat(PublishFormat format, MessageBoundaryFormat boundary) {
    format_ = format;
    boundary_ = boundary;
}

void TCPPublisher::setFrequency(float hertz) {
    frequency_ = hertz;
    limiter_.setFrequency(hertz, steadyNanoseconds(std::chrono::steady_clock::now()));
}

static_assert(TCPPublisher::DEFAULT_MAX_CLIENTS == pellin_asio::SecureMessageServerAsio::DEFAULT_MAX_CLIENTS,
              "the publisher states its server's bound");

void TCPPublisher::setMaxClients(std::size_t bound) { server_->setMaxClients(bound); }

std::size_t TCPPublisher::maxClients() const { return server_->maxClients(); }

bool TCPPublisher::clientConnected() const { return server_->hasClients(); }

int TCPPublisher::listeningPort() const { return server_->listeningPort(); }

bool TCPPublisher::waitForClients(std::size_t count, std::chrono::milliseconds timeout) const {
    return server_->waitForClients(count, timeout);
}

// The size must fit in 32 bits, or the cast for the prefix would cut it; encode checks this and
// publishBytesToClients takes a 32-bit size.
std::shared_ptr<std::vector<unsigned char>> TCPPublisher::frame(MessageBoundaryFormat boundary, const void* payload,
                                                                std::size_t size) {
    const std::size_t prefix = prefixSize(boundary);
    auto buffer = std::make_shared<std::vector<unsigned char>>(prefix + size);
    writePrefix(boundary, buffer->data(), static_cast<std::uint32_t>(size));
    // An empty payload may come with a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (size != 0) {
        std::memcpy(buffer->data() + prefix, payload, size);
    }
    return buffer;
}

std::string TCPPublisher::textPayload(const google::protobuf::Message& message, PublishFormat format) {
    switch (format) {
    case JSON:
        return printJson(message, true);
    case NDJSON: {
        std::string text = printJson(message, false);
        std::string line;
        line.reserve(text.size() + 1);
        // Leaves exactly one line break per message, the one added at the end. JSON writes such
        // characters inside strings as escapes, so only layout is removed.
        for (const char c : text) {
            if (c != '\t' && c != '\n' && c != '\r') {
                line += c;
            }
        }
        line += '\n';
        return line;
    }
    case XML:
        try {
            return jsonxx::jsonObjectToXml(printJson(message, true));
        } catch (const jsonxx::ParseError&) {
            // Empty text makes encode return null, so a message whose JSON cannot be parsed is
            // dropped.
            return std::string();
        }
    default:
        return std::string();
    }
}

// A null result means there is nothing to send: the format is not a message encoding, the size
// exceeds 32 bits or the text is empty.
std::shared_ptr<std::vector<unsigned char>> TCPPublisher::encode(const google::protobuf::Message& message,
                                                                 PublishFormat format, MessageBoundaryFormat boundary) {
    if (format == BYTES || format == INVALID) {
        return {};
    }
    if (format == PROTOBUF) {
        // This call caches the sizes that SerializeWithCachedSizesToArray relies on, so the
        // message must not change in between. Serializing straight behind the prefix saves a copy.
        const std::size_t size = message.ByteSizeLong();
        if (size > std::numeric_limits<std::uint32_t>::max()) {
            return {};
        }
        const std::size_t prefix = prefixSize(boundary);
        auto buffer = std::make_shared<std::vector<unsigned char>>(prefix + size);
        writePrefix(boundary, buffer->data(), static_cast<std::uint32_t>(size));
        message.SerializeWithCachedSizesToArray(buffer->data() + prefix);
        return buffer;
    }
    const std::string text = textPayload(message, format);
    if (text.empty() || text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return {};
    }
    return frame(boundary, text.data(), text.size());
}

void TCPPublisher::publishToClients(const google::protobuf::Message& message) {
    if (format_ == BYTES || format_ == INVALID) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The limiter is asked before encoding, so a dropped message costs no serialization. Its
    // answer is also what the statistics count as sent, even if encode returns null.
    const bool passes = limiter_.pass(steadyNanoseconds(now));
    std::shared_ptr<std::vector<unsigned char>> buffer;
    if (passes) {
        buffer = encode(message, format_, boundary_);
        if (buffer) {
            server_->writeData(std::move(buffer));
        }
    }
    stats_.count(passes, now);
}

void TCPPublisher::publishBytesToClients(const unsigned char* data, std::uint32_t size) {
    server_->writeData(frame(boundary_, data, size));
}

// With the BYTES format publishToClients returns at once, so output comes from the raw bytes given
// to slot.
FlatbufTCPPublisher::FlatbufTCPPublisher(int port, const std::string& name)
    : TCPPublisher(port, BYTES, SIZE_BIG_ENDIAN, name) {}

void FlatbufTCPPublisher::slot(const unsigned char* data, std::uint64_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return;  // a length prefix of 32 bits cannot announce it
    }
    // After the test above the cast loses nothing; 4294967295 is the largest size accepted.
    publishBytes(data, static_cast<std::uint32_t>(size));
}

}  // namespace pellin
}  // namespace varnello
