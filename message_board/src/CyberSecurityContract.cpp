/*
 * Keeps the process's security state and passes changes of it through the message board. Updates
 * are published under keys of one group; the constructor's own subscriptions turn the mode,
 * credential and token keys into signals, while permissions by address and port are read or
 * subscribed to directly. The mode is atomic, and usersMutex covers the token and the user table.
 * Published providers and subscribers capture this object, so the destructor clears the group
 * before the members go.
 */
#include <message_board/CyberSecurityContract.h>

#include <utility>

#include <message_board/MessageBoard.h>
#include <string_converter/StringConverter.h>

namespace varnello {
namespace messaging {

namespace {

const char* const SECURED_MODE = "SecuredMode";
const char* const NEW_CREDENTIALS = "NewCredentials";
const char* const SECURITY_TOKEN = "SecurityToken";

/// The contract as a public constructor can make it; instance() is its only user.
struct ProcessContract : CyberSecurityContract {
    ProcessContract() : CyberSecurityContract(MessageBoard::instance()) {}
};

}  // namespace

const char* const CyberSecurityContract::GROUP = "CyberSecurity";

// Built on the first call. When that comes after the static board was constructed, the contract is
// destroyed before the board, which its destructor still needs.
CyberSecurityContract& CyberSecurityContract::instance() {
    static ProcessContract contract;
    return contract;
}

CyberSecurityContract::CyberSecurityContract(MessageBoard& board) : Contract(board, GROUP, true) {
    board.subscribeToUpdate<int>(GROUP, SECURED_MODE, [this](const int& mode) { securedSignal(mode); });
    board.subscribeToUpdate<bool>(GROUP, NEW_CREDENTIALS, [this](const bool& value) { newCredentialsSignal(value); });
    board.subscribeToUpdate<OptionalSecurityToken>(
        GROUP, SECURITY_TOKEN, [this](const OptionalSecurityToken& token) { securityTokenSignal(token); });
}

// The keys go first, so that no subscriber of this contract runs while its signals are destroyed.
CyberSecurityContract::~CyberSecurityContract() { board->unsubscribeAll(group); }

std::string CyberSecurityContract::ipKey(const std::string& address) { return "IP:" + address; }

std::string CyberSecurityContract::ipPortKey(const std::string& address, int port) {
    return "IP:" + address + ":" + std::to_string(port);
}

std::string CyberSecurityContract::uuidStrCloudBufSeparator() { return "3f8e2b71-5c4d-4a9e-b6f0-8d2c71e5a940"; }

std::string CyberSecurityContract::uuidStrEncryptedBufSeparator() { return "a7c19d52-0e6b-4f38-9d2a-c45b8e17f063"; }

void CyberSecurityContract::updateSecureMode(int mode) {
    // The value is stored before the flag, so that a thread seeing the mode as known never reads
    // one that was not set yet.
    secureMode.store(mode);
    secureModeKnown.store(true);
    // The provider loads the mode when it is evaluated, so a late subscriber gets the mode of that
    // moment, not the one of this call.
    board->dispatch<int>(GROUP, SECURED_MODE, [this] { return secureMode.load(); });
}

// Until the first updateSecureMode the answer is true, so an unknown mode counts as secured.
bool CyberSecurityContract::isSecured() const { return !secureModeKnown.load() || secureMode.load() != 0; }

// Tests one bit of the mode: mode 1 is secured but not for TCP (1 & 2 is 0), while modes 2 and 3
// are both.
bool CyberSecurityContract::isTcpSecured() const { return !secureModeKnown.load() || (secureMode.load() & 2) != 0; }

void CyberSecurityContract::connectSecuredSignal(std::function<void(int)> slot) {
    securedSignal.connect(std::move(slot));
}

// Sends a plain value instead of a provider, so it reaches the present subscriber and is not kept
// for a later one.
void CyberSecurityContract::updateAboutNewCreds() { board->dispatch<bool>(GROUP, NEW_CREDENTIALS, true); }

void CyberSecurityContract::connectNewCredentialsSignal(std::function<void(bool)> slot) {
    newCredentialsSignal.connect(std::move(slot));
}

void CyberSecurityContract::updateSecurityToken(const OptionalSecurityToken& token) {
    {
        // The lock must end before the dispatch: the provider takes the same non-recursive mutex
        // and would deadlock.
        std::lock_guard<std::mutex> lock(usersMutex);
        securityToken = token;
    }
    // Evaluated under the board's lock; takes usersMutex after it (board, then contract).
    board->dispatch<OptionalSecurityToken>(GROUP, SECURITY_TOKEN, [this] {
        std::lock_guard<std::mutex> lock(usersMutex);
        return securityToken;
    });
}

OptionalSecurityToken CyberSecurityContract::getSecurityToken() const {
    std::lock_guard<std::mutex> lock(usersMutex);
    return securityToken;
}

void CyberSecurityContract::connectSecurityTokenSignal(std::function<void(const OptionalSecurityToken&)> slot) {
    securityTokenSignal.connect(std::move(slot));
}

void CyberSecurityContract::updateIpAllPortsAllowed(const std::string& address, bool allowed) {
    // Published as a provider, which lets isIpSecured read the value back later.
    board->dispatch<bool>(GROUP, ipKey(address), [allowed] { return allowed; });
    // Covers the ports known at this moment; ports set afterwards get no value from this call.
    for (const int port : tcpPorts) {
        updateIpPortAllowed(address, port, allowed);
    }
}

void CyberSecurityContract::updateIpPortAllowed(const std::string& address, int port, bool allowed) {
    board->dispatch<bool>(GROUP, ipPortKey(address, port), [allowed] { return allowed; });
}

bool CyberSecurityContract::isIpSecured(const std::string& address) {
    // An unknown mode gives false here, the opposite of isSecured().
    if (!secureModeKnown.load()) {
        return false;
    }
    // Mode 0 accepts any address without a lookup. In another mode an address with no published
    // value gives false.
    return secureMode.load() == 0 || board->read<bool>(GROUP, ipKey(address), false);
}

void CyberSecurityContract::subscribeToIpPortAllowed(const std::string& address, int port,
                                                     std::function<void(bool)> callback) {
    // If updateIpPortAllowed has already published a value for this key, the callback gets it
    // during this call.
    board->subscribeToUpdate<bool>(GROUP, ipPortKey(address, port),
                                   [callback = std::move(callback)](const bool& allowed) { callback(allowed); });
}

void CyberSecurityContract::unsubscribeFromIpPortAllowed(const std::string& address, int port) {
    // No id is given, so this undoes one subscription of the key, whoever made it. The last one
    // also removes the published value.
    board->unsubscribe(GROUP, ipPortKey(address, port));
}

// Must be called before updateIpAllPortsAllowed, which publishes for the ports listed here.
void CyberSecurityContract::setTcpPortsVector(std::vector<int> ports) { tcpPorts = std::move(ports); }

void CyberSecurityContract::setRegisterConnectonCallback(ConnectionCallback callback) {
    registerConnectionCallback = std::move(callback);
}

void CyberSecurityContract::registerConnection(const std::string& address, int port, bool flag) {
    if (registerConnectionCallback) {
        registerConnectionCallback(address, port, flag);
    }
}

void CyberSecurityContract::registerUser(const std::string& address, const UserLogData& data) {
    std::lock_guard<std::mutex> lock(usersMutex);
    // An address has one entry, so registering it again replaces the earlier user.
    users[address] = data;
}

void CyberSecurityContract::unregisterUser(const std::string& address) {
    std::lock_guard<std::mutex> lock(usersMutex);
    users.erase(address);
}

bool CyberSecurityContract::userPresentForIp(const std::string& address) {
    std::lock_guard<std::mutex> lock(usersMutex);
    return users.count(address) != 0;
}

void CyberSecurityContract::setUserActivityLogger(LoggerProvider provider) {
    userActivityLoggerProvider = std::move(provider);
}

bool CyberSecurityContract::isLoggerSetup() const { return static_cast<bool>(userActivityLoggerProvider); }

// Calling an empty std::function throws std::bad_function_call, so isLoggerSetup() must be true
// first.
Logger& CyberSecurityContract::userActivityLogger() const { return userActivityLoggerProvider(); }

// data works in both directions: its address selects the user, and a match overwrites the whole
// record. A null pointer skips the lookup, and an unknown address leaves the record as it was. The
// provider is called with usersMutex held, so it must not call back into methods that lock it.
LogStream CyberSecurityContract::userActivityLogStream(LogLevel level, UserLogData* data) {
    std::lock_guard<std::mutex> lock(usersMutex);
    if (data != nullptr) {
        const auto user = users.find(data->address);
        if (user != users.end()) {
            *data = user->second;
        }
    }
    return userActivityLoggerProvider().logStream(level);
}

LogStream CyberSecurityContract::userActivityLogStream(LogLevel level, const std::string& address) {
    UserLogData data{address, "", ""};
    LogStream stream = userActivityLogStream(level, &data);
    // The name stays empty for an unregistered address, and the line then starts with the address
    // alone.
    if (!data.userName.empty()) {
        stream << string_converter::escapeControlCharacters(data.userType) << " user "
               << string_converter::escapeControlCharacters(data.userName) << ' ';
    }
    stream << string_converter::escapeControlCharacters(address) << ' ';
    return stream;
}

}  // namespace messaging
}  // namespace varnello
