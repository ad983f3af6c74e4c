// The server against python3 http.client on loopback, on a port the system chose.

#include <http_utils/PellinHttpServer.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using namespace varnello::http_utils;

namespace {

// Answers "v9/echo" with 200 and the request's "Y-Auth" in "Y-Echo"; takes "v9/silent" without
// answering; leaves everything else.
class EchoHandler : public PellinHttpHandler {
public:
    std::string versionId() const override { return "v9"; }
    bool process(PellinHttpWorker& worker, const HttpRequest& request) override {
        const std::string rest = versionIndependentTarget(request.target);
        if (rest == "silent") {
            return true;
        }
        if (rest != "echo") {
            return false;
        }
        worker.response().status = 200;
        worker.response().set("Y-Echo", request.header("Y-Auth") + "|" + worker.clientIp());
        worker.send_response();
        return true;
    }
};

std::string runPython(const std::string& script) {
    const std::string command = "/usr/bin/python3 -c '" + script + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

std::string request(std::uint16_t port, const std::string& target) {
    return runPython("import http.client\n"
                     "c=http.client.HTTPConnection(\"127.0.0.1\"," +
                     std::to_string(port) +
                     ",timeout=10)\n"
                     "c.request(\"GET\",\"" +
                     target +
                     "\",headers={\"Y-Auth\":\"A\\tB\"})\n"
                     "r=c.getresponse()\n"
                     "print(r.status,r.getheader(\"Y-Echo\"),r.getheader(\"Connection\"))\n");
}

// A python function ask(source) that sends one request from the source address and returns the
// first 12 bytes of the answer, or "closed" when the server closes the connection unread.
std::string askFunction(const std::string& port) {
    return "import socket,time\n"
           "def ask(source=\"127.0.0.1\"):\n"
           "  s=socket.create_connection((\"127.0.0.1\"," +
           port +
           "),timeout=10,source_address=(source,0))\n"
           "  try:\n"
           "    s.sendall(b\"GET /v9/echo HTTP/1.1\\r\\nY-Auth: x\\r\\n\\r\\n\")\n"
           "    return s.recv(12).decode() or \"closed\"\n"
           "  except OSError:\n"
           "    return \"closed\"\n";
}

}  // namespace

TEST(PellinHttpServerTest, RoutesByVersionWordAndRefusesWhatNoHandlerAnswers) {
    HttpServerOptions options;
    PellinHttpServer server("127.0.0.1", 0, 2, 2, options);
    server.addHandler("v9", std::make_shared<EchoHandler>());
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(request(server.port(), "/v9/echo"), "200 A\tB|127.0.0.1 close\n");
    EXPECT_EQ(request(server.port(), "/v9/other"), "401 None close\n");
    EXPECT_EQ(request(server.port(), "/v9/silent"), "401 None close\n");
    EXPECT_EQ(request(server.port(), "/v1/echo"), "401 None close\n");
}

TEST(PellinHttpServerTest, AStalledClientIsClosedAtTheDeadlineAndOversizedHeadersAreRefused) {
    HttpServerOptions options;
    options.readTimeout = std::chrono::milliseconds(300);
    PellinHttpServer server("127.0.0.1", 0, 1, 1, options);
    server.addHandler("v9", std::make_shared<EchoHandler>());
    ASSERT_TRUE(server.start());
    const std::string port = std::to_string(server.port());
    // Half a request, then silence: the server closes within its deadline (the client waits 10 s).
    EXPECT_EQ(runPython("import socket\n"
                        "s=socket.create_connection((\"127.0.0.1\"," +
                        port +
                        "),timeout=10)\n"
                        "s.sendall(b\"GET /v9/echo HTTP/1.1\\r\\nY-Au\")\n"
                        "print(repr(s.recv(100)))\n"),
              "b''\n");
    EXPECT_EQ(runPython("import socket\n"
                        "s=socket.create_connection((\"127.0.0.1\"," +
                        port +
                        "),timeout=10)\n"
                        "s.sendall(b\"GET /v9/echo HTTP/1.1\\r\\nX: \"+b\"a\"*9000+b\"\\r\\n\\r\\n\")\n"
                        "print(s.recv(100).split(b\"\\r\\n\")[0].decode())\n"),
              "HTTP/1.1 401 Unauthorized\n");
}

// Connections above the cap are closed unread; a slot that frees serves the next one. The kernel
// hands connections over in the order they came, so the two idle ones hold the slots.
TEST(PellinHttpServerTest, ConnectionsAboveTheCapAreClosedUnread) {
    HttpServerOptions options;
    options.maxConnections = 2;
    PellinHttpServer server("127.0.0.1", 0, 1, 1, options);
    server.addHandler("v9", std::make_shared<EchoHandler>());
    ASSERT_TRUE(server.start());
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(runPython(askFunction(port) + "idle=[socket.create_connection((\"127.0.0.1\"," + port +
                        "),timeout=10) for i in range(2)]\n"
                        "print(ask())\n"
                        "idle[0].close()\n"
                        "end=time.monotonic()+10\n"
                        "answer=ask()\n"
                        "while answer==\"closed\" and time.monotonic()<end:\n"
                        "  answer=ask()\n"
                        "print(answer)\n"),
              "closed\nHTTP/1.1 200\n");
}

// One address holding a hundred connections that trickle their heads gets its share; requests of
// another address are all answered meanwhile. The probe from the flooding address is refused only
// once the server has taken every earlier connection (the kernel hands them over in order), so the
// flood is in place before the other address asks.
TEST(PellinHttpServerTest, OneFloodingAddressHoldsOnlyItsShare) {
    HttpServerOptions options;
    options.maxConnections = 64;
    options.maxConnectionsPerAddress = 8;
    PellinHttpServer server("127.0.0.1", 0, 2, 2, options);
    server.addHandler("v9", std::make_shared<EchoHandler>());
    ASSERT_TRUE(server.start());
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(runPython(askFunction(port) +
                        "flood=[]\n"
                        "for i in range(100):\n"
                        "  s=socket.create_connection((\"127.0.0.1\"," +
                        port +
                        "),timeout=10,source_address=(\"127.0.0.1\",0))\n"
                        "  s.sendall(b\"G\")\n"
                        "  flood.append(s)\n"
                        "print(\"probe\",ask(\"127.0.0.1\"))\n"
                        "answers=[ask(\"127.0.0.2\") for i in range(20)]\n"
                        "print(answers.count(\"HTTP/1.1 200\"),\"of\",len(answers))\n"),
              "probe closed\n20 of 20\n");
}

// A head that trickles in is cut at the head's deadline, well before the whole exchange's.
TEST(PellinHttpServerTest, AHeadNotWholeByItsDeadlineIsClosed) {
    HttpServerOptions options;
    options.headTimeout = std::chrono::milliseconds(300);
    options.readTimeout = std::chrono::milliseconds(60000);
    PellinHttpServer server("127.0.0.1", 0, 1, 1, options);
    server.addHandler("v9", std::make_shared<EchoHandler>());
    ASSERT_TRUE(server.start());
    EXPECT_EQ(runPython("import socket\n"
                        "s=socket.create_connection((\"127.0.0.1\"," +
                        std::to_string(server.port()) +
                        "),timeout=10)\n"
                        "s.sendall(b\"GET /v9/echo HTTP/1.1\\r\\nY-Au\")\n"
                        "try:\n"
                        "  print(repr(s.recv(100)))\n"
                        "except OSError as error:\n"
                        "  print(type(error).__name__)\n"),
              "b''\n");
}
