#pragma once

// The command header protocol of the security API: the "Y-Auth" grammar, the command classes and
// user levels, and the JSON notices that security changes push to the gRPC clients.
// Plain functions: any thread.

#include <string>
#include <vector>

namespace varnello {
namespace http_utils {

/// 0 everybody, 1 any logged-in user, 2 "Editor" or "Admin", 4 "Admin" only.
enum class AuthLevel : int { Open = 0, User = 1, Editor = 2, Admin = 4 };

/// One command: its name, then its arguments.
using CommandWords = std::vector<std::string>;

struct ParsedYAuth {
    std::vector<CommandWords> commands;
    std::string mainCommand = "GetToken";
};

/// Splits at every TAB into commands and each at every ':', CR and LF into words; empty words and
/// parts stay. The main command is the first name, replaced by a later "GetToken" or
/// "SetCredentials"; "GetToken" without commands.
ParsedYAuth parseYAuth(const std::string& value);

bool isPreAuthCommand(const std::string& name);
bool isTokenReplyCommand(const std::string& name);
bool isV1Command(const std::string& name);
/// Whether a "v1" target may run every command of the list.
bool allV1Commands(const std::vector<CommandWords>& commands);

/// Whether a user of that type reaches the level: Viewer and no type up to 1, Editor up to 2,
/// Admin every level; any other type none (errorText says so).
bool userTypeReaches(const std::string& userType, AuthLevel level, std::string& errorText);

/// The state notice: "secured" only for SetSecured, then srvrCmd, clientIP, clientUUID, and
/// userName and credsChange when given. Values are escaped as JSON strings.
std::string stateNotice(const std::string& command, bool secured, const std::string& clientIp,
                        const std::string& clientUuid, const std::string& userName, bool credsChange);
std::string expiredNotice(const std::string& userName);
std::string expiringNotice(long long hours, const std::string& userName);

}  // namespace http_utils
}  // namespace varnello
