#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/property_tree/ptree.hpp>
#include <tcp_server/Connection.h>
#include <tcp_server/HttpHandler.h>
#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/XmlStreamConverters.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>
#include <zoom/ZoomRecords.h>

namespace varnello {
namespace zoom {

/// One connection of the zoom command server: tells the HTTP form (a request whose Content-Type
/// chooses JSON or XML) from the bare form (a JSON document alone), reads the command, emits Set
/// and Query requests, and writes the replies in the form and format in force. Every reply ends
/// the connection, so a connection serves one request; later requests on it are not answered.
///
/// Threads: everything runs on the server's thread (received bytes, replies, the idle timer).
/// Failures are answered with an "Error" reply of one message: a missing or unknown Content-Type,
/// a reader's error, an unknown command, a record that does not load, a slot that throws, and a
/// reply that cannot be built or written (its error reply is built here, never through a lock
/// the caller may hold; when the error reply fails too, the connection is closed). A connection
/// without a complete request within the idle time-out is closed.
class ZoomConnectionHandler {
public:
    using Write = std::function<void(const std::vector<unsigned char>& bytes, bool closeAfter)>;
    static constexpr std::chrono::seconds kDefaultIdleTimeout{30};

    explicit ZoomConnectionHandler(std::shared_ptr<intercoms::Connection> connection,
                                   std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout);
    /// Without a socket (tests, fuzzing): bytes arrive through `receive`, replies go to `write`.
    explicit ZoomConnectionHandler(Write write);
    virtual ~ZoomConnectionHandler();
    ZoomConnectionHandler(const ZoomConnectionHandler&) = delete;
    ZoomConnectionHandler& operator=(const ZoomConnectionHandler&) = delete;

    /// What the connection's data subscription does with each received piece.
    void receive(const std::vector<unsigned char>& bytes);

    ytl::Connection connectSetCommand(const std::function<void(ZoomData)>& slot);
    ytl::Connection connectQueryCommand(const std::function<void()>& slot);
    ytl::Connection connectError(const std::function<void(std::string)>& slot);
    void disconnectAll();

    /// A Set or error reply: the response alone.
    void slotResponse(const ZoomResponse& response);
    /// A Query reply: the response, the sensor information and the zoom data.
    void slotResponse(const ZoomResponse& response, const SensorInfo& info, const ZoomData& data);

private:
    void subscribe();
    void onHttpRequest(const std::shared_ptr<intercoms::http::HttpMessage>& request);
    void handleMessage(const boost::property_tree::ptree& request);
    void handleError(const std::string& text);
    void writeReply(const boost::property_tree::ptree& tree);
    void send(const std::vector<unsigned char>& bytes);

    std::shared_ptr<intercoms::Connection> connection_;
    Write write_;
    ytl::Signal<ZoomData> setCommandSignal_;
    ytl::Signal<> queryCommandSignal_;
    ytl::Signal<std::string> errorSignal_;
    intercoms::json::JsonStreamToPropertyTree jsonReader_;
    intercoms::json::PropertyTreeToJsonStream jsonWriter_;
    intercoms::xml::XmlStreamToPropertyTree xmlReader_;
    intercoms::xml::PropertyTreeToXmlStream xmlWriter_;
    intercoms::http::HttpHandler requestParser_;
    std::unique_ptr<boost::asio::steady_timer> idleTimer_;
    std::int32_t mode_ = 0;    // 0 HTTP form, 1 bare form (never set back)
    std::int32_t format_ = 0;  // 0 JSON, 1 XML
    bool replied_ = false;     // a reply was written: the connection is ending
    bool answeringError_ = false;
    // Declared last: the subscriptions go before the members their slots use.
    ytl::ScopedConnections connections_;
};

}  // namespace zoom
}  // namespace varnello
