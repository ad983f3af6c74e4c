#include <camera_ptz/processor/CommandReplies.h>

#include <cmath>
#include <locale>
#include <sstream>

#include <camera_ptz/processor/ProcessorLogger.h>
#include <message_board/JsonText.h>

namespace ptz_camera {

namespace {

// The text as the content of a JSON string, without the quotes around it.
std::string jsonContent(const std::string& text) {
    const std::string quoted = varnello::json::quote(text);
    return quoted.substr(1, quoted.size() - 2);
}

// Six digits after the point in scientific notation, whatever the process's locale.
void writeNumber(std::ostream& out, double value) {
    if (std::isfinite(value)) {
        out << value;
    } else {
        out << "null";
    }
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

std::string ptzOkReply() { return "{\"reply\": \"OK\"}"; }

std::string ptzFailReply(const std::string& error) {
    return "{\"reply\": \"FAIL\", \"error\" : \"" + jsonContent(error) + "\"}";
}

std::string commandFailureText(const std::string& command, const std::exception& e) {
    return "Parsing JSON parameters for \"" + command + "\" failed: '" + e.what();
}

void setJsonFailReply(const std::string& command, const std::exception& e,
                      const varnello::json::CommandInterface::Parameters& parameters) {
    const std::string text = commandFailureText(command, e);
    processorLogger().error(loggedText(text));
    if (parameters) {
        parameters->reply = ptzFailReply(text);
        parameters->success = false;
    }
}

std::string cameraNotFoundReply(const std::string& ip) {
    return "{\"reply\": \"FAIL\", \"result\":\"No PTZ camera with IP " + jsonContent(ip) + " found\"}";
}

std::string cameraPositionReply(MoveStatus panTilt, MoveStatus zoom, const PanTilt& position) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::scientific;
    out.precision(6);
    out << "{\"reply\": \"OK\", \"pt_status\": \"" << moveStatusName(panTilt) << "\", \"z_status\": \""
        << moveStatusName(zoom) << "\", \"ptz\": [";
    writeNumber(out, position.pan);
    out << ",";
    writeNumber(out, position.tilt);
    out << ",";
    writeNumber(out, position.zoom);
    out << "]}";
    return out.str();
}

std::string followObjectReply(std::uint64_t id) {
    return "{\"reply\": \"OK\",\"result\": {\"track_id\": \"" + std::to_string(id) + "\"}}";
}

std::string controlEnabledReply(bool enabled) {
    return std::string("{\"reply\": \"OK\",\"result\": {\"enabled\":") + (enabled ? "1" : "0") + "}}";
}

std::string cameraModelsReply(const std::string& modelsText) {
    return "{\"reply\": \"OK\",\"result\":" + (blank(modelsText) ? std::string("{}") : modelsText) + "}";
}

}  // namespace ptz_camera
