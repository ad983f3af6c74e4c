#pragma once

// The command server of group "SIMPLIFIED_SETTINGS": answers "GetSimplifiedSettings" with the
// whole simplified-settings JSON file, read afresh at every request (never cached, never written).
// Threading: the handler runs on the thread that dispatches the command; the path never changes
// after construction and each request opens its own stream, so requests may run side by side.
// Failures (no parameters node, a missing, unreadable or malformed file) are FAIL replies.
// Not copyable (the command-server base is not): only one object answers for the group.

#include <iosfwd>
#include <string>

#include <logging_manager/LoggedComponent.h>
#include <message_board/CommandInterface.h>

namespace varnello {
namespace pellin {

// The OK reply for a simplified-settings text: {"reply":"OK","result":<the text's tree>} on one
// line and a newline; every value comes back as a JSON string. Throws the property tree's JSON
// parser error (carrying name) for a text that is no JSON or is nested too deeply.
std::string simplifiedSettingsReply(std::istream& input, const std::string& name);

class SimplifiedSettings : public json::CommandInterfaceServer, public LoggedComponent {
public:
    static constexpr const char* GROUP = "SIMPLIFIED_SETTINGS";
    static constexpr const char* COMMAND = "GetSimplifiedSettings";

    // Subscribes at once.
    explicit SimplifiedSettings(const std::string& path);
    // Unsubscribes: every handler of the group is gone once this returns.
    ~SimplifiedSettings() override;

    std::string group() const override { return GROUP; }
    void subscribeToCommands() override;
    void unsubscribe() override;

    // The reply to a successful request; throws the JSON parser error "cannot open file" (with
    // the path) when the file cannot be opened, and the reader's errors for a malformed file.
    std::string getSimplifiedSettingsStr() const;

private:
    void answer(InOutParameters& request) const;

    std::string path_;
};

}  // namespace pellin
}  // namespace varnello
