/*
 * Exercises the zoom command server from outside and from within. ServedHost runs a real TCP
 * server on its own thread and passes each connection to a TestHost, which logs the calls that
 * reach it; curl sends the HTTP form, a small socket script the bare JSON form, and the zoom
 * client its own requests. Replies are compared byte for byte, and the call log shows whether a
 * request got as far as the host. The last two tests leave out the socket: they feed bytes to a
 * connection handler and catch its output in a callback.
 */
#include <zoom/ZoomMessageHandler.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tcp_server/Server.h>
#include <zoom/Client.h>

#include "CommandRun.h"
#include "TlsPeer.h"

using namespace varnello::zoom;

namespace {

// The host of the tests: records the order of its operations, and throws when told to.
class TestHost : public ZoomMessageHandler {
public:
    using ZoomMessageHandler::ZoomMessageHandler;
    SensorInfo querySensorInfo() override {
        calls.push_back("querySensorInfo");
        return info;
    }
    ZoomData queryZoomData() override {
        calls.push_back("queryZoomData");
        // This query is made before the one for the sensor info, so a throw here ends the request
        // before querySensorInfo is called.
        if (!throwText.empty()) {
            throw std::runtime_error(throwText);
        }
        return data;
    }
    // Refuses every set but keeps what it was given, so a test can see both that the data arrived
    // and that the host's own answer is what the client gets.
    ZoomResponse applyZoomData(const ZoomData& given) override {
        calls.push_back("applyZoomData");
        applied = given;
        ZoomResponse response;
        response.status = ZoomResponse::FAILURE_STRING;
        response.messages = {"frame rate refused"};
        return response;
    }
    std::vector<std::string> calls;  // written on the server thread, read after the exchange
    SensorInfo info;
    ZoomData data;
    ZoomData applied;
    std::string throwText;
};

// A zoom command server on a free port of 127.0.0.1, run on a thread of its own.
class ServedHost {
public:
    explicit ServedHost(std::chrono::milliseconds idleTimeout = ZoomConnectionHandler::kDefaultIdleTimeout)
        : host(idleTimeout), server(0) {
        // The callback uses host through this, so host has to outlive the server that calls it.
        subscription = server.connect([this](std::shared_ptr<varnello::intercoms::Connection> connection) {
            host.handleNewConnection(connection);
        });
        // The async policy forces a separate thread; a deferred task would not start until someone
        // waited for it, and no request would be served.
        running = std::async(std::launch::async, [this] { server.run(); });
    }
    ~ServedHost() {
        // Stopping comes first, because it is what lets run() return. The wait after it is
        // bounded, but the future of std::async blocks in its own destructor until the thread has
        // ended.
        server.stop();
        running.wait_for(std::chrono::seconds(20));
    }
    std::string port() const { return std::to_string(server.port()); }

    // The order of the members matters: they are destroyed from the last to the first, so running
    // goes first and the thread is finished before the server and the host it uses are gone.
    TestHost host;
    varnello::intercoms::Server server;
    varnello::ytl::Connection subscription;
    std::future<void> running;
};

// curl's whole output with the response header (-i), the body from a file.
std::string curl(const std::string& port, const std::string& arguments, const std::string& body) {
    // The port in the name keeps servers that run at the same time from sharing a body file.
    const std::string file = ::testing::TempDir() + "zoom_body_" + port;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // curl opens it.
    std::ofstream(file, std::ios::binary) << body;
    // With --data-binary curl sends the file unchanged, where plain -d would strip line breaks;
    // the time limit keeps a silent server from hanging the test.
    return runCommand("curl -s -i --max-time 10 " + arguments + " --data-binary @" + file +
                      " http://127.0.0.1:" + port + "/any/path");
}

// A python3 socket client: sends the bytes, shuts its side, prints everything until the close.
std::string rawExchange(const std::string& port, const std::string& bytes) {
    const std::string file = ::testing::TempDir() + "zoom_raw_" + port;
    std::ofstream(file, std::ios::binary) << bytes;
    // The loop ends when recv returns nothing, that is when the server closes. A server that kept
    // the connection open would run into the 20 second timeout, so an exact match also shows that
    // it closed.
    return runCommand("timeout 20 /usr/bin/python3 -c \"import socket,sys\n"
                      "s=socket.create_connection(('127.0.0.1'," +
                      port + "))\ns.sendall(open('" + file +
                      "','rb').read())\nout=b''\nwhile True:\n  d=s.recv(4096)\n  if not d: break\n  out+=d\n"
                      "sys.stdout.buffer.write(out)\"");
}

const std::string kQueryJson = R"({"Zoom":{"Command":"Query"}})";
const std::string kDefaultsReplyJson =
    R"({"Zoom":{"Response":{"Status":"Success","Messages":{"message":"The command was successful"}},)"
    R"("SensorInfo":{"FieldOfView":"50"},"Data":{"Enabled":"false","AreaOfInterest":{"min":"0","max":"0"},)"
    R"("CoarseStep":"3","FineStep":"1","FrameRate":"10"}}})"
    "\n";

// The message is inserted as it stands, so callers must pass it already escaped for JSON.
std::string errorJson(const std::string& message) {
    return R"({"Zoom":{"Response":{"Status":"Error","Messages":{"message":")" + message +
           R"("}}}})"
           "\n";
}

std::string httpJson(const std::string& body) {
    // The header lines end in a bare line feed and the length counts the bytes of the body,
    // including the line feed that ends a JSON reply.
    return "HTTP/1.1 200 OK\nContent-Type: text/json\nContent-Length: " + std::to_string(body.size()) +
           "\nConnection: Closed\n\n" + body;
}

}  // namespace

TEST(ZoomServerTest, CurlGetsTheJsonQueryReplyByteForByteOnAnyMethodAndPath) {
    ServedHost served;
    EXPECT_EQ(kDefaultsReplyJson.size(), 244U);
    for (const std::string method : {"POST", "GET", "PUT"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(curl(served.port(), "-X " + method + " -H 'Content-Type: application/json'", kQueryJson),
                  httpJson(kDefaultsReplyJson));
    }
    // Two calls per request, with the zoom data asked for first although the sensor info comes
    // first in the reply.
    EXPECT_EQ(served.host.calls, (std::vector<std::string>{"queryZoomData", "querySensorInfo", "queryZoomData",
                                                           "querySensorInfo", "queryZoomData", "querySensorInfo"}));
}

TEST(ZoomServerTest, CurlGetsTheXmlReplyWithItsDeclarationAndNoFinalLineFeed) {
    ServedHost served;
    const std::string reply =
        curl(served.port(), "-H 'Content-Type: application/xml'", "<Zoom><Command>Query</Command></Zoom>");
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Zoom><Response><Status>Success</Status><Messages><message>The "
        "command was successful</message></Messages></Response><SensorInfo><FieldOfView>50</FieldOfView></SensorInfo>"
        "<Data><Enabled>false</Enabled><AreaOfInterest><min>0</min><max>0</max></AreaOfInterest><CoarseStep>3"
        "</CoarseStep><FineStep>1</FineStep><FrameRate>10</FrameRate></Data></Zoom>";
    // 384 bytes with no line feed after the closing tag, unlike the JSON form, whose 244 include
    // one.
    EXPECT_EQ(body.size(), 384U);
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\nContent-Type: text/xml\nContent-Length: 384\nConnection: Closed\n\n" + body);
}

TEST(ZoomServerTest, ContentTypeErrorsAreErrorRepliesInJson) {
    struct Case {
        const char* name;
        std::string header;
        std::string message;
    };
    // The JSON writer escapes each slash as \/, and the backslash is doubled here for the C++
    // literal.
    const std::string supported = "Supported Content-Type are 'application\\/json' and 'application\\/xml'";
    // An empty "Content-Type:" makes curl leave out the header it would add by itself. Name and
    // value are both matched exactly: a lower-case name counts as missing, and a charset or
    // capitals make the value unrecognized.
    const std::vector<Case> cases = {
        {"none", "-H 'Content-Type:'", "Content-Type missing. " + supported},
        {"lower-case name", "-H 'content-type: application/json'", "Content-Type missing. " + supported},
        {"with a charset", "-H 'Content-Type: application/json; charset=utf-8'",
         "Unrecognized Content-Type 'application\\/json; charset=utf-8'.  " + supported},
        {"capitals", "-H 'Content-Type: APPLICATION/JSON'",
         "Unrecognized Content-Type 'APPLICATION\\/JSON'.  " + supported},
    };
    ServedHost served;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curl(served.port(), c.header, kQueryJson), httpJson(errorJson(c.message)));
    }
    // The requests were refused by their header, before any command could reach the host.
    EXPECT_TRUE(served.host.calls.empty());
}

TEST(ZoomServerTest, TheBareFormAnswersInJsonAlone) {
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    // The set with three area entries also lacks the fine step and the frame rate, yet the reply
    // names the area, because load checks it before it reads those. The lone brace fails earlier
    // still, when the server looks for the end of the document.
    const std::vector<Case> cases = {
        {"query", kQueryJson, kDefaultsReplyJson},
        {"Stop", R"({"Zoom":{"Command":"Stop"}})",
         errorJson("Unrecognized command 'Stop'.  Valid commands are: Set, Query")},
        {"lower-case query", R"({"Zoom":{"Command":"query"}})",
         errorJson("Unrecognized command 'query'.  Valid commands are: Set, Query")},
        {"three area entries",
         R"({"Zoom":{"Command":"Set","Data":{"Enabled":"true","AreaOfInterest":[1,2,3],"CoarseStep":"3"}}})",
         errorJson("Zoom.Data.AreaOfInterest must have exacly two entries.")},
        {"a stray closing brace", "}",
         errorJson("Encountered closing '}' without matching opening '{'. Unable to determine start and end of JSON "
                   "data.")},
    };
    ServedHost served;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawExchange(served.port(), c.request), c.reply);
    }
    EXPECT_EQ(errorJson("Unrecognized command 'Stop'.  Valid commands are: Set, Query").size(), 127U);
    // Both calls come from the first case; the refused commands and the malformed set never got to
    // the host.
    EXPECT_EQ(served.host.calls, (std::vector<std::string>{"queryZoomData", "querySensorInfo"}));
}

TEST(ZoomServerTest, ASetRepliesWhatTheHostReturnedAndAThrowingHostGetsAnErrorReply) {
    ServedHost served;
    ZoomData data;
    data.frameRate = 99;
    Client client("127.0.0.1", std::stoi(served.port()));
    // The exchange itself works; false comes from the status in the reply.
    EXPECT_FALSE(client.set(data));  // the host answers "Failure"
    // The whole record is compared, so the frame rate of 99 and the defaults both have to survive
    // the trip.
    EXPECT_EQ(served.host.applied, data);
    served.host.throwText = "sensor offline";
    // The exception must not take down the server thread: it becomes an error reply, which the
    // client reports as false.
    EXPECT_FALSE(client.query());
    served.host.throwText.clear();
    EXPECT_TRUE(client.query());  // the next request is served normally
    EXPECT_EQ(rawExchange(served.port(), R"({"Zoom":{"Command":"Query"}})"), kDefaultsReplyJson);
}

TEST(ZoomServerTest, AConnectionWithoutACompleteRequestIsClosedAfterTheIdleTime) {
    // A short idle time keeps the test quick, since each incomplete request below waits it out in
    // full.
    ServedHost served(std::chrono::milliseconds(300));
    // Half a request: the server closes the connection without a reply.
    EXPECT_EQ(rawExchange(served.port(), "POST / HTTP/1.1\r\nContent-Type: application/json\r\n"), "");
    // The braces never balance, so the handler has no complete document to answer.
    EXPECT_EQ(rawExchange(served.port(), R"({"Zoom":)"), "");
    EXPECT_EQ(rawExchange(served.port(), kQueryJson), kDefaultsReplyJson);  // a whole one is answered
}

TEST(ZoomServerTest, ReaderAndWriterErrorsWithoutASocket) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string reply;  // "" for none
    };
    // The refused XML body is exactly the 20 bytes its header announces, so the request is
    // complete and the error comes from the XML reader. Its reply is in XML because the request
    // named that type. Without HTTP headers the handler answers JSON alone, so bare XML is met
    // with silence.
    const std::vector<Case> cases = {
        {"an XML body that the reader refuses",
         "POST / HTTP/1.1\r\nContent-Type: application/xml\r\nContent-Length: 20\r\n\r\n<Zoom><a></b></Zoom>",
         "HTTP/1.1 200 OK\nContent-Type: text/xml\nContent-Length: 198\nConnection: Closed\n\n<?xml version=\"1.0\" "
         "encoding=\"utf-8\"?>\n<Zoom><Response><Status>Error</Status><Messages><message>XML Closing Tag Validation "
         "Error: XML Stream Invalid. Resetting</message></Messages></Response></Zoom>"},
        {"bare XML gets no reply", "<Zoom><Command>Query</Command></Zoom>", ""},
        {"an incomplete bare document gets no reply", R"({"Zoom":{"Command")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        int writes = 0;
        ZoomConnectionHandler handler([&](const std::vector<unsigned char>& bytes, bool closeAfter) {
            // Every reply asks for the connection to be closed after it.
            EXPECT_TRUE(closeAfter);
            // Assigning keeps just the latest reply; the counter is what would reveal a second
            // one.
            written.assign(bytes.begin(), bytes.end());
            ++writes;
        });
        handler.receive(std::vector<unsigned char>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(written, c.reply);
        // No reply means that the writer is not called at all, not that it is called with no
        // bytes.
        EXPECT_EQ(writes, c.reply.empty() ? 0 : 1);
    }
}

TEST(ZoomServerTest, AReplyThatCannotBeWrittenIsAnsweredByAnErrorReplyUnderTheHostsLock) {
    std::mutex hostLock;
    std::vector<std::string> written;
    ZoomConnectionHandler handler([&](const std::vector<unsigned char>& bytes, bool) {
        // The query reply has 244 bytes and is refused; the error reply has 78 and would pass on
        // its size alone. The refused attempt is recorded before the throw, so the list is no
        // longer empty at the next write.
        if (written.empty() && bytes.size() > 200) {
            written.emplace_back("refused");
            throw std::runtime_error("socket gone");
        }
        written.emplace_back(bytes.begin(), bytes.end());
    });
    // Like the message handler's slot: the host's lock is held while the reply is written.
    const auto onQuery = handler.connectQueryCommand([&] {
        // A std::mutex cannot be locked twice by one thread, so the way to the error reply must
        // not come back through a slot that takes this lock.
        std::lock_guard<std::mutex> held(hostLock);
        handler.slotResponse(ZoomResponse(), SensorInfo(), ZoomData());
    });
    std::vector<std::string> errors;
    const auto onError = handler.connectError([&](std::string text) { errors.push_back(text); });
    const std::string request = kQueryJson;
    handler.receive(std::vector<unsigned char>(request.begin(), request.end()));
    // Two entries, the refused attempt and the error reply; asserted first because the next line
    // reads the second one.
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[1], errorJson("socket gone"));
    // The listener gets the text of the writer's exception, and gets it once.
    EXPECT_EQ(errors, std::vector<std::string>{"socket gone"});
}
