// "Y-Auth" values from outside: the commands hold every byte but the separators, in order, and the
// main command is one of the names; a notice naming them (as command, user and client UUID) is
// valid UTF-8 whatever bytes they hold.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <message_board/JsonText.h>
#include <pellin_application/http_security/CommandHeader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::http_utils;
    const std::string value = fuzz::text(data, size);
    const ParsedYAuth parsed = parseYAuth(value);
    std::string joined;
    bool mainFound = parsed.commands.empty() && parsed.mainCommand == "GetToken";
    for (const CommandWords& words : parsed.commands) {
        fuzz::check(!words.empty(), "every command has a name");
        mainFound = mainFound || words.front() == parsed.mainCommand;
        for (const std::string& word : words) {
            joined += word;
        }
    }
    std::string expected;
    for (const char c : value) {
        if (c != '\t' && c != ':' && c != '\r' && c != '\n') {
            expected += c;
        }
    }
    fuzz::check(joined == expected, "no byte lost or added", value);
    fuzz::check(mainFound, "the main command is one of the names", value);
    (void)allV1Commands(parsed.commands);
    const std::string& name = parsed.commands.empty() ? value : parsed.commands.front().back();
    fuzz::check(varnello::json::isUtf8(stateNotice(parsed.mainCommand, true, name, value, name, true)),
                "the notice is valid UTF-8", value);
    return 0;
}
