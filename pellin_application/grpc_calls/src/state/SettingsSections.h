#pragma once

// The two sections of a settings file that GetSettings and SetSettings give clients without the
// generic settings document: the sensor locations (each sensor with its address and transform)
// and the TCP publisher list. Both read the XML file itself, not the settings store; a set
// rewrites only the publisher list, keeping the server's own hidden entries
// ("CONFIGURATION_CLIENT_DATA", "MONITOR_CLIENT_DATA"), through a file that replaces the old
// one only once it is whole, under the settings-file lock from the read to the replace.
// Threading: any thread; a set takes the settings-file lock (a leaf).
// Failure mode: the status of the call (code and text, 0 on success); a failed set leaves the
// file as it was.

#include <string>

#include <varnello/pellin/protobuf/pellin_service.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

struct SectionStatus {
    int code = 0;
    std::string text;
};

/// Fills `response` with the section of the file (0 sensor locations, 1 publishers).
SectionStatus getSettingsSection(const std::string& file, int section, protobuf::SettingsSectionResponse& response);
/// Replaces the file's publisher list by the request's (section 1).
SectionStatus setSettingsSection(const std::string& file, const protobuf::SettingsSectionResponse& request);

/// "Unsupported SettingsSection parameter:" + the section number.
std::string unsupportedSection(int section);

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
