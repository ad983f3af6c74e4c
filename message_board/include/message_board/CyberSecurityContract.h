#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <logging_manager/Logger.h>
#include <message_board/Contract.h>
#include <message_board/SecurityToken.h>
#include <ytl/Signal.h>

namespace varnello {
namespace messaging {

/// The user logged in from one client address.
struct UserLogData {
    std::string address;
    std::string userName;
    /// "Admin", "Editor" or "Viewer".
    std::string userType;
};

/// The server's security state: the secured mode, the permission of each client address on the
/// TCP publisher ports, the session token, the users per address and the user-activity log.
/// Published on the board under the group "CyberSecurity" and re-emitted on three signals.
///
/// The contract starts closed: until the secured mode is first set, everything counts as secured
/// and no address as admitted.
class CyberSecurityContract : public Contract {
public:
    using ConnectionCallback = std::function<void(const std::string& address, int port, bool flag)>;
    using LoggerProvider = std::function<Logger&()>;

    static CyberSecurityContract& instance();
    ~CyberSecurityContract() override;

    static std::string ipKey(const std::string& address);
    static std::string ipPortKey(const std::string& address, int port);
    static std::string uuidStrCloudBufSeparator();
    static std::string uuidStrEncryptedBufSeparator();

    // Secured mode: 0 off, 1 secured, 2 secured including the TCP publishers.
    void updateSecureMode(int mode);
    /// True while the mode is not 0, and before it is first set.
    bool isSecured() const;
    /// True while the bit of value 2 is set, and before the mode is first set.
    bool isTcpSecured() const;
    void connectSecuredSignal(std::function<void(int)> slot);

    // Credentials and session token.
    void updateAboutNewCreds();
    void connectNewCredentialsSignal(std::function<void(bool)> slot);
    /// Stores the token, or clears it with an empty value; the token signal then carries the same.
    void updateSecurityToken(const OptionalSecurityToken& token);
    OptionalSecurityToken getSecurityToken() const;
    void connectSecurityTokenSignal(std::function<void(const OptionalSecurityToken&)> slot);

    // Address permissions.
    void updateIpAllPortsAllowed(const std::string& address, bool allowed);
    void updateIpPortAllowed(const std::string& address, int port, bool allowed);
    /// True when the mode is known to be 0; otherwise whether the address was last allowed.
    bool isIpSecured(const std::string& address);
    /// The callable is called at once (under the board's lock) when a flag was published for the key.
    void subscribeToIpPortAllowed(const std::string& address, int port, std::function<void(bool)> callback);
    void unsubscribeFromIpPortAllowed(const std::string& address, int port);
    void setTcpPortsVector(std::vector<int> ports);

    // Connections of the TCP publishers.
    void setRegisterConnectonCallback(ConnectionCallback callback);
    void registerConnection(const std::string& address, int port, bool flag);

    // Users and the user-activity log.
    void registerUser(const std::string& address, const UserLogData& data);
    void unregisterUser(const std::string& address);
    bool userPresentForIp(const std::string& address);
    void setUserActivityLogger(LoggerProvider provider);
    bool isLoggerSetup() const;
    /// Throws std::bad_function_call when no user-activity logger is set.
    Logger& userActivityLogger() const;
    /// A record of the user-activity log; the stored user of data->address, if any, is copied into
    /// *data. Writes no prefix.
    LogStream userActivityLogStream(LogLevel level, UserLogData* data);
    /// A record that starts with "<type> user <name> " for a registered user, then the address and a
    /// blank. Control characters in these texts are escaped.
    LogStream userActivityLogStream(LogLevel level, const std::string& address);
    LogStream traceStream(const std::string& address) { return userActivityLogStream(LogLevel::trace, address); }
    LogStream debugStream(const std::string& address) { return userActivityLogStream(LogLevel::debug, address); }
    LogStream infoStream(const std::string& address) { return userActivityLogStream(LogLevel::info, address); }
    LogStream warnStream(const std::string& address) { return userActivityLogStream(LogLevel::warn, address); }
    LogStream errorStream(const std::string& address) { return userActivityLogStream(LogLevel::error, address); }

    static const char* const GROUP;

protected:
    /// A contract on the given board (the process-wide one lives on MessageBoard::instance()).
    explicit CyberSecurityContract(MessageBoard& board);

private:
    ytl::Signal<int> securedSignal;
    ytl::Signal<bool> newCredentialsSignal;
    ytl::Signal<OptionalSecurityToken> securityTokenSignal;
    std::atomic<int> secureMode{0};
    std::atomic<bool> secureModeKnown{false};
    OptionalSecurityToken securityToken;
    std::vector<int> tcpPorts{17161, 17168, 17171, 17172, 17175, 17176, 17178};
    mutable std::mutex usersMutex;
    std::unordered_map<std::string, UserLogData> users;
    LoggerProvider userActivityLoggerProvider;
    ConnectionCallback registerConnectionCallback;
};

}  // namespace messaging
}  // namespace varnello
