#pragma once

// The state of one login request, made on the stack by each phase and passed to every command.

#include <message_board/CyberSecurityContract.h>
#include <pellin_application/http_security/PellinHttpHandlerV2.h>

namespace varnello {
namespace http_utils {

struct PellinHttpHandlerV2::CmdCtxt {
    CmdCtxt(int phaseNumber, PellinHttpWorker& connection, HttpResponse& message, std::string address)
        : phase(phaseNumber), worker(connection), response(message), clientIp(std::move(address)) {}

    int phase;
    PellinHttpWorker& worker;
    HttpResponse& response;
    std::string clientIp;
    std::size_t commandIndex = 0;
    std::vector<CommandWords> commands;
    /// The main command, extended by EnableUser; it belongs to this request alone.
    std::string currentCommand = "GetToken";
    std::string version;
    std::string userName;
    std::string storedPassword;
    std::string userType;
    std::string createdUser;
    std::string errorText;
    std::string clientUuid;
    bool userEnabled = true;
    bool userExpired = false;
    bool updateSecureIp = false;

    /// Argument n (1 is the word after the name) of the running command.
    const std::string& argument(std::size_t n) const { return commands[commandIndex][n]; }
    /// Whether the running command has at least n arguments.
    bool hasArguments(std::size_t n) const { return commands[commandIndex].size() > n; }
    void header(const std::string& name, const std::string& value) { response.set(name, value); }
};

inline messaging::CyberSecurityContract& contract() { return messaging::CyberSecurityContract::instance(); }

/// A line of the user-activity log for the address (none before the start-up sets that log up).
inline void activity(const std::string& address, const std::string& line, bool warning = false) {
    if (contract().isLoggerSetup()) {
        (warning ? contract().warnStream(address) : contract().infoStream(address)) << line;
    }
}

}  // namespace http_utils
}  // namespace varnello
