#pragma once

// GetSettings and SetSettings: the sensor locations or the publisher list of the settings file
// in use (the pipeline's while it runs or replays, else the location's), and the replacement of
// the publisher list while the pipeline is stopped (it applies at the next build).
// Threading: the state family's loop; the file work takes the settings-file lock (SetSettings).
// Failure mode: statuses of SettingsSections.h; 3 for an unsupported section; SetSettings 9
// without a pipeline manager or while it runs, 5 without the file.

#include <string>

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

class GetSettingsCall
    : public UnaryPipelineCall<GetSettingsCall, protobuf::GetSettingsRequest, protobuf::SettingsSectionResponse> {
public:
    static constexpr char NAME[] = "GetSettingsCall";
    static constexpr CallModule FAMILY = STATE;
    static constexpr auto METHOD = &PellinAsyncService::RequestGetSettings;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

class SetSettingsCall
    : public UnaryPipelineCall<SetSettingsCall, protobuf::SettingsSectionResponse, protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "SetSettingsCall";
    static constexpr CallModule FAMILY = STATE;
    static constexpr auto METHOD = &PellinAsyncService::RequestSetSettings;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
