// The "PTZ" commands with any parameters, through the message board, on one processor whose
// cameras are the fake driver plug-in's. Input: up to eight commands separated by lines "%%"; each
// is the command name on its first line ("!" before it turns the manual mode off for this
// command) and the params JSON after it (none when nothing follows). Every command answers: the reply is one JSON object whose "reply" is "OK" exactly when
// the command succeeded. Cameras added or moved by the input keep the fake type and one of four
// addresses, so no camera is reached over a network and the set stays small.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include <camera_ptz/processor/Processor.h>
#include <core/TransformManager.h>
#include <fuzz/FuzzSupport.h>
#include <message_board/CommandSender.h>
#include <message_board/MessageBoard.h>
#include <plugin_manager/PluginManager.h>
#include <settings_manager/DocumentReader.h>
#include <settings_manager/SettingsManager.h>

namespace {

using boost::property_tree::ptree;

struct Fixture {
    Fixture() {
        // Made first, so destroyed after the processor, whose drivers come from its plug-ins.
        varnello::PluginManager::instance();
        ptz_camera::Processor::Options options;
        options.activationPasses = 3;
        options.activationPassWait = std::chrono::milliseconds(20);
        processor = std::make_unique<ptz_camera::Processor>(
            transforms, settings, "", [] {}, &ptz_camera::makeProcessorControl, options);
    }
    varnello::TransformManager transforms;
    varnello::SettingsManager settings;
    std::unique_ptr<ptz_camera::Processor> processor;
};

const char* const ADDRESSES[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
constexpr std::size_t MAX_COMMANDS = 8;

// One of the four addresses for any text (one of them stays itself), the same text always the same.
std::string boundedAddress(const std::string& ip) {
    for (const char* address : ADDRESSES) {
        if (ip == address) {
            return ip;
        }
    }
    return ADDRESSES[std::hash<std::string>()(ip) % 4];
}

// Keeps a camera object of AddCamera and EditCamera on the fake driver and the four addresses.
void tameCamera(ptree& params) {
    const auto camera = params.get_child_optional("PTZCamera");
    if (!camera) {
        return;
    }
    camera->put("type", "fake");
    for (const char* key : {"ip", "new_ip"}) {
        if (const auto address = camera->get_optional<std::string>(key)) {
            if (!address->empty()) {
                camera->put(key, boundedAddress(*address));
            }
        }
    }
}

bool parse(const std::string& text, ptree& tree) {
    try {
        std::istringstream input(text);
        settings_manager::readJson(input, tree);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Sends one command and checks its answer.
void runCommand(Fixture& fixture, const std::string& block) {
    const std::size_t lineEnd = block.find('\n');
    std::string command = block.substr(0, lineEnd);
    const std::string body = lineEnd == std::string::npos ? std::string() : block.substr(lineEnd + 1);
    const bool manualOff = !command.empty() && command[0] == '!';
    if (manualOff) {
        command.erase(0, 1);
    }
    // A command's name reaches the board from a parsed envelope, so it is valid text; plain ASCII
    // keeps the names the fuzzer makes of that kind.
    for (const char c : command) {
        if (c < 0x20 || c > 0x7e) {
            return;
        }
    }

    varnello::json::CommandRequest request;
    request.group = "PTZ";
    request.id = command;
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
        ptree params;
        if (!parse(body, params)) {
            return;
        }
        tameCamera(params);
        request.params = params;
    }
    auto record = std::make_shared<varnello::json::CommandInterface::InOutParameters>();
    record->params = request.params;
    record->success = true;

    fixture.processor->enableManualMode(!manualOff);
    const bool delivered =
        varnello::json::CommandSender(varnello::messaging::MessageBoard::instance()).deliver(request, record);
    fixture.processor->enableManualMode(true);

    fuzz::check(!record->reply.empty(), "every command answers", command);
    ptree reply;
    fuzz::check(parse(record->reply, reply), "the reply is JSON", record->reply);
    const std::string outcome = reply.get<std::string>("reply", "");
    fuzz::check(outcome == "OK" || outcome == "FAIL", "the reply says OK or FAIL", record->reply);
    fuzz::check(record->success == (outcome == "OK"), "success exactly when the reply says OK", record->reply);
    fuzz::check(delivered || !record->success, "an unknown command fails", command);
    fuzz::check(fixture.processor->camerasSize() <= 4, "the cameras stay on their four addresses", command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    static Fixture fixture;
    const std::string input = fuzz::text(data, size);
    std::size_t start = 0;
    for (std::size_t count = 0; count < MAX_COMMANDS && start <= input.size(); ++count) {
        const std::size_t separator = input.find("\n%%\n", start);
        const std::size_t end = separator == std::string::npos ? input.size() : separator;
        runCommand(fixture, input.substr(start, end - start));
        if (separator == std::string::npos) {
            break;
        }
        start = separator + 4;
    }
    return 0;
}
