/*
 * Times a command on its way to a handler and back, once as a ready record put straight on the
 * board and once as JSON text given to the sender. Each benchmark first creates an echo server,
 * whose constructor registers the handler and whose destructor removes it, so the subscription
 * spans the timed loop. The reply travels in the record itself: the handler fills in the shared
 * parameters.
 */
#include <message_board/CommandInterface.h>
#include <message_board/CommandSender.h>
#include <message_board/JsonText.h>
#include <message_board/MessageBoard.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using varnello::json::CommandInterface;
using varnello::json::CommandInterfaceServer;
using varnello::json::CommandSender;
using varnello::messaging::MessageBoard;

class EchoServer : public CommandInterfaceServer {
public:
    EchoServer() { subscribeToCommands(); }
    // Unsubscribes while the object is still an EchoServer; in the base destructor a virtual call
    // would no longer reach this class.
    ~EchoServer() override { unsubscribe(); }
    std::string group() const override { return "BENCH"; }
    void subscribeToCommands() override {
        subscribeCommand("Echo", [](const Parameters& p) {
            p->reply = varnello::json::okReply();
            p->success = true;
        });
    }
    void unsubscribe() override { unsubscribeCommands(); }
};

/// One command record handed to the server of its group over the board, as the sender does it.
void BM_DispatchCommandRecord(benchmark::State& state) {
    EchoServer server;
    MessageBoard& board = MessageBoard::instance();
    for (auto _ : state) {
        auto parameters = std::make_shared<CommandInterface::InOutParameters>();
        parameters->success = true;
        // The address has to match what the server registered: its group "BENCH" behind the
        // "JSON:" prefix, and the command name "Echo".
        board.dispatch<CommandInterface::Parameters>("JSON:BENCH", "Echo", parameters);
        benchmark::DoNotOptimize(parameters->reply.data());
    }
}
BENCHMARK(BM_DispatchCommandRecord);

/// A whole JSON command text: parse, permission check, dispatch and status.
void BM_SendJsonCommand(benchmark::State& state) {
    EchoServer server;
    const CommandSender sender(MessageBoard::instance());
    const std::string text = R"({"group":"BENCH","command":{"id":"Echo","params":{"camera":"c1","pan":1.5}}})";
    const auto permitted = [](const std::string&, const std::string&) { return true; };
    for (auto _ : state) {
        auto outcome = sender.send(text, permitted);
        benchmark::DoNotOptimize(outcome.status);
    }
}
BENCHMARK(BM_SendJsonCommand);

}  // namespace
