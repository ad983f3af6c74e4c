// The "PTZ" commands with any parameters, through the message board, on one processor whose
// cameras are the fake driver plug-in's. Input: the command name on the first line ("!" before it
// turns the manual mode off for this command), the params JSON after it (none when nothing
// follows). Every command answers: the reply is one JSON object whose "reply" is "OK" exactly when
// the command succeeded. Cameras added or moved by the input keep the fake type and one of four
// addresses, so no camera is reached over a network and the set stays small. The processor has no
// control logic, so the follow commands end in their refusal.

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
            transforms, settings, "", [] {}, ptz_camera::ControlFactory(), options);
    }
    varnello::TransformManager transforms;
    varnello::SettingsManager settings;
    std::unique_ptr<ptz_camera::Processor> processor;
};

// One of four addresses for any text, the same text always the same one.
std::string boundedAddress(const std::string& ip) {
    return "10.0.0." + std::to_string(std::hash<std::string>()(ip) % 4 + 1);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    static Fixture fixture;
    const std::string input = fuzz::text(data, size);
    const std::size_t lineEnd = input.find('\n');
    std::string command = input.substr(0, lineEnd);
    const std::string body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
    const bool manualOff = !command.empty() && command[0] == '!';
    if (manualOff) {
        command.erase(0, 1);
    }

    varnello::json::CommandRequest request;
    request.group = "PTZ";
    request.id = command;
    if (!body.empty()) {
        ptree params;
        if (!parse(body, params)) {
            return 0;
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
    return 0;
}
