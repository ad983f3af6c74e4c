#pragma once

// Settings: the configure-mode client reads or writes any group of algorithm settings as one XML
// or JSON document (SettingsDocument does the work) while the pipeline runs.
// Threading: the configuration family's loop; the store is read and written under the pipeline
// manager's mutex, the file under the settings-file lock after it.
// Failure mode: 9 without a pipeline manager or while it is stopped; 10 with the error's prefix
// for every failure of the document; the response only with status 0.

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

class SettingsCall : public UnaryPipelineCall<SettingsCall, protobuf::SettingsRequest, protobuf::SettingsResponse> {
public:
    static constexpr char NAME[] = "SettingsCall";
    static constexpr CallModule FAMILY = CONFIG;
    static constexpr auto METHOD = &PellinAsyncService::RequestSettings;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
