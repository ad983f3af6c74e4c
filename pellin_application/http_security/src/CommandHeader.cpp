/*
 * Splits the "Y-Auth" header into commands, decides which command governs the reply, and answers
 * questions about command names and user levels. It also builds the JSON texts of the state and
 * expiry notices. The functions keep no state, and the later checks rely on the parser giving each
 * command at least one word.
 */
#include <pellin_application/http_security/CommandHeader.h>

#include <algorithm>

#include <message_board/JsonText.h>

namespace varnello {
namespace http_utils {

namespace {

std::vector<std::string> splitAt(const std::string& text, const char* separators) {
    // Starts with one empty word, so the result is never empty and front() is valid even for empty
    // text.
    std::vector<std::string> words(1);
    for (const char c : text) {
        // Every separator character ends a word, so neighbours leave an empty one between them:
        // "a:b\r\nc" split at ":\r\n" gives "a", "b", "" and "c".
        if (std::string_view(separators).find(c) != std::string_view::npos) {
            words.emplace_back();
        } else {
            words.back().push_back(c);
        }
    }
    return words;
}

// Stops inside the quotes of the id value, so a caller goes on with the id itself and its closing
// quote, and ends with three braces for params, command and the whole object.
const char* const NOTICE_OPENING = "{\"group\" : \"Security\",\"command\" :  {\"id\" : \"";

std::string member(const std::string& key, const std::string& value) {
    return "\"" + key + "\" : " + json::quote(value) + " ";
}

}  // namespace

ParsedYAuth parseYAuth(const std::string& value) {
    ParsedYAuth parsed;
    if (value.empty()) {
        return parsed;
    }
    for (const std::string& part : splitAt(value, "\t")) {
        parsed.commands.push_back(splitAt(part, ":\r\n"));
    }
    // The first command governs unless a later one is a token-reply command, and of several such
    // the last wins: "SetSecured:true", a tab and "GetToken" give GetToken.
    parsed.mainCommand = parsed.commands.front().front();
    for (std::size_t i = 1; i < parsed.commands.size(); ++i) {
        if (isTokenReplyCommand(parsed.commands[i].front())) {
            parsed.mainCommand = parsed.commands[i].front();
        }
    }
    return parsed;
}

bool isPreAuthCommand(const std::string& name) { return name == "GetSecured"; }

bool isTokenReplyCommand(const std::string& name) { return name == "GetToken" || name == "SetCredentials"; }

bool isV1Command(const std::string& name) { return name == "GetToken" || name == "GetSecured"; }

// True for an empty list, so a caller has to check the main command separately.
bool allV1Commands(const std::vector<CommandWords>& commands) {
    return std::all_of(commands.begin(), commands.end(),
                       [](const CommandWords& words) { return isV1Command(words.front()); });
}

// The limits are exclusive: an empty type or Viewer reaches levels below 2, Editor below 3 and
// Admin below 5. The error text is set only for an unknown type; a known type that is too low
// returns false and leaves it as it was.
bool userTypeReaches(const std::string& userType, AuthLevel level, std::string& errorText) {
    const int value = static_cast<int>(level);
    if (userType.empty() || userType == "Viewer") {
        return value < 2;
    }
    if (userType == "Editor") {
        return value < 3;
    }
    if (userType == "Admin") {
        return value < 5;
    }
    errorText = "User level is no sufficient to run the command";
    return false;
}

std::string stateNotice(const std::string& command, bool secured, const std::string& clientIp,
                        const std::string& clientUuid, const std::string& userName, bool credsChange) {
    std::string text = std::string(NOTICE_OPENING) + "State\",\"params\": {";
    // The secured argument matters for this command alone; other notices leave the field out.
    if (command == "SetSecured") {
        text += secured ? "\"secured\" : \"v2\"," : "\"secured\" : \"none\" ,";
    }
    text += member("srvrCmd", command) + "," + member("clientIP", clientIp) + "," + member("clientUUID", clientUuid);
    if (!userName.empty()) {
        text += "," + member("userName", userName);
    }
    if (credsChange) {
        text += "," + member("credsChange", "true");
    }
    return text + "}}}";
}

std::string expiredNotice(const std::string& userName) {
    return std::string(NOTICE_OPENING) + "Expired\",\"params\": {" + member("userName", userName) + "}}}";
}

std::string expiringNotice(long long hours, const std::string& userName) {
    return std::string(NOTICE_OPENING) + "Expiring\",\"params\": {\"hours\" : " + std::to_string(hours) + "," +
           member("userName", userName) + "}}}";
}

}  // namespace http_utils
}  // namespace varnello
