/*
 * Sends JSON envelopes through a CommandSender and checks the status, status text and reply that
 * come back, then tests the call guard and the JSON text helpers on their own. Servers subscribe
 * handlers for the commands of their group, and an envelope reaches the handler whose group and
 * command id match. Sender and servers meet through the process-wide MessageBoard, so a server has
 * to take its subscriptions back before a later test uses the same group. Handlers answer by
 * filling the reply and success flag of the shared parameters; an exception that leaves a handler
 * becomes a failure status.
 */
#include <message_board/CallGuard.h>
#include <message_board/CommandInterface.h>
#include <message_board/CommandSender.h>
#include <message_board/JsonText.h>
#include <message_board/MessageBoard.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/json_parser.hpp>

#include <logging_manager/LoggedComponent.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

namespace varnello {
namespace json {
namespace {

using messaging::MessageBoard;

// Throws json_parser_error on malformed text, so a reply that passes through here is also proven
// to be valid JSON.
boost::property_tree::ptree parseJson(const std::string& text) {
    std::istringstream in(text);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

/// A command server in the style of the system's servers: handlers catch their errors and answer FAIL.
class RulesServer : public CommandInterfaceServer, public LoggedComponent {
public:
    // group_ is initialised before the body runs, so group() already gives the right name while
    // the commands are being subscribed.
    explicit RulesServer(std::string group = "RULES") : LoggedComponent("RulesServer"), group_(std::move(group)) {
        subscribeToCommands();
    }
    // Unsubscribes in the destructor body, while the members still exist: the handlers capture
    // this and use calls.
    ~RulesServer() override { unsubscribe(); }

    std::string group() const override { return group_; }
    void subscribeToCommands() override {
        // The inner lambda may capture by reference because run calls it before returning.
        subscribeCommand("GetRules", [this](const Parameters& p) { run("GetRules", p, [&] { getRules(*p); }); });
        subscribeCommand("AddRule", [this](const Parameters& p) { run("AddRule", p, [&] { addRule(*p); }); });
        // Crash and CrashOddly bypass run, so their exceptions leave the handler: one is a
        // std::exception with a text to report, the other an int without any.
        subscribeCommand("Crash", [](const Parameters&) { throw std::runtime_error("handler escaped"); });
        subscribeCommand("CrashOddly", [](const Parameters&) { throw 42; });
    }
    void unsubscribe() override { unsubscribeCommands(); }

    // Counts the calls that go through run, failed ones included; Crash and CrashOddly do not
    // count.
    int calls = 0;

private:
    // Turns the outcome of body into the answer: success is set only once body has returned, and a
    // std::exception is logged and replaced by a FAIL reply with its text.
    template <typename Body>
    void run(const std::string& command, const Parameters& p, Body body) {
        ++calls;
        try {
            body();
            p->success = true;
        } catch (const std::exception& error) {
            getLogger().error("Parsing JSON parameters for \"" + command + "\" failed: '" + error.what());
            p->reply = failReply(error.what());
            p->success = false;
        }
    }
    void getRules(InOutParameters& p) { p.reply = "{\"reply\":\"OK\",\"result\":[]}"; }
    void addRule(InOutParameters& p) {
        // Throws when the envelope had no params, and get throws when name is missing; run answers
        // both with FAIL.
        const auto& params = requireParams(p, "AddRule", getLogger());
        const std::string name = params.get<std::string>("name");
        // The quotes in this message have to be escaped on the way into the FAIL reply, or the
        // reply would no longer parse as JSON.
        if (name == "bad") {
            throw std::runtime_error("rule \"bad\" is not allowed");
        }
        p.reply = okReply();
    }

    std::string group_;
};

// Permission check that allows everything, for tests whose subject is something else.
bool anyCommand(const std::string&, const std::string&) { return true; }

class CommandInterfaceTest : public ::testing::Test {
protected:
    CommandSender sender{MessageBoard::instance()};
    ScopedLogCapture log;
};

// The statuses fall into three kinds: 0 when the handler succeeded, 3 when the text cannot be
// parsed, no server answers or the handler itself answered FAIL, and 10 when the envelope lacks a
// node or an exception left the handler.
TEST_F(CommandInterfaceTest, EnvelopeRepliesAndStatuses) {
    RulesServer server;
    struct Case {
        std::string text;
        int status;
        std::string statusText;  // prefix
        std::string reply;       // exact; "*" for a FAIL reply
    };
    const std::string passed = "JSON received and call passed";
    // The second case has an extra node beside group and command, which must not disturb the call.
    // The cases with status 10 expect an empty reply, as no handler got to write one.
    const std::vector<Case> cases = {
        {R"({"group":"RULES","command":{"id":"GetRules"}})", 0, passed, R"({"reply":"OK","result":[]})"},
        {R"({"group":"RULES","command":{"id":"AddRule","params":{"name":"r1"}},"extra":1})", 0, passed,
         R"({"reply":"OK"})"},
        {R"({"group":"RULES","command":{"id":"AddRule","params":{"name":"bad"}}})", 3, R"({"reply":"FAIL")", "*"},
        {R"({"group":"RULES","command":{"id":"AddRule"}})", 3, R"({"reply":"FAIL")", "*"},
        {R"({"group":"RULES","command":{"id":"Crash"}})", 10, "handler escaped", ""},
        {R"({"group":"RULES","command":{"id":"CrashOddly"}})", 10, "The command failed with an unknown error", ""},
        {R"({"group":"RULEZ","command":{"id":"GetRules"}})", 3, R"({"reply":"FAIL")", "*"},
        {R"({"group":"RULES","command":{"id":"NoSuchCommand"}})", 3, R"({"reply":"FAIL")", "*"},
        {R"({"command":{"id":"GetRules"}})", 10, "No such node (group)", ""},
        {R"({"group":"RULES"})", 10, "No such node (command)", ""},
        {R"({"group":"RULES","command":{"params":{}}})", 10, "No such node (id)", ""},
        {"{", 3, "Parsing JSON message failed: '", ""},
        // Refused before the reader could recurse through it and overflow the stack.
        {R"({"group":"RULES","command":{"id":"GetRules","params":)" + std::string(100000, '[') +
             std::string(100000, ']') + "}}",
         3, "Parsing JSON message failed: 'document nested deeper than 256 levels'", ""},
    };
    for (const auto& c : cases) {
        const CommandOutcome outcome = sender.send(c.text, anyCommand);
        EXPECT_EQ(outcome.status, c.status) << c.text;
        // With start position 0, rfind can match only at the beginning, so this is a prefix check:
        // 0 on a match, npos otherwise.
        EXPECT_EQ(outcome.statusText.rfind(c.statusText, 0), 0u) << c.text << " -> " << outcome.statusText;
        if (c.reply == "*") {
            // The error text differs from case to case, so a FAIL reply is checked by its nodes;
            // the status text must repeat the whole reply.
            EXPECT_EQ(parseJson(outcome.reply).get<std::string>("reply"), "FAIL") << c.text;
            EXPECT_FALSE(parseJson(outcome.reply).get<std::string>("error").empty()) << c.text;
            EXPECT_EQ(outcome.statusText, outcome.reply) << c.text;
        } else {
            EXPECT_EQ(outcome.reply, c.reply) << c.text;
        }
    }
    // The failure text ends with the input it could not parse: for a lone brace the last seven
    // characters are quote, space, "in:", space and the brace.
    const CommandOutcome broken = sender.send("{", anyCommand);
    EXPECT_EQ(broken.statusText.substr(broken.statusText.size() - 7), "' in: {");
}

TEST_F(CommandInterfaceTest, CommandWithoutServerFailsWithClearText) {
    const CommandOutcome outcome =
        sender.send(R"({"group":"NOBODY","command":{"id":"SetSensorCredentials"}})", anyCommand);
    EXPECT_EQ(outcome.status, CommandSender::STATUS_INVALID_ARGUMENT);
    // The names in the error text stand in quotes that are escaped inside the reply; parsing gives
    // them back plain.
    const auto reply = parseJson(outcome.reply);
    EXPECT_EQ(reply.get<std::string>("reply"), "FAIL");
    EXPECT_EQ(reply.get<std::string>("error"),
              "No command server answers command \"SetSensorCredentials\" of group \"NOBODY\"");
}

// Both servers offer GetRules, so only the group tells the two commands apart: RULES/GetRules is
// permitted, PTZ/GetRules is not.
TEST_F(CommandInterfaceTest, PermissionCoversGroupAndCommandTogether) {
    RulesServer rules;
    RulesServer ptz("PTZ");
    std::vector<std::string> asked;
    // Records each question in order, so the test can also prove what the check was asked and when
    // it was not called.
    const auto onlyRulesRead = [&](const std::string& group, const std::string& id) {
        asked.push_back(group + "/" + id);
        return group == "RULES" && id == "GetRules";
    };
    EXPECT_EQ(sender.send(R"({"group":"RULES","command":{"id":"GetRules"}})", onlyRulesRead).status, 0);
    const CommandOutcome refused = sender.send(R"({"group":"PTZ","command":{"id":"GetRules"}})", onlyRulesRead);
    EXPECT_EQ(refused.status, CommandSender::STATUS_PERMISSION_DENIED);
    EXPECT_NE(refused.statusText.find("doesn't have enough permission for"), std::string::npos);
    // The id is handed to the check as written, and the comparison respects case, so getrules is
    // not the permitted GetRules.
    EXPECT_EQ(sender.send(R"({"group":"RULES","command":{"id":"getrules"}})", onlyRulesRead).status, 16);
    // Without a permission check the command is refused as well, and nothing is added to asked.
    EXPECT_EQ(sender.send(R"({"group":"RULES","command":{"id":"GetRules"}})", nullptr).status, 16);
    EXPECT_EQ(asked, (std::vector<std::string>{"RULES/GetRules", "PTZ/GetRules", "RULES/getrules"}));
    // Of the four sends only the first reached a handler, because a refusal comes before the
    // dispatch.
    EXPECT_EQ(rules.calls, 1);
    EXPECT_EQ(ptz.calls, 0);

    // The preparation gets the parsed request and runs before the handler. When it throws, the
    // command ends as aborted and the handler is not called, although anyCommand has permitted it.
    const auto failingPreparation = [](const CommandRequest& request) {
        if (request.group == "PTZ") {
            throw std::runtime_error("PipelineManager is uninitialized. Please initialize before accessing members.");
        }
    };
    const CommandOutcome unprepared =
        sender.send(R"({"group":"PTZ","command":{"id":"GetRules"}})", anyCommand, failingPreparation);
    EXPECT_EQ(unprepared.status, CommandSender::STATUS_ABORTED);
    EXPECT_EQ(ptz.calls, 0);
}

// Calls requireParams without any server. It raises the property_tree parser error, so a handler
// that catches parser errors treats missing parameters like malformed JSON.
TEST_F(CommandInterfaceTest, MissingParametersAreLoggedAndRaisedAsParserError) {
    CommandInterface::InOutParameters without;
    const Logger logger = LoggingManager::getInstance().getLogger("PTZ");
    try {
        CommandInterfaceServer::requireParams(without, "GetCameras", logger);
        // Reached only when requireParams returned, which is a failure here.
        ADD_FAILURE();
    } catch (const boost::property_tree::json_parser::json_parser_error& error) {
        // message() is the bare text, while what() puts the file name in front, or a placeholder
        // when the error has none.
        EXPECT_EQ(error.message(), "parameters node empty");
        EXPECT_EQ(std::string(error.what()), "<unspecified file>: parameters node empty");
    }
    EXPECT_TRUE(log.containsAll({"[error]", "GetCameras call must have parameters"}));

    CommandInterface::InOutParameters with;
    // An empty tree counts as parameters: what matters is that params is set, not that it has
    // content.
    with.params = boost::property_tree::ptree();
    EXPECT_NO_THROW(CommandInterfaceServer::requireParams(with, "GetCameras", logger));
}

TEST_F(CommandInterfaceTest, ParseFailureRepliesFailWithTheEscapedText) {
    CommandInterface::InOutParameters parameters;
    // Set to true first, so that the check below proves that the failure clears it.
    parameters.success = true;
    const Logger logger = LoggingManager::getInstance().getLogger("RULES");
    replyParseFailure("AddRule", std::runtime_error("No such node (name) \"x\"\n"), parameters, logger);
    // In the raw literal the ending is a backslash and an n, so the line break of the error text
    // must have been escaped.
    EXPECT_EQ(parameters.reply, R"({"reply": "FAIL", "error": "No such node (name) \"x\"\n"})");
    EXPECT_FALSE(parameters.success);
    std::stringstream reply(parameters.reply);
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(reply, tree);
    EXPECT_EQ(tree.get<std::string>("error"), "No such node (name) \"x\"\n");
    EXPECT_TRUE(log.contains("[error] RULES: Parsing JSON parameters for \"AddRule\" failed: 'No such node (name)"));
}

// PTZ_SIM begins with PTZ, so it would lose its commands if groups were matched by bare prefix.
TEST_F(CommandInterfaceTest, UnsubscribeTakesTheWholeGroupOnly) {
    RulesServer ptz("PTZ");
    RulesServer ptzLike("PTZ_SIM");
    {
        // Lives for this block only; its destructor unsubscribes, so the send after the block
        // finds no server and gives status 3.
        RulesServer rules;
        EXPECT_EQ(rules.key(), "JSON:RULES");
    }
    EXPECT_EQ(sender.send(R"({"group":"RULES","command":{"id":"GetRules"}})", anyCommand).status, 3);
    ptz.unsubscribe();
    EXPECT_EQ(sender.send(R"({"group":"PTZ","command":{"id":"GetRules"}})", anyCommand).status, 3);
    EXPECT_EQ(sender.send(R"({"group":"PTZ_SIM","command":{"id":"GetRules"}})", anyCommand).status, 0);
    EXPECT_EQ(ptz.calls, 0);
    EXPECT_EQ(ptzLike.calls, 1);

    ptz.subscribeToCommands();  // a server may subscribe again
    EXPECT_EQ(sender.send(R"({"group":"PTZ","command":{"id":"GetRules"}})", anyCommand).status, 0);
    EXPECT_EQ(ptz.calls, 1);
}

TEST_F(CommandInterfaceTest, ServerLeavingAfterItsSuccessorSubscribedLeavesTheSuccessorsCommands) {
    // An owner rebuilding its server: the old one is still held a little longer and leaves last.
    auto old = std::make_unique<RulesServer>("PTZ");
    // Subscribing the same keys replaces the handlers of old, so from here on the commands go to
    // the successor.
    RulesServer successor("PTZ");
    // Must undo only its own subscriptions. If it removed the keys by name, the two sends below
    // would find no handler and give status 3.
    old.reset();
    EXPECT_EQ(sender.send(R"({"group":"PTZ","command":{"id":"GetRules"}})", anyCommand).status, 0);
    EXPECT_EQ(sender.send(R"({"group":"PTZ","command":{"id":"AddRule","params":{"name":"r"}}})", anyCommand).status, 0);
    EXPECT_EQ(successor.calls, 2);

    successor.unsubscribe();
    EXPECT_EQ(sender.send(R"({"group":"PTZ","command":{"id":"GetRules"}})", anyCommand).status, 3);
    EXPECT_EQ(successor.calls, 2);
}

/// A server whose one handler stays busy until the server starts shutting down.
class BusyServer : public CommandInterfaceServer {
public:
    // Keeps a reference to the promise, which must therefore outlive the server. The other members
    // have their initial values before the body subscribes.
    explicit BusyServer(std::promise<void>& entered) : entered_(entered) { subscribeToCommands(); }
    // unsubscribe has to wait for the running handler, so the flag read after it tells whether the
    // handler finished while the members still existed. The result goes into a static member
    // because the server is gone when the test looks.
    ~BusyServer() override {
        unsubscribe();
        finishedBeforeDestruction = handlerFinished.load();
    }
    std::string group() const override { return "BUSY"; }
    void subscribeToCommands() override {
        subscribeCommand("Work", [this](const Parameters& p) {
            // A promise can be fulfilled once only, so the handler may run once per promise.
            entered_.set_value();
            // Keeps the call in flight until shutdown begins. commandsClosed must turn true before
            // unsubscribe starts to wait, or handler and destructor would wait for each other.
            while (!commandsClosed()) {
                std::this_thread::yield();
            }
            p->reply = okReply() + state_;  // touches the server while it is being destroyed
            handlerFinished = true;
        });
    }
    void unsubscribe() override { unsubscribeCommands(); }

    static bool finishedBeforeDestruction;

private:
    std::promise<void>& entered_;
    std::string state_ = "";
    // Written by the thread that runs the handler and read by the one that destroys the server,
    // hence atomic.
    std::atomic<bool> handlerFinished{false};
};
bool BusyServer::finishedBeforeDestruction = false;

TEST_F(CommandInterfaceTest, DestructionWaitsForCallsInFlightAndLaterCallsFail) {
    std::promise<void> entered;
    auto server = std::make_unique<BusyServer>(entered);
    // Sent from a thread of its own, because the handler does not return until this thread
    // destroys the server.
    auto call = std::async(std::launch::async,
                           [&] { return sender.send(R"({"group":"BUSY","command":{"id":"Work"}})", anyCommand); });
    // Destroying the server before the handler has been entered would test nothing, so wait for
    // it; the limit keeps a call that never arrives from hanging the test.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    server.reset();
    EXPECT_TRUE(BusyServer::finishedBeforeDestruction);
    // The call in flight still ends with success, although its server is gone by now.
    EXPECT_EQ(call.get().status, 0);
    EXPECT_EQ(sender.send(R"({"group":"BUSY","command":{"id":"Work"}})", anyCommand).status, 3);
}

TEST(CallGuard, RefusesPassesAfterCloseAndDoesNotWaitForItself) {
    auto guard = messaging::CallGuard::create();
    {
        // Stands for a call in progress and is held until the end of the block.
        const auto pass = guard->enter();
        EXPECT_TRUE(pass);
        guard->close();  // from inside its own pass: returns at once
        EXPECT_TRUE(guard->isClosed());
        // Once closed, the guard hands out no new pass, neither while the old one is held nor
        // after its release.
        EXPECT_FALSE(guard->enter());
    }
    EXPECT_FALSE(guard->enter());
}

TEST(JsonText, QuotesEveryTextIntoValidJson) {
    // Quotes, backslashes and control characters are escaped, while well-formed UTF-8 is copied as
    // it is. The nul case states its length of 9 because the string would otherwise end at the
    // zero byte: 3 letters, the zero, 4 letters and the byte 7.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
        {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"smiley \xf0\x9f\x99\x82", "\"smiley \xf0\x9f\x99\x82\""},
        {"lowest three-byte \xe0\xa0\x80", "\"lowest three-byte \xe0\xa0\x80\""},
        {"highest \xf4\x8f\xbf\xbf", "\"highest \xf4\x8f\xbf\xbf\""},
    };
    for (const auto& c : cases) {
        // Checked in both directions: the exact literal, and the original text when a JSON reader
        // takes the literal apart again.
        EXPECT_EQ(quote(c.first), c.second);
        EXPECT_EQ(parseJson("{\"v\":" + quote(c.first) + "}").get<std::string>("v"), c.first);
    }
    EXPECT_EQ(failReply("x \"y\""), R"({"reply":"FAIL","error":"x \"y\""})");
    EXPECT_EQ(okReply(), R"({"reply":"OK"})");
}

// Bytes that are not well-formed UTF-8 become the escapes of the code points of their numbers, so
// the literal is valid UTF-8 (a protobuf string takes it) and each byte can still be read back.
TEST(JsonText, WritesBytesThatAreNotUtf8AsEscapes) {
    struct Case {
        const char* name;
        std::string text;
        std::string quoted;
    };
    // Each byte that fits no valid sequence gets an escape of its own: e2 82 cut off by a quote
    // gives two escapes, and the quote is then escaped as usual. In the last case e9 is not
    // followed by a continuation byte, so it is escaped alone and c3 a9 is copied. The stray
    // continuation byte is split into two literals because the hex escape would otherwise swallow
    // the a.
    const Case cases[] = {
        {"Latin-1 name", "acc-\xe9t\xe9x", R"("acc-\u00e9t\u00e9x")"},
        {"bytes of no encoding", "\xff\xfe-uuid", R"("\u00ff\u00fe-uuid")"},
        {"sequence cut at the end", "caf\xc3", R"("caf\u00c3")"},
        {"sequence cut by ASCII", "\xe2\x82\"x", R"("\u00e2\u0082\"x")"},
        {"stray continuation byte",
         "\x80"
         "a",
         R"("\u0080a")"},
        {"overlong slash", "\xc0\xaf", R"("\u00c0\u00af")"},
        {"overlong three-byte", "\xe0\x80\xaf", R"("\u00e0\u0080\u00af")"},
        {"surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
        {"valid after invalid", "\xe9\xc3\xa9", "\"\\u00e9\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        const std::string quoted = quote(c.text);
        EXPECT_EQ(quoted, c.quoted) << c.name;
        EXPECT_TRUE(isUtf8(quoted)) << c.name;
        // Checks the table itself: a well-formed text would not exercise the escapes.
        EXPECT_FALSE(isUtf8(c.text)) << c.name;
        EXPECT_NO_THROW(parseJson("{\"v\":" + quoted + "}")) << c.name;
        // The same code points as plain text, as the JSON reader gives them back.
        EXPECT_EQ(validUtf8(c.text), parseJson("{\"v\":" + quoted + "}").get<std::string>("v")) << c.name;
    }
    // Well-formed text comes back unchanged, and empty text counts as well-formed.
    EXPECT_EQ(validUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    EXPECT_TRUE(isUtf8(""));
    EXPECT_TRUE(isUtf8("caf\xc3\xa9 \xf0\x9f\x99\x82"));
}

}  // namespace
}  // namespace json
}  // namespace varnello
