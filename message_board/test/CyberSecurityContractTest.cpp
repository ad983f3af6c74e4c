/*
 * Tests how the security contract publishes the secure mode, the permissions of addresses and
 * ports and the security token on a message board, and how it writes log lines about user
 * activity. What an update publishes lies under keys of the group CyberSecurity, where direct
 * reads of the board find it, and callbacks connected through the contract hear of it. The order
 * of calls matters: permissions open nothing until a mode is known, port flags follow the port
 * list in force at the update, and activity streams need a logger to be set first. The fixture
 * gives each test its own board and contract.
 */
#include <message_board/CyberSecurityContract.h>
#include <message_board/MessageBoard.h>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

namespace varnello {
namespace messaging {
namespace {

// A board apart from the process-wide instance, so values published by one test cannot reach
// another.
struct ContractTestBoard : MessageBoard {};

struct TestContract : CyberSecurityContract {
    explicit TestContract(MessageBoard& board) : CyberSecurityContract(board) {}
};

class CyberSecurityContractTest : public ::testing::Test {
protected:
    // Declared before contract, which refers to it: members are destroyed in reverse order, so the
    // board is still there when the contract removes its group.
    ContractTestBoard board;
    TestContract contract{board};
};

// A token with the same byte throughout, so two tokens differ exactly when their fill does.
SecurityToken tokenOf(std::uint8_t fill) {
    SecurityToken token;
    token.fill(fill);
    return token;
}

TEST_F(CyberSecurityContractTest, StartsClosedUntilTheModeIsKnown) {
    EXPECT_TRUE(contract.isSecured());
    EXPECT_TRUE(contract.isTcpSecured());
    contract.updateIpAllPortsAllowed("10.0.0.5", true);
    EXPECT_FALSE(contract.isIpSecured("10.0.0.5"));
    EXPECT_FALSE(contract.isIpSecured("10.0.0.6"));
    EXPECT_FALSE(contract.getSecurityToken());

    contract.updateSecureMode(0);
    EXPECT_FALSE(contract.isSecured());
    EXPECT_FALSE(contract.isTcpSecured());
    EXPECT_TRUE(contract.isIpSecured("10.0.0.6"));
}

TEST_F(CyberSecurityContractTest, ModesAndTheSecuredSignal) {
    std::vector<int> emitted;
    contract.connectSecuredSignal([&](int mode) { emitted.push_back(mode); });
    // Mode 1 secures without TCP, and modes 2 and 3 include TCP. The return to 0 shows that
    // security can be switched off again.
    const std::vector<std::tuple<int, bool, bool>> cases = {
        {0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}, {0, false, false}};
    for (const auto& [mode, secured, tcpSecured] : cases) {
        contract.updateSecureMode(mode);
        EXPECT_EQ(contract.isSecured(), secured) << mode;
        EXPECT_EQ(contract.isTcpSecured(), tcpSecured) << mode;
        // No case uses the default -1, so a match proves that the mode was published.
        EXPECT_EQ(board.read<int>("CyberSecurity", "SecuredMode", -1), mode);
    }
    EXPECT_EQ(emitted, (std::vector<int>{0, 1, 2, 3, 0}));
}

TEST_F(CyberSecurityContractTest, AddressPermissions) {
    contract.updateIpAllPortsAllowed("10.0.0.5", false);
    contract.updateSecureMode(0);
    EXPECT_TRUE(contract.isIpSecured("10.0.0.5"));  // security off: everyone

    contract.updateSecureMode(1);
    EXPECT_FALSE(contract.isIpSecured("10.0.0.5"));
    EXPECT_FALSE(contract.isIpSecured("10.0.0.7"));
    contract.updateIpAllPortsAllowed("10.0.0.5", true);
    EXPECT_TRUE(contract.isIpSecured("10.0.0.5"));
    EXPECT_FALSE(contract.isIpSecured("10.0.0.50"));
    contract.updateIpAllPortsAllowed("10.0.0.5", false);
    EXPECT_FALSE(contract.isIpSecured("10.0.0.5"));
}

TEST_F(CyberSecurityContractTest, PortSubscriptionsFollowThePublishedFlags) {
    // Allowing the address also publishes a flag for each port of the list, so the subscription to
    // 17178 below finds a value at once.
    contract.updateIpAllPortsAllowed("10.0.0.5", true);
    std::vector<bool> known, unknown;
    contract.subscribeToIpPortAllowed("10.0.0.5", 17178, [&](bool allowed) { known.push_back(allowed); });
    // Nothing has been published for this address yet, so the callback stays silent until the
    // update below.
    contract.subscribeToIpPortAllowed("10.0.0.9", 17161, [&](bool allowed) { unknown.push_back(allowed); });
    EXPECT_EQ(known, std::vector<bool>{true});  // called before the subscription returned
    EXPECT_TRUE(unknown.empty());

    contract.updateIpAllPortsAllowed("10.0.0.9", true);
    contract.updateIpPortAllowed("10.0.0.5", 17178, false);
    EXPECT_EQ(known, (std::vector<bool>{true, false}));
    EXPECT_EQ(unknown, std::vector<bool>{true});

    // The later update to false must not arrive any more, so unknown keeps its single entry.
    contract.unsubscribeFromIpPortAllowed("10.0.0.9", 17161);
    contract.updateIpAllPortsAllowed("10.0.0.9", false);
    EXPECT_EQ(unknown, std::vector<bool>{true});

    // 17163 is not among the publisher ports; with an empty list only the address key is published.
    std::vector<bool> other;
    contract.subscribeToIpPortAllowed("10.0.0.5", 17163, [&](bool allowed) { other.push_back(allowed); });
    contract.setTcpPortsVector({});
    contract.updateIpAllPortsAllowed("10.0.0.8", true);
    contract.subscribeToIpPortAllowed("10.0.0.8", 17161, [&](bool allowed) { other.push_back(allowed); });
    EXPECT_TRUE(other.empty());
    EXPECT_TRUE(board.read<bool>("CyberSecurity", "IP:10.0.0.8", false));
}

TEST_F(CyberSecurityContractTest, ClearedTokenIsDeliveredEmpty) {
    std::vector<OptionalSecurityToken> emitted;
    contract.connectSecurityTokenSignal([&](const OptionalSecurityToken& token) { emitted.push_back(token); });

    contract.updateSecurityToken(tokenOf(0xAB));
    ASSERT_TRUE(contract.getSecurityToken());
    EXPECT_EQ(*contract.getSecurityToken(), tokenOf(0xAB));

    // Clearing is published like any other change, so the callback is called with an empty
    // optional.
    contract.updateSecurityToken(std::nullopt);
    EXPECT_FALSE(contract.getSecurityToken());
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0], OptionalSecurityToken(tokenOf(0xAB)));
    EXPECT_FALSE(emitted[1]);  // no key of zero bytes
    // The default is a token that is set, so an empty result proves that the cleared state itself
    // is stored under the key.
    EXPECT_FALSE(board.read<OptionalSecurityToken>("CyberSecurity", "SecurityToken", tokenOf(1)));
}

TEST_F(CyberSecurityContractTest, NewCredentialsAndConnections) {
    std::vector<bool> credentials;
    contract.connectNewCredentialsSignal([&](bool value) { credentials.push_back(value); });
    contract.updateAboutNewCreds();
    EXPECT_EQ(credentials, std::vector<bool>{true});

    contract.registerConnection("10.0.0.5", 17161, true);  // no callback yet: nothing happens
    std::vector<std::tuple<std::string, int, bool>> connections;
    // From here on calls are passed through as given. The one made before is not repeated, hence
    // two entries.
    contract.setRegisterConnectonCallback(
        [&](const std::string& address, int port, bool flag) { connections.emplace_back(address, port, flag); });
    contract.registerConnection("10.0.0.5", 17161, true);
    contract.registerConnection("10.0.0.5", 17161, false);
    EXPECT_EQ(connections,
              (std::vector<std::tuple<std::string, int, bool>>{{"10.0.0.5", 17161, true}, {"10.0.0.5", 17161, false}}));
}

TEST(CyberSecurityContract, KeysAndSeparators) {
    EXPECT_EQ(CyberSecurityContract::ipKey("10.0.0.5"), "IP:10.0.0.5");
    EXPECT_EQ(CyberSecurityContract::ipPortKey("10.0.0.5", 17161), "IP:10.0.0.5:17161");
    // Address and port are joined as plain text without a check, so the colons of an IPv6 address
    // run into the separators.
    EXPECT_EQ(CyberSecurityContract::ipPortKey("::1", -3), "IP:::1:-3");
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(CyberSecurityContract::uuidStrCloudBufSeparator(), uuid));
    EXPECT_TRUE(std::regex_match(CyberSecurityContract::uuidStrEncryptedBufSeparator(), uuid));
    EXPECT_NE(CyberSecurityContract::uuidStrCloudBufSeparator(), CyberSecurityContract::uuidStrEncryptedBufSeparator());
    EXPECT_EQ(&CyberSecurityContract::instance(), &CyberSecurityContract::instance());
}

TEST(CyberSecurityContract, DestroyedContractTakesItsGroupOnly) {
    ContractTestBoard board;
    int neighbour = 0;
    // This group begins with the contract's group name, so a removal by bare prefix would take its
    // subscriber too.
    board.subscribeToUpdate<int>("CyberSecurityAudit", "x", [&](const int&) { ++neighbour; });
    {
        TestContract contract(board);
        contract.updateIpAllPortsAllowed("10.0.0.5", true);
        contract.subscribeToIpPortAllowed("10.0.0.5", 17161, [](bool) {});
    }
    // True was published for this address, so the default false shows that the contract's
    // destructor removed it. The dispatches below return false because no subscriber is left in
    // the group.
    EXPECT_FALSE(board.read<bool>("CyberSecurity", "IP:10.0.0.5", false));
    EXPECT_FALSE(board.dispatch<bool>("CyberSecurity", "IP:10.0.0.5:17161", true));
    EXPECT_FALSE(board.dispatch<int>("CyberSecurity", "SecuredMode", 1));
    EXPECT_TRUE(board.dispatch<int>("CyberSecurityAudit", "x", 1));
    EXPECT_EQ(neighbour, 1);
}

class UserActivityLogTest : public CyberSecurityContractTest {
protected:
    void SetUp() override {
        // The return type must be spelled out, or the lambda would return the logger by value
        // instead of by reference.
        contract.setUserActivityLogger([]() -> Logger& { return LoggingManager::getInstance().getLogger("Security"); });
    }
    ScopedLogCapture log;
};

TEST_F(UserActivityLogTest, LinesNameTheUserOfTheAddress) {
    contract.registerUser("10.0.0.5", UserLogData{"10.0.0.5", "alice", "Admin"});
    EXPECT_TRUE(contract.userPresentForIp("10.0.0.5"));
    EXPECT_FALSE(contract.userPresentForIp("10.0.0.6"));
    // A registered address puts user type, name and address before the text; an unknown one puts
    // the address alone.
    contract.infoStream("10.0.0.5") << "started new session";
    contract.warnStream("10.0.0.6") << "unknown caller";
    contract.unregisterUser("10.0.0.5");
    // The second call finds no user and changes nothing.
    contract.unregisterUser("10.0.0.5");
    contract.errorStream("10.0.0.5") << "session gone";
    EXPECT_FALSE(contract.userPresentForIp("10.0.0.5"));

    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[info] Security: Admin user alice 10.0.0.5 started new session");
    EXPECT_EQ(lines[1], "[warn] Security: 10.0.0.6 unknown caller");
    EXPECT_EQ(lines[2], "[error] Security: 10.0.0.5 session gone");
}

TEST_F(UserActivityLogTest, ControlCharactersInUserTextsAreEscaped) {
    // The name holds a line break, a tab and an escape character. Written as visible escapes they
    // keep the entry on one line, so one message arrives.
    contract.registerUser("10.0.0.5",
                          UserLogData{"10.0.0.5", "eve\nAdmin user root 10.0.0.1 deleted\tall\x1b", "Viewer"});
    contract.infoStream("10.0.0.5") << "logged in";
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[info] Security: Viewer user eve\\nAdmin user root 10.0.0.1 deleted\\tall\\x1b 10.0.0.5 logged in");
}

TEST_F(UserActivityLogTest, RecordLookupWritesNoPrefix) {
    contract.registerUser("10.0.0.5", UserLogData{"10.0.0.5", "bob", "Editor"});
    // Only the address is filled in; the lookup adds name and type from the registered user.
    UserLogData data{"10.0.0.5", "", ""};
    contract.userActivityLogStream(LogLevel::info, &data) << "plain";
    EXPECT_EQ(data.userName, "bob");
    EXPECT_EQ(data.userType, "Editor");
    // A null record asks for no lookup, and the text is logged as it is.
    contract.userActivityLogStream(LogLevel::debug, nullptr) << "no lookup";
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[info] Security: plain");
    EXPECT_EQ(lines[1], "[debug] Security: no lookup");
}

TEST_F(CyberSecurityContractTest, StreamsWithoutLoggerFailAndReleaseTheLock) {
    EXPECT_FALSE(contract.isLoggerSetup());
    // No logger has been set, so the call ends in an empty std::function, which throws
    // bad_function_call.
    EXPECT_THROW(contract.userActivityLogger(), std::bad_function_call);
    EXPECT_THROW(contract.infoStream("10.0.0.5"), std::bad_function_call);
    // The contract must remain usable after the failed streams.
    contract.registerUser("10.0.0.5", UserLogData{"10.0.0.5", "alice", "Admin"});
    EXPECT_TRUE(contract.userPresentForIp("10.0.0.5"));
}

}  // namespace
}  // namespace messaging
}  // namespace varnello
