/*
 * Passes a request along a chain of signals: receive feeds the HTTP parser or a reader, the
 * resulting tree reaches handleMessage, and that emits the command. The host's slot answers
 * through slotResponse, and writeReply and send turn the answer into bytes. mode_ and format_ are
 * set on the way in and choose the encoding on the way out, so they must be set before a tree or
 * an error is handled. replied_ lets only the first reply through, and answeringError_ keeps a
 * failing error reply from starting another.
 */
#include <zoom/ZoomConnectionHandler.h>

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace varnello {
namespace zoom {

namespace pt = boost::property_tree;

namespace {

constexpr std::int32_t kBareForm = 1;
constexpr std::int32_t kXml = 1;
const char* const kSupportedTypes = "Supported Content-Type are 'application/json' and 'application/xml'";

// Header lines end in a line feed alone, as the peers of this protocol expect.
std::vector<unsigned char> httpReply(const std::string& body, bool xml) {
    // Error replies carry status 200 as well; the outcome stands in the body. The length is the
    // body's size in bytes, and the empty line ends the header.
    const std::string header = std::string("HTTP/1.1 200 OK\n") +
                               (xml ? "Content-Type: text/xml\n" : "Content-Type: text/json\n") +
                               "Content-Length: " + std::to_string(body.size()) + "\n" + "Connection: Closed\n\n";
    std::vector<unsigned char> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

ZoomResponse errorResponse(const std::string& text) {
    ZoomResponse response;
    response.status = ZoomResponse::ERROR_STRING;
    response.messages = {text};
    return response;
}

}  // namespace

// write_ copies connection_, which works because connection_ is declared, and so initialised,
// before it. The copy is a shared pointer of its own, so the connection lives at least as long as
// write_.
ZoomConnectionHandler::ZoomConnectionHandler(std::shared_ptr<intercoms::Connection> connection,
                                             std::chrono::milliseconds idleTimeout)
    : connection_(std::move(connection)),
      write_([connection = connection_](const std::vector<unsigned char>& bytes, bool closeAfter) {
          connection->write(bytes, closeAfter);
      }) {
    connections_.push_back(connection_->connectData([this](std::vector<unsigned char> bytes) { receive(bytes); }));
    subscribe();
    // The pending wait holds only a weak pointer: it may outlive this handler.
    idleTimer_ = std::make_unique<boost::asio::steady_timer>(connection_->executor(), idleTimeout);
    // The wait is started once and received bytes do not renew it, so it limits the whole time up
    // to the reply, not the gap between two pieces.
    idleTimer_->async_wait(
        [weak = std::weak_ptr<intercoms::Connection>(connection_)](const boost::system::error_code& error) {
            // Cancelling or destroying the timer completes the wait with an error; in that case
            // the connection must be left alone.
            if (error) {
                return;
            }
            if (const auto connection = weak.lock()) {
                connection->stop();
            }
        });
}

ZoomConnectionHandler::ZoomConnectionHandler(Write write) : write_(std::move(write)) { subscribe(); }

ZoomConnectionHandler::~ZoomConnectionHandler() = default;

// Shared by both constructors. The reader slots set format_ before handleMessage, because the
// reply may be written within that same call.
void ZoomConnectionHandler::subscribe() {
    connections_.push_back(requestParser_.connectMessage(
        [this](std::shared_ptr<intercoms::http::HttpMessage> request) { onHttpRequest(request); }));
    // Bytes that the parser does not take for HTTP go on to the JSON reader. The mode is switched
    // first, since these bytes may already hold a whole request whose reply must go out bare.
    connections_.push_back(requestParser_.connectUnrecognized([this](std::vector<unsigned char> bytes) {
        mode_ = kBareForm;
        jsonReader_.slot(bytes);
    }));
    connections_.push_back(jsonReader_.connect([this](pt::ptree tree) {
        format_ = 0;
        handleMessage(tree);
    }));
    connections_.push_back(jsonWriter_.connect([this](std::vector<unsigned char> bytes) { send(bytes); }));
    connections_.push_back(jsonReader_.connectError([this](std::string text) { handleError(text); }));
    connections_.push_back(xmlReader_.connect([this](pt::ptree tree) {
        format_ = kXml;
        handleMessage(tree);
    }));
    connections_.push_back(xmlWriter_.connect([this](std::vector<unsigned char> bytes) { send(bytes); }));
    connections_.push_back(xmlWriter_.connectError([this](std::string text) { handleError(text); }));
    // Not left unanswered: the XML reader's and the JSON writer's errors.
    connections_.push_back(xmlReader_.connectError([this](std::string text) { handleError(text); }));
    connections_.push_back(jsonWriter_.connectError([this](std::string text) { handleError(text); }));
}

void ZoomConnectionHandler::receive(const std::vector<unsigned char>& bytes) {
    // mode_ starts as the HTTP form, so the first bytes reach the parser, and its verdict settles
    // where later pieces go.
    if (mode_ != kBareForm) {
        requestParser_.parse(bytes);
    } else if (format_ == kXml) {
        xmlReader_.slot(bytes);
    } else {
        jsonReader_.slot(bytes);
    }
}

ytl::Connection ZoomConnectionHandler::connectSetCommand(const std::function<void(ZoomData)>& slot) {
    return setCommandSignal_.connect(slot);
}

ytl::Connection ZoomConnectionHandler::connectQueryCommand(const std::function<void()>& slot) {
    return queryCommandSignal_.connect(slot);
}

ytl::Connection ZoomConnectionHandler::connectError(const std::function<void(std::string)>& slot) {
    return errorSignal_.connect(slot);
}

// Drops the host's slots only; the internal subscriptions in connections_ stay until destruction.
void ZoomConnectionHandler::disconnectAll() {
    setCommandSignal_.disconnectAll();
    queryCommandSignal_.disconnectAll();
    errorSignal_.disconnectAll();
}

void ZoomConnectionHandler::onHttpRequest(const std::shared_ptr<intercoms::http::HttpMessage>& request) {
    const std::vector<unsigned char> body(request->body.begin(), request->body.end());
    // The type is compared as a whole, so a value with a parameter after it counts as
    // unrecognized. In both error branches format_ keeps its earlier value, which is JSON at
    // first.
    const auto type = request->headers.find("Content-Type");
    if (type == request->headers.end()) {
        handleError(std::string("Content-Type missing. ") + kSupportedTypes);
    } else if (type->second == "application/json") {
        // Set before the reader runs, so that a reader's error is answered in the request's own
        // format too.
        format_ = 0;
        jsonReader_.slot(body);
    } else if (type->second == "application/xml") {
        format_ = kXml;
        xmlReader_.slot(body);
    } else {
        handleError("Unrecognized Content-Type '" + type->second + "'.  " + kSupportedTypes);
    }
}

void ZoomConnectionHandler::handleMessage(const pt::ptree& request) {
    if (replied_) {
        return;  // one request a connection: the connection is ending
    }
    try {
        ZoomCommand command;
        command.load(request);
        if (command.command == ZoomCommand::SET_COMMAND) {
            ZoomData data;
            // The whole record loads before the signal is emitted, so a Set with a missing or
            // unreadable value never reaches the host.
            data.load(request);
            setCommandSignal_(data);
        } else if (command.command == ZoomCommand::QUERY_COMMAND) {
            queryCommandSignal_();
        } else {
            handleError("Unrecognized command '" + command.command +
                        "'.  Valid commands are: " + ZoomCommand::SET_COMMAND + ", " + ZoomCommand::QUERY_COMMAND);
        }
    } catch (const std::exception& error) {
        handleError(error.what());
    }
}

// Also entered from inside its own slotResponse call, when saving or writing the error reply
// throws or a writer reports an error. The flag is then still set, and that second call closes the
// connection instead of trying again.
void ZoomConnectionHandler::handleError(const std::string& text) {
    if (replied_) {
        return;
    }
    if (answeringError_) {
        // The error reply itself could not be built: end the connection without a reply.
        replied_ = true;
        write_({}, true);
        return;
    }
    answeringError_ = true;
    slotResponse(errorResponse(text));
    answeringError_ = false;
}

// The error reply goes out before errorSignal_, so an error slot that tries to answer finds
// replied_ set and its reply is dropped. Errors that a writer reports through its own signal go to
// handleError without reaching errorSignal_.
void ZoomConnectionHandler::slotResponse(const ZoomResponse& response) {
    try {
        pt::ptree tree;
        response.save(tree);
        writeReply(tree);
    } catch (const std::exception& error) {
        // Answered here: the caller may hold the host's lock, which an error slot would take again.
        handleError(error.what());
        errorSignal_(error.what());
    }
}

// All three records are saved before anything is written, so a save that throws leads to an error
// reply and not to half a document.
void ZoomConnectionHandler::slotResponse(const ZoomResponse& response, const SensorInfo& info, const ZoomData& data) {
    try {
        pt::ptree tree;
        response.save(tree);
        info.save(tree);
        data.save(tree);
        writeReply(tree);
    } catch (const std::exception& error) {
        handleError(error.what());
        errorSignal_(error.what());
    }
}

void ZoomConnectionHandler::writeReply(const pt::ptree& tree) {
    // In the bare form the writer hands its bytes to send through the subscription made in
    // subscribe.
    if (mode_ == kBareForm) {
        if (format_ == kXml) {
            xmlWriter_.slot(tree);
        } else {
            jsonWriter_.slot(tree);
        }
        return;
    }
    // The HTTP form needs the finished body first, because the header states its length.
    std::ostringstream body;
    if (format_ == kXml) {
        pt::write_xml(body, tree);
    } else {
        pt::write_json(body, tree, false);
    }
    send(httpReply(body.str(), format_ == kXml));
}

void ZoomConnectionHandler::send(const std::vector<unsigned char>& bytes) {
    if (replied_) {
        return;
    }
    write_(bytes, true);  // a throw leaves the reply unwritten: the caller answers with an error reply
    replied_ = true;
    // The constructor without a socket makes no timer. Cancelling keeps the time-out from stopping
    // a connection that is already ending after its reply.
    if (idleTimer_) {
        idleTimer_->cancel();
    }
}

}  // namespace zoom
}  // namespace varnello
