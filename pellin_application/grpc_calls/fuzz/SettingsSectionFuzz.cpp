// GetSettings and SetSettings on any settings file content: both answer a status; a set that
// succeeds reads back with the request's publisher first, one that fails leaves the file as it
// was.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <fuzz/FuzzSupport.h>

#include "state/SettingsSections.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello::pellin::grpc_server::state;
    namespace pb = varnello::pellin::protobuf;
    fuzz::quietLogging();
    static const std::string file = fuzz::scratchPath("settings.xml").string();
    const std::string content = fuzz::text(data, size);
    std::ofstream(file, std::ios::binary) << content;
    for (int section : {0, 1}) {
        pb::SettingsSectionResponse response;
        getSettingsSection(file, section, response);
    }
    pb::SettingsSectionResponse request;
    request.set_section(pb::PUBLISHER);
    pb::SettingsSectionResponse::Publisher& publisher = *request.mutable_publishers()->add_publisher();
    publisher.set_name("fuzz");
    publisher.set_port(17400);
    const SectionStatus status = setSettingsSection(file, request);
    if (status.code != 0) {
        fuzz::check(fileText(file) == content, "a failed set leaves the file", status.text);
        return 0;
    }
    pb::SettingsSectionResponse after;
    const SectionStatus read = getSettingsSection(file, 1, after);
    // A kept entry of the file may still not read (its own values are the file's).
    fuzz::check(read.code != 0 ||
                    (after.publishers().publisher_size() >= 1 && after.publishers().publisher(0).name() == "fuzz"),
                "a set reads back", read.text);
    return 0;
}
