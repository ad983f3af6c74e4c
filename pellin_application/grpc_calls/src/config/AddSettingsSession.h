#pragma once

// One add-settings exchange, free of gRPC: the client's steps (location information, progress,
// all data sent) are answered with the server's status, the location is checked, and at the end
// the location's settings file is generated from a template (and the uploaded calibration or
// Tazmel file) by the settings conversion. The template name from the client is a file name of
// the template folder only; the pipeline must be stopped both when the location is given and
// when the file is generated; the file is written whole (replacing the old one) with mode 0660,
// under the settings-file lock, and each upload is read while its name is held in the file
// monitor, so no new upload of it starts meanwhile.
// Threading: one session per stream, on the configuration family's loop; the file monitor and
// the settings-file lock guard themselves.
// Failure mode: a failure sets the status (code and text) and the answer FAILED; the session is
// then finished.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <varnello/pellin/protobuf/pellin_service.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

/// The driver of a sensor model; false for a model not in the table (exact case).
bool sensorModelDriver(const std::string& model, std::string& driver);
/// The check texts of a location ("" when it passes).
std::string checkSingleSensorLocation(const protobuf::AddSettingsRequest::SingleSensorLocationInfo& location);
std::string checkMultiSensorLocation(const protobuf::AddSettingsRequest::MultiSensorLocationInfo& location);
/// The algorithm settings template for a template name: "settings/internal/..._<kind>.xml", the
/// first kind named in it, "general" when none is.
std::string algorithmTemplateFor(const std::string& templateName);
/// True for a template name that is a plain ".xml" file name of the template folder.
bool isTemplateFileName(const std::string& name);

class AddSettingsSession : public LoggedComponent {
public:
    using Request = protobuf::AddSettingsRequest;
    using ServerStatus = protobuf::AddSettingsResponse::ServerStatus;

    /// `pipelineRunning` asks the pipeline manager; `owner` holds upload names in the monitor.
    AddSettingsSession(std::function<bool()> pipelineRunning, std::uint64_t owner);

    /// Acts on one message and answers the server status to write.
    ServerStatus step(const Request& request);
    bool finished() const { return finished_; }
    int code() const { return code_; }
    const std::string& text() const { return text_; }

private:
    void takeLocation(const Request& request);
    void generateSettingsFile();
    void deleteTempFile();
    void fail(int code, const std::string& text);
    bool refusedWhileRunning();

    std::function<bool()> pipelineRunning_;
    std::uint64_t owner_;
    Request::SingleSensorLocationInfo single_;
    Request::MultiSensorLocationInfo multi_;
    std::string driver_;
    bool isSingle_ = false;
    bool finished_ = false;
    ServerStatus status_ = protobuf::AddSettingsResponse::STARTED;
    int code_ = 0;
    std::string text_;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
