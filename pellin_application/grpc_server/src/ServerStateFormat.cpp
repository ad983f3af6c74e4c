#include <pellin_application/grpc_server/ServerState.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <settings_manager/DocumentReader.h>

#include "ServerStateTree.h"

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

namespace pt = boost::property_tree;

std::string floatText(float value) {
    std::ostringstream text;
    text << std::setprecision(9) << value;
    return text.str();
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// "true"/"false" and "1"/"0"; anything else is the default.
bool boolValue(const pt::ptree& document, const char* path, bool fallback) {
    const boost::optional<std::string> text = document.get_optional<std::string>(path);
    if (!text) {
        return fallback;
    }
    if (*text == "true" || *text == "1") {
        return true;
    }
    if (*text == "false" || *text == "0") {
        return false;
    }
    return fallback;
}

// The attribute that keeps a text element's blanks as they are; the writer sets it on a value that
// the trimming reader would change (leading, trailing or doubled blanks), so that such a path reads
// back exactly. A file without it (hand-edited) is read trimmed and folded, as it always was.
constexpr char PRESERVE_PATH[] = "<xmlattr>.xml:space";
constexpr char PRESERVE[] = "preserve";

// The value as the trimming reader gives it: no blanks at either end, a run of them one space.
std::string trimmedAndFolded(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out.push_back(' ');
            blank = false;
        }
        out.push_back(c);
    }
    return out;
}

void putText(pt::ptree& state, const char* key, const std::string& value) {
    pt::ptree& element = state.put(key, value);
    if (trimmedAndFolded(value) != value) {
        element.put(PRESERVE_PATH, PRESERVE);
    }
}

// The state file read twice: trimmed, as a hand-edited file is meant, and exactly, for the text
// elements the writer marked to keep their blanks.
struct StateDocuments {
    pt::ptree trimmed;
    pt::ptree exact;
};

StateDocuments parseStateDocuments(const std::string& text) {
    return {detail::parseStateDocument(text, pt::xml_parser::trim_whitespace), detail::parseStateDocument(text, 0)};
}

// A text element. A control character (only a character reference such as "&#9;" or "&#;" can
// bring one in, the latter as a NUL) would not survive the next write and read, and a NUL would
// cut the path short where it is opened: such a file is refused.
std::string textValue(const StateDocuments& documents, const char* path) {
    const pt::ptree& exact = documents.exact.get_child(path);
    const bool preserved = exact.get<std::string>(PRESERVE_PATH, "") == PRESERVE;
    std::string text = preserved ? exact.data() : documents.trimmed.get<std::string>(path);
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            throw std::runtime_error(std::string("control character in ") + path);
        }
    }
    return text;
}

}  // namespace

namespace detail {

pt::ptree stateTree(const ServerStateRecord& record) {
    pt::ptree state;
    state.put("mode", record.mode);
    putText(state, "settings_file", record.settingsFile);
    putText(state, "replay_path", record.replayPath);
    putText(state, "record_path", record.recordPath);
    state.put("start_time", floatText(record.startTime));
    state.put("replay_factor", floatText(record.replayFactor));
    state.put("start_paused", boolText(record.startPaused));
    state.put("compression_level", record.compressionLevel);
    putText(state, "track_csv_file", record.trackCsvFile);
    state.put("output_trackable_points", boolText(record.outputTrackablePoints));
    state.put("version", record.version);
    state.put("is_capturing", boolText(record.isCapturing));
    state.put("is_paused", boolText(record.isPaused));
    state.put("configuration_client_port_number", record.configurationClientPort);
    state.put("monitor_client_port_number", record.monitorClientPort);
    return state;
}

pt::ptree parseStateDocument(const std::string& text, int flags) {
    if (text.size() > MAX_SERVER_STATE_FILE_BYTES) {
        throw std::runtime_error("the server state file is larger than " + std::to_string(MAX_SERVER_STATE_FILE_BYTES) +
                                 " bytes");
    }
    // The depth-capped reader: the property tree's own recurses once per level, and a state file of
    // a few hundred kilobytes of nested elements would end every start by a stack overflow.
    std::istringstream input(text);
    pt::ptree document;
    settings_manager::readXml(input, document, flags);
    return document;
}

void writeStateDocument(std::ostream& out, const pt::ptree& document) {
    pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
}

}  // namespace detail

std::string recordingName(int mode, const std::string& replayPath, const std::string& recordings) {
    if (mode != 1 || replayPath.size() <= recordings.size() ||
        replayPath.compare(0, recordings.size(), recordings) != 0) {
        return std::string();
    }
    return replayPath.substr(recordings.size());
}

std::string formatServerState(const ServerStateRecord& record) {
    pt::ptree document;
    document.add_child("state", detail::stateTree(record));
    std::ostringstream text;
    detail::writeStateDocument(text, document);
    return text.str();
}

ServerStateRecord parseServerState(const std::string& text) {
    const StateDocuments documents = parseStateDocuments(text);
    const pt::ptree& document = documents.trimmed;
    ServerStateRecord record;
    record.mode = document.get<int>("state.mode");
    record.settingsFile = textValue(documents, "state.settings_file");
    record.replayPath = textValue(documents, "state.replay_path");
    record.recordPath = textValue(documents, "state.record_path");
    record.startTime = document.get<float>("state.start_time", 0.0f);
    record.replayFactor = document.get<float>("state.replay_factor", 1.0f);
    record.startPaused = boolValue(document, "state.start_paused", false);
    record.compressionLevel = document.get<int>("state.compression_level", 0);
    record.trackCsvFile = textValue(documents, "state.track_csv_file");
    record.outputTrackablePoints = boolValue(document, "state.output_trackable_points", false);
    record.isCapturing = boolValue(document, "state.is_capturing", false);
    return record;
}

ServerStateReport parseServerStateReport(const std::string& text, const std::string& recordings) {
    StateDocuments documents;
    try {
        documents = parseStateDocuments(text);
    } catch (const pt::xml_parser_error& error) {
        throw std::runtime_error(error.what());
    }
    const pt::ptree& document = documents.trimmed;
    ServerStateReport report;
    report.mode = document.get<int>("state.mode", 0);
    report.isCapturing = boolValue(document, "state.is_capturing", false);
    report.isPaused = boolValue(document, "state.is_paused", false);
    report.settingsFile = textValue(documents, "state.settings_file");
    report.yrecName = recordingName(report.mode, textValue(documents, "state.replay_path"), recordings);
    return report;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
