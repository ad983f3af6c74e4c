// JSON command texts from outside (the command service) through the sender and the message board
// to a command server. Whatever group and command a text names, a server for it is set up before
// the dispatch and accepts anything, answering OK; it is taken down after the command,
// so the board holds nothing between inputs. A text that names a group and a command must reach
// that server and succeed.

#include <memory>

#include <fuzz/FuzzSupport.h>
#include <message_board/CommandInterface.h>
#include <message_board/CommandSender.h>
#include <message_board/JsonText.h>
#include <message_board/MessageBoard.h>

namespace {

using varnello::json::CommandInterfaceServer;
using varnello::json::CommandRequest;
using varnello::json::CommandSender;

class AcceptingServer : public CommandInterfaceServer {
public:
    AcceptingServer(std::string group, std::string command) : group_(std::move(group)), command_(std::move(command)) {
        subscribeToCommands();
    }
    ~AcceptingServer() override { unsubscribe(); }

    std::string group() const override { return group_; }
    void subscribeToCommands() override {
        subscribeCommand(command_, [this](const Parameters& parameters) {
            ++calls;
            parameters->reply = varnello::json::okReply();
            parameters->success = true;
        });
    }
    void unsubscribe() override { unsubscribeCommands(); }

    int calls = 0;

private:
    std::string group_;
    std::string command_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const CommandSender sender(varnello::messaging::MessageBoard::instance());
    std::unique_ptr<AcceptingServer> server;
    const auto outcome = sender.send(
        fuzz::text(data, size), [](const std::string&, const std::string&) { return true; },
        [&server](const CommandRequest& request) {
            server = std::make_unique<AcceptingServer>(request.group, request.id);
        });
    if (server) {
        fuzz::check(server->calls == 1 && outcome.status == CommandSender::STATUS_OK,
                    "a permitted command reaches its server once and succeeds",
                    std::to_string(outcome.status) + " " + outcome.statusText);
    }
    return 0;
}
