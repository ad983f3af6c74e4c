#pragma once

// GetSettingsTemplateList: the algorithm settings templates the server offers, the ".xml" files
// of "settings/" in the working folder or, when that folder is missing, in the program's folder.
// Threading: the configuration family's loop; reads the file system only.
// Failure mode: 5 "Path <program folder>settings/ doesn't exists" when neither folder exists.

#include <memory>
#include <string>
#include <vector>

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

/// The template folder ("settings/" of the working folder, else `programFolder` + "settings/");
/// empty when neither exists.
std::string templateFolder(const std::string& programFolder);
/// The names of the regular files directly in `folder` whose extension is exactly ".xml".
std::vector<std::string> templateNames(const std::string& folder);

class GetSettingsTemplateCall
    : public UnaryPipelineCall<GetSettingsTemplateCall, protobuf::Empty, protobuf::GetSettingsTemplateResponse> {
public:
    static constexpr char NAME[] = "GetSettingsTemplate";
    static constexpr CallModule FAMILY = CONFIG;
    static constexpr auto METHOD = &PellinAsyncService::RequestGetSettingsTemplateList;

    GetSettingsTemplateCall(GrpcAsyncServer* server, const APIPermission& permission)
        : UnaryPipelineCall(server, nullptr, permission) {}
    GetSettingsTemplateCall(GrpcAsyncServer* server, const std::shared_ptr<modules::PipelineManager>&,
                            const APIPermission& permission)
        : GetSettingsTemplateCall(server, permission) {}

protected:
    void respond() override;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
