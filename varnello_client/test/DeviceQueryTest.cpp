// The legacy device query when the sensor is not there: an attempt whose connection is refused or
// closed ends at once instead of waiting out its step bound, so a sensor task that is being stopped
// is not held. The bound here is far longer than the waits, so only an early end can pass.

#include <varnello_client/DeviceInfoLegacy.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kLongStepBound = 90s;  // what a query that waits out its bound would take per step
constexpr auto kWaitBound = 60s;      // how long the test waits for the query to end

/// A TCP socket on 127.0.0.1 at an ephemeral port; listening when asked.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (listening && ::listen(fd_, 4) != 0)) {
            ADD_FAILURE() << "no loopback socket";
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    std::string port() const { return std::to_string(port_); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    /// Accepts one connection (waiting at most kWaitBound) and closes it at once.
    void acceptAndClose() const {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count())) == 1) {
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer >= 0) {
                ::close(peer);
            }
        }
    }

private:
    int fd_;
    unsigned short port_ = 0;
};

TEST(DeviceQueryTest, AnAttemptWhoseConnectionFailsEndsWithoutWaitingOutItsBound) {
    struct Case {
        const char* name;
        // Prepares the socket and, for a peer, starts what it does meanwhile.
        std::function<void(LoopbackSocket&, std::thread&)> peer;
        bool listening;
        int attempts;  // the peer takes one connection only
    };
    const Case cases[] = {
        // The port was bound and released: nothing listens, the connection is refused.
        {"a refused connection", [](LoopbackSocket& socket, std::thread&) { socket.close(); }, false, 2},
        // The peer takes the connection and closes it before the query's answer.
        {"a peer that closes at once",
         [](LoopbackSocket& socket, std::thread& peer) { peer = std::thread([&socket] { socket.acceptAndClose(); }); },
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackSocket socket(c.listening);
        const std::string port = socket.port();
        std::thread peer;
        c.peer(socket, peer);
        varnello::client::DeviceInfoLegacy info;
        auto query = std::async(std::launch::async,
                                [&] { return info.getDeviceInfo("127.0.0.1", port, c.attempts, kLongStepBound); });
        const bool ended = query.wait_for(kWaitBound) == std::future_status::ready;
        if (peer.joinable()) {
            peer.join();
        }
        ASSERT_TRUE(ended) << "the attempts waited for their bound";
        EXPECT_FALSE(query.get());
        EXPECT_EQ(info.getDeviceProperty("model"), "");
        EXPECT_EQ(info.host_ip(), "");
    }
}

}  // namespace
