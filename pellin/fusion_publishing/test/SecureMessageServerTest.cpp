/*
 * Runs a real SecureMessageServerAsio on loopback and checks what connected clients receive in
 * plain and in secured mode. A test typically starts a RunningServer, connects a PublisherClient
 * with a list of actions, waits until the server counts it, changes the CyberSecurityContract and
 * writes buffers. client.lines() then gives "connected", the hex of what was read, and "closed"
 * where a close was expected. The wait for the client comes before the write because a buffer
 * written earlier might not reach it. The contract is a single object shared by the tests, so the
 * fixture resets its mode and token around them.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/CyberSecurityContract.h>
#include <message_board/MessageBoard.h>
#include <pellin/fusion_publishing/SecureMessageServerAsio.h>
#include <pellin/fusion_publishing/SecuredFrameCipher.h>
#include <ytl/ScopedConnection.h>

#include "LoopbackPair.h"
#include "PublisherClient.h"

using varnello::messaging::CyberSecurityContract;
using varnello::messaging::MessageBoard;
using varnello::messaging::SecurityToken;
using varnello::pellin_asio::SecuredFrameCipher;
using varnello::pellin_asio::SecureMessageServerAsio;
using Bytes = std::vector<unsigned char>;

namespace {

/// A secured server on a free port, served by a thread of its own.
class RunningServer {
public:
    RunningServer() : server_(std::make_unique<SecureMessageServerAsio>(0, true, true)) {
        // The thread gets the raw pointer, not ownership, so the server object must outlive run().
        // reset() keeps to that by joining before it destroys the server.
        thread_ = std::thread([server = server_.get()] { server->run(); });
        // Port 0 asks for a free port, and the real number is known only once the server thread is
        // listening. Until then port() would return 0 and a client could not connect.
        EXPECT_TRUE(eventually([this] { return server_->listeningPort() != 0; }));
    }
    ~RunningServer() { reset(); }
    // The order is fixed: stop() lets run() return, join() waits for that, and only then is the
    // server destroyed. A second call does nothing, so a test may reset early and leave the
    // destructor to run later. After a reset server_ is null, so port() and the operators must not
    // be used.
    void reset() {
        if (server_) {
            server_->stop();
            thread_.join();
            server_.reset();
        }
    }
    SecureMessageServerAsio& operator*() { return *server_; }
    SecureMessageServerAsio* operator->() { return server_.get(); }
    int port() const { return server_->listeningPort(); }

private:
    std::unique_ptr<SecureMessageServerAsio> server_;
    std::thread thread_;
};

// Fills a key that depends only on the seed, each byte 7 above the one before, modulo 256:
// token(3) starts 3, 10, 17. Two different seeds give keys that differ in every byte.
SecurityToken token(unsigned char seed) {
    SecurityToken key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(seed + 7 * i);
    }
    return key;
}

std::string hexOfToken(const SecurityToken& key) { return hexOf(Bytes(key.begin(), key.end())); }

// Test data that shows lost or shifted bytes: each byte is 13 above the one before, modulo 256, so
// pattern(3, 1) is 1, 14, 27. As 13 is odd, the sequence repeats only after 256 bytes.
Bytes pattern(std::size_t size, unsigned char seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 13);
    }
    return bytes;
}

std::shared_ptr<Bytes> shared(const Bytes& bytes) { return std::make_shared<Bytes>(bytes); }

// A notice arrives as four zero bytes followed by the text without a terminator. This is why the
// clients below read 4 plus the length of the text.
std::string noticeHex(const char* text) { return "00000000" + hexOf(std::string(text)); }

std::string separatorHex() {
    const SecuredFrameCipher::Separator separator =
        SecuredFrameCipher::parseSeparator(CyberSecurityContract::uuidStrEncryptedBufSeparator());
    return hexOf(Bytes(separator.begin(), separator.end()));
}

// Puts the shared contract into plain mode without a token before and after a test, so that one
// test's security state does not leak into the next. Allowed addresses are not reset here; they
// are entered for one port. The destructor runs after the locals of the test body are gone,
// including its server.
class SecureMessageServerTest : public ::testing::Test {
protected:
    SecureMessageServerTest() {
        contract.updateSecureMode(0);
        contract.updateSecurityToken(std::nullopt);
    }
    ~SecureMessageServerTest() override {
        contract.updateSecureMode(0);
        contract.updateSecurityToken(std::nullopt);
    }
    CyberSecurityContract& contract = CyberSecurityContract::instance();
};

}  // namespace

TEST(SecuredFrameCipher, ParsesTheSeparatorText) {
    struct Case {
        const char* name;
        std::string text;
        std::string hex;
    };
    const std::string bytes = "a7c19d520e6b4f389d2ac45b8e17f063";
    // Text that is not accepted gives sixteen zero bytes instead of an error. The last case has
    // exactly 32 characters but includes hyphens, so checking the length alone would let it
    // through.
    const std::vector<Case> cases = {
        {"with hyphens", "a7c19d52-0e6b-4f38-9d2a-c45b8e17f063", bytes},
        {"without hyphens", bytes, bytes},
        {"upper case", "A7C19D52-0E6B-4F38-9D2A-C45B8E17F063", bytes},
        {"another length", "a7c19d52", std::string(32, '0')},
        {"not hexadecimal", "g7c19d520e6b4f389d2ac45b8e17f063", std::string(32, '0')},
        {"hyphens in a 32-character text", "a7c19d52-0e6b-4f38-9d2a-c45b8e17", std::string(32, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SecuredFrameCipher::Separator separator = SecuredFrameCipher::parseSeparator(c.text);
        EXPECT_EQ(hexOf(Bytes(separator.begin(), separator.end())), c.hex);
    }
}

TEST_F(SecureMessageServerTest, PlainModeSendsTheBuffersAsTheyAreAndIgnoresWhatClientsSend) {
    RunningServer server;
    const Bytes first = pattern(300, 1);
    const Bytes second = pattern(5, 9);
    // The reads match the two buffer sizes exactly, so an added header or swapped buffers would
    // change the lines. The 3000 bytes sent by the client must neither disturb the connection nor
    // show up in the output.
    PublisherClient client(server.port(), {"send:" + std::string(3000, 'a'), "read:300", "read:5"});
    ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    EXPECT_TRUE(server->writeData(shared(first)));
    EXPECT_TRUE(server->writeData(shared(second)));
    EXPECT_EQ(client.lines(), (std::vector<std::string>{"connected", hexOf(first), hexOf(second)}));
}

TEST_F(SecureMessageServerTest, SecuredModeAdmitsAllowedAddressesAndSealsEveryFrame) {
    RunningServer server;
    const SecurityToken key = token(3);
    {
        // Switching the mode on drops the plain client with the notice, then closes it.
        PublisherClient plain(
            server.port(),
            {"read:" + std::to_string(4 + std::string(SecureMessageServerAsio::SECURED_ON_NOTICE).size()),
             "expect_close"});
        ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
        contract.updateSecureMode(2);
        contract.updateSecurityToken(key);
        contract.updateIpPortAllowed("127.0.0.1", server.port(), true);
        // The ten bytes must not reach the plain client: after the notice the next thing it sees
        // is the close.
        EXPECT_TRUE(server->writeData(shared(pattern(10, 0))));
        EXPECT_EQ(plain.lines(), (std::vector<std::string>{
                                     "connected", noticeHex(SecureMessageServerAsio::SECURED_ON_NOTICE), "closed"}));
    }
    // The old connection has to be gone first, or the later waitForClients(1) could be satisfied
    // by it instead of by the new client.
    EXPECT_TRUE(eventually([&] { return server->numConnections() == 0; }));

    // An address that is not allowed is refused; the allowed one gets sealed frames.
    PublisherClient stranger(server.port(), {"from:127.0.0.2", "expect_close"});
    EXPECT_EQ(stranger.lines(), (std::vector<std::string>{"connected", "closed"}));
    const Bytes plainBuffer = pattern(100, 5);
    const Bytes rekeyed = pattern(100, 77);
    const SecurityToken newKey = token(200);
    // Holds the token change back until the client has read the first frame, so that frame can
    // only have been sealed with the old key. The action itself adds no line to the client's
    // output.
    const Milestone firstFrame("first_frame");
    // A sealed frame of 100 bytes is 124 bytes long: 16 of separator, 8 of length and 100 of
    // ciphertext, which is as long as the plain data.
    PublisherClient allowed(server.port(), {"from:127.0.0.1", "read:124", firstFrame.action(), "read:124"});
    ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    EXPECT_TRUE(server->writeData(shared(plainBuffer)));
    // A new token: the next frame uses it, and the client stays connected.
    ASSERT_TRUE(firstFrame.reached());
    contract.updateSecurityToken(newKey);
    EXPECT_TRUE(server->writeData(shared(rekeyed)));
    const std::vector<std::string> lines = allowed.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& frame : {lines[1], lines[2]}) {
        // In hex the 124 bytes take 248 characters. The first 32 are the separator and the next 16
        // the length, least significant byte first: 100 is 0x64, hence 64 followed by seven zero
        // bytes.
        ASSERT_EQ(frame.size(), 2 * 124u);
        EXPECT_EQ(frame.substr(0, 32), separatorHex());
        EXPECT_EQ(frame.substr(32, 16), "6400000000000000");
    }
    EXPECT_EQ(opensslOpen(bytesOfHex(lines[1]), hexOfToken(key)), plainBuffer);
    EXPECT_EQ(opensslOpen(bytesOfHex(lines[2]), hexOfToken(newKey)), rekeyed);
}

// The security API switches the mode off and then logs every address out: either way the client
// is told that the mode went off.
TEST_F(SecureMessageServerTest, SwitchingTheModeOffDropsSecuredClientsWithTheOffNotice) {
    struct Case {
        const char* name;
        bool loggedOut;  // the client's address is logged out after the switch
    };
    for (const Case& c : {Case{"the switch alone", false}, Case{"the switch, then the log-out", true}}) {
        SCOPED_TRACE(c.name);
        contract.updateSecureMode(0);
        RunningServer server;
        contract.updateSecureMode(2);
        contract.updateSecurityToken(token(1));
        contract.updateIpPortAllowed("127.0.0.1", server.port(), true);
        const Milestone sealed("sealed_frame");
        PublisherClient client(
            server.port(),
            {"read:124", sealed.action(),
             "read:" + std::to_string(4 + std::string(SecureMessageServerAsio::SECURED_OFF_NOTICE).size()),
             "expect_close"});
        ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
        EXPECT_TRUE(server->writeData(shared(pattern(100, 2))));
        ASSERT_TRUE(sealed.reached());
        contract.updateSecureMode(0);
        // The two cases reach the notice differently. With the log-out no buffer is written
        // afterwards, so the notice has to come without the help of a write; otherwise the write
        // follows the switch, and its 100 bytes must not be delivered to the old client.
        if (c.loggedOut) {
            contract.updateIpPortAllowed("127.0.0.1", server.port(), false);
        } else {
            EXPECT_TRUE(server->writeData(shared(pattern(100, 3))));
        }
        const std::vector<std::string> lines = client.lines();
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1].size(), 2 * 124u);
        EXPECT_EQ(lines[2], noticeHex(SecureMessageServerAsio::SECURED_OFF_NOTICE));
        EXPECT_EQ(lines[3], "closed");
    }
}

TEST_F(SecureMessageServerTest, SecuredWithoutTokenSendsNothing) {
    RunningServer server;
    contract.updateSecureMode(2);
    contract.updateIpPortAllowed("127.0.0.1", server.port(), true);
    PublisherClient client(server.port(), {"read:24", "read:24"});
    ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    // Empties the capture so that the line found below comes from this write and not from an
    // earlier one.
    LogCapture::instance().clear();
    EXPECT_TRUE(server->writeData(shared(pattern(50, 2))));  // no token yet: dropped
    // The token may be set only after the drop has been logged. If it arrived sooner, the 50 bytes
    // could still be sealed and sent, and the first header would carry length 0x32 instead of
    // zero. The write returns true although the data is dropped, so the log line is the only sign
    // of it.
    ASSERT_TRUE(eventually([&] {
        const std::vector<std::string> lines = LogCapture::instance().messagesOf("debug", "MessageServerAsio");
        return std::find(lines.begin(), lines.end(),
                         "Port: " + std::to_string(server.port()) + " secured without a key: 50 bytes not sent") !=
               lines.end();
    }));
    contract.updateSecurityToken(token(9));
    EXPECT_TRUE(server->writeData(shared(Bytes())));  // an empty buffer seals to the bare header
    EXPECT_TRUE(server->writeData(shared(Bytes())));
    const std::vector<std::string> lines = client.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], separatorHex() + "0000000000000000");
}

// Every accept used to subscribe a credentials callback for the contract's life and allow
// callbacks that nobody unsubscribed, both holding the server: after the server was gone the next
// change called freed memory.
TEST_F(SecureMessageServerTest, CallbacksNeverReachAServerThatIsGone) {
    auto server = std::make_unique<RunningServer>();
    // The port and key are taken while the server exists, because they are still needed after
    // reset() has destroyed it.
    const int port = server->port();
    const std::string key = CyberSecurityContract::ipPortKey("127.0.0.1", port);
    {
        PublisherClient client(port, {"read:3"});
        ASSERT_TRUE((*server)->waitForClients(1, std::chrono::seconds(10)));
        (*server)->writeData(shared(pattern(3, 1)));
        EXPECT_EQ(client.lines().size(), 2u);
    }
    // dispatch is expected to return true while the server is subscribed to this key and false
    // once it is gone. The client that connected and left before must not have left a subscription
    // of its own behind.
    EXPECT_TRUE(MessageBoard::instance().dispatch<bool>(CyberSecurityContract::GROUP, key, true));
    server->reset();
    EXPECT_FALSE(MessageBoard::instance().dispatch<bool>(CyberSecurityContract::GROUP, key, true));
    // These changes run with no server left. Nothing is compared: the test passes if no stale
    // callback is called and crashes.
    contract.updateAboutNewCreds();
    contract.updateIpPortAllowed("127.0.0.1", port, false);
    contract.updateSecureMode(2);
    contract.updateAboutNewCreds();
}

TEST_F(SecureMessageServerTest, ClientsThatCloseAreDroppedAtOnce) {
    RunningServer server;
    std::atomic<int> accepted{0};
    // Counting accepts is needed because numConnections() is also 0 before the client has been
    // accepted, and the final check would then pass without testing anything. The connection is
    // declared after the counter, so it is destroyed before the counter its callback refers to.
    varnello::ytl::ScopedConnection counting = server->connectNewConnections([&](std::size_t) { ++accepted; });
    // 1 KiB fills the first read exactly; the close behind it must still be seen.
    PublisherClient client(server.port(), {"send:" + std::string(2048, 'b')});
    EXPECT_EQ(client.lines(), std::vector<std::string>{"connected"});
    ASSERT_TRUE(eventually([&] { return accepted.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(eventually([&] { return server->numConnections() == 0; }, std::chrono::seconds(10)));
}

namespace {

/// Uses up every descriptor the process may open, and gives them back.
class DescriptorExhaustion {
public:
    // Lowers the soft limit to just above the highest open descriptor, then opens /dev/null until
    // that fails, so only the gaps below need filling. With 0, 1, 2 and 5 open the limit becomes 6
    // and the fillers take 3 and 4. The hard limit stays as it was, which lets the destructor
    // raise the soft limit again.
    DescriptorExhaustion() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                highest = fd;
            }
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
            fillers_.push_back(fd);
        }
    }
    ~DescriptorExhaustion() {
        for (const int fd : fillers_) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

}  // namespace

// One accept error (here: no descriptor left) used to end accepting on the port until restart.
TEST_F(SecureMessageServerTest, AcceptingResumesAfterATransientError) {
    LogCapture& capture = LogCapture::instance();
    capture.clear();
    RunningServer server;
    // The client's socket is made before the descriptors run out; the server's accept then has none.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        DescriptorExhaustion exhaustion;
        // Connecting works although the server cannot accept: the kernel completes the handshake
        // for a listening socket and keeps the connection queued until accept() takes it.
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(eventually([&] {
            const std::vector<std::string> lines = capture.messagesOf("warn", "MessageServerAsio");
            return std::any_of(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("Connection accept error: ", 0) == 0; });
        }));
    }
    // Leaving the block has given the descriptors back. The server must now pick up the queued
    // connection by itself, as no second client connects to wake it.
    EXPECT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    close(client);
}

// The contract's changes arrive on the board's threads while a publisher writes and clients come
// and go: every change and every write must see one consistent state (run under TSan as well).
TEST_F(SecureMessageServerTest, ModeTokenAndAllowChangesWhilePublishing) {
    RunningServer server;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        unsigned char seed = 0;
        while (writing.load()) {
            server->writeData(shared(pattern(100, seed++)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    {
        PublisherClient first(server.port(), {"sleep:1.5"});
        PublisherClient second(server.port(), {"from:127.0.0.1", "sleep:1"});
        // Mode and permission change with periods of 3 and 2 rounds, so six rounds go through all
        // four combinations: round 0 is secured and allowed, 1 plain and not allowed, 2 plain and
        // allowed, 3 secured and not allowed. With 5 ms a round, the loop lasts at least a second.
        for (int round = 0; round < 200; ++round) {
            contract.updateSecureMode(round % 3 == 0 ? 2 : 0);
            contract.updateSecurityToken(token(static_cast<unsigned char>(round)));
            contract.updateIpPortAllowed("127.0.0.1", server.port(), round % 2 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(first.lines().empty());
        EXPECT_FALSE(second.lines().empty());
    }
    // The writer has to be finished before the last client connects, or that client could read one
    // of its 100-byte buffers instead of the 7 bytes expected.
    writing = false;
    writer.join();
    // Still serving: plain mode again, a new client reads the next frame whole.
    contract.updateSecureMode(0);
    // Waits for the earlier clients to go, so that the count of one below means the new client.
    EXPECT_TRUE(eventually([&] { return server->numConnections() == 0; }, std::chrono::seconds(10)));
    PublisherClient last(server.port(), {"read:7"});
    ASSERT_TRUE(server->waitForClients(1, std::chrono::seconds(10)));
    EXPECT_TRUE(server->writeData(shared(pattern(7, 4))));
    EXPECT_EQ(last.lines(), (std::vector<std::string>{"connected", hexOf(pattern(7, 4))}));
}
