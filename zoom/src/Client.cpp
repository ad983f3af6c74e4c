/*
 * Sends one zoom command as a bare JSON document over a fresh TCP connection and reads the answer
 * until the peer closes. query and set build the request tree, exchange turns it into text and
 * judges the reply's status, and send does the socket work. The connect and the reads share one
 * deadline, kept by running a local I/O context one handler at a time. Socket failures and
 * refusals come back as false; a failed address lookup and a reply that does not parse or load
 * throw.
 */
#include <zoom/Client.h>

#include <array>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace varnello {
namespace zoom {

namespace asio = boost::asio;
namespace pt = boost::property_tree;
using tcp = asio::ip::tcp;

namespace {

// Runs the I/O context until `done` or the deadline; on the deadline the socket is closed, which
// ends the pending operation aborted. True when the operation completed in time.
bool completeBy(asio::io_context& io, tcp::socket& socket, const bool& done,
                std::chrono::steady_clock::time_point deadline) {
    // A context that ran out of work stays stopped, and run_one_until would then return 0 at once;
    // restart clears that state before each operation.
    io.restart();
    while (!done && io.run_one_until(deadline) > 0) {
    }
    if (done) {
        return true;
    }
    // Closing only queues the aborted completion. The context must run once more to deliver it
    // here, because the handler writes to locals of send that are gone after it returns.
    boost::system::error_code ignored;
    socket.close(ignored);
    io.restart();
    io.run();
    return false;
}

// The Boost JSON reader recurses once per nesting level: deeper replies are refused before it.
void checkDepth(const std::string& text) {
    // Brackets inside strings do not count: {"a":"[["} reaches depth 1. The escaped flag keeps a
    // quote after a backslash from ending the string too early.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Counted before the comparison, so a reply of exactly kMaxReplyDepth levels passes
            // and one more throws.
            if (++depth > Client::kMaxReplyDepth) {
                throw pt::json_parser_error("nesting deeper than " + std::to_string(Client::kMaxReplyDepth), "", 0);
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
}

// A property tree holds its values as text, so numbers and booleans leave as quoted JSON strings.
std::string compactJson(const pt::ptree& tree) {
    std::ostringstream out;
    pt::write_json(out, tree, false);
    return out.str();
}

}  // namespace

pt::ptree readZoomReply(const std::string& text) {
    checkDepth(text);
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_json(in, tree);
    return tree;
}

Client::Client(const std::string& host, std::int32_t port) : host_(host), port_(port) {}

bool Client::query() {
    pt::ptree request;
    ZoomCommand{ZoomCommand::QUERY_COMMAND}.save(request);
    pt::ptree reply;
    if (!exchange(request, reply)) {
        return false;
    }
    // Both records load into locals first: if either load throws, the members keep the result of
    // the last good query.
    SensorInfo info;
    info.load(reply);
    ZoomData data;
    data.load(reply);
    sensorInfo_ = info;
    data_ = data;
    return true;
}

// Both records go into the same tree and make one document. The data sent is not copied to data_,
// which changes only with a successful query.
bool Client::set(const ZoomData& data) {
    pt::ptree request;
    ZoomCommand{ZoomCommand::SET_COMMAND}.save(request);
    data.save(request);
    pt::ptree reply;
    return exchange(request, reply);
}

bool Client::exchange(const pt::ptree& request, pt::ptree& reply) {
    std::string text;
    if (!send(compactJson(request), text)) {
        getLogger().warnStream() << "Unable to send message";
        return false;
    }
    reply = readZoomReply(text);
    ZoomResponse response;
    response.load(reply);
    // Failure and Error are treated alike; the peer's messages go to the log, and the caller sees
    // only false.
    if (response.status != ZoomResponse::SUCCESS_STRING) {
        for (const std::string& message : response.messages) {
            getLogger().warnStream() << message;
        }
        return false;
    }
    return true;
}

bool Client::send(const std::string& request, std::string& reply) {
    asio::io_context io;
    tcp::resolver resolver(io);
    // This overload throws when the lookup fails, and the lookup's time is not counted because the
    // deadline is taken after it.
    const auto endpoints = resolver.resolve(host_, std::to_string(port_), tcp::resolver::address_configured);
    tcp::socket socket(io);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    boost::system::error_code error;
    socket.open(endpoints.begin()->endpoint().protocol(), error);
    bool done = false;
    if (!error) {
        // Only the first address is tried.
        socket.async_connect(endpoints.begin()->endpoint(), [&](const boost::system::error_code& result) {
            error = result;
            done = true;
        });
        // The aborted handler has already stored its own error; the time-out replaces it, and the
        // check below ends the attempt.
        if (!completeBy(io, socket, done, deadline)) {
            error = asio::error::timed_out;
        }
    }
    if (error) {
        getLogger().warnStream() << "Failed to connect";
        return false;
    }
    asio::write(socket, asio::buffer(request), error);
    if (error) {
        getLogger().warnStream() << "Failed to send query";
        socket.close();
        return false;
    }
    reply.clear();
    std::array<char, 32> buffer{};
    for (;;) {
        std::size_t received = 0;
        // Must be cleared for each read, or completeBy would see the previous read's true and
        // return without waiting.
        done = false;
        socket.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& result, std::size_t size) {
            error = result;
            received = size;
            done = true;
        });
        if (!completeBy(io, socket, done, deadline)) {
            getLogger().warnStream() << "No complete reply within " << kTimeout.count() << " seconds";
            return false;
        }
        // The peer marks the end of its reply by closing, so end of file is the one successful way
        // out of this loop.
        if (error == asio::error::eof) {
            socket.close();
            return true;
        }
        if (error) {
            getLogger().errorStream() << "Socket error";
            socket.close();
            return false;
        }
        // Tested before appending, so the reply never grows past kMaxReplySize; a reply of exactly
        // that size is accepted.
        if (reply.size() + received > kMaxReplySize) {
            getLogger().warnStream() << "Reply larger than " << kMaxReplySize << " bytes";
            socket.close();
            return false;
        }
        reply.append(buffer.data(), received);
    }
}

}  // namespace zoom
}  // namespace varnello
