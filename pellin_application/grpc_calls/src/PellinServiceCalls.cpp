#include <pellin_application/grpc_server/PellinServiceCalls.h>

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <varnello/pellin/protobuf/pellin_service.grpc.pb.h>

#include "UnavailableCall.h"
#include "auth/RequestConfigModeCall.h"
#include "config/AddSettingsCall.h"
#include "config/GetSettingsTemplateCall.h"
#include "config/SettingsCall.h"
#include "json/JsonCommandCall.h"
#include "play/PlayControlCalls.h"
#include "play/PlaybackCall.h"
#include "play/RecordingCalls.h"
#include "state/SettingsSectionCalls.h"
#include "state/StateCalls.h"
#include "streaming/GetFileCall.h"
#include "streaming/PutFileCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace pb = protobuf;

namespace {

CallRow::Factory configModeCall() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<auth::RequestConfigModeCall>(
            &server, [&server](const std::string& client) { return server.onRequestConfigConnectedClient(client); },
            [&server](const std::string& client) { server.onRequestConfigDisconnectedClient(client); }, row.permission);
    };
}

/// The row of a call class constructed from the server, its pipeline manager and the permission.
template <typename Call>
CallRow::Factory pipelineCallFactory() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<Call>(&server, server.pipelineManager(), row.permission);
    };
}

/// The row of a call class constructed from the server and the permission alone.
template <typename Call>
CallRow::Factory serverCallFactory() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<Call>(&server, row.permission);
    };
}

}  // namespace

// A row per RPC in creation order. A call issue replaces its row's factory with its call class.
std::vector<CallRow> pellinServiceCalls() {
    return {
        {"SwitchToConfigMode", AUTH, "SwitchConfigModeCall", MONITOR, configModeCall()},
        {"GetZones", CONFIG, "GetZonesCall", MONITOR,
         unavailable<pb::ZonesRequest, pb::YZone3DArray>(&PellinAsyncService::RequestGetZones)},
        {"AddZone", CONFIG, "AddZoneCall", CONFIGURE,
         unavailable<pb::AddZoneRequest, pb::RequestResult>(&PellinAsyncService::RequestAddZone)},
        {"EditZone", CONFIG, "EditZoneCall", CONFIGURE,
         unavailable<pb::YZone3D, pb::RequestResult>(&PellinAsyncService::RequestEditZone)},
        {"RemoveZone", CONFIG, "RemoveZoneCall", CONFIGURE,
         unavailable<pb::RemoveZoneRequest, pb::RequestResult>(&PellinAsyncService::RequestRemoveZone)},
        {"GetEventZoneViolationRecordingEnabled", CONFIG, "GetEventZoneViolationRecordingEnabledCall", MONITOR,
         unavailable<pb::Empty, pb::ViolationRecodingStatus>(
             &PellinAsyncService::RequestGetEventZoneViolationRecordingEnabled)},
        {"SetEventZoneViolationRecordingEnabled", CONFIG, "SetEventZoneViolationRecordingEnabledCall", CONFIGURE,
         unavailable<pb::ViolationRecodingStatus, pb::RequestResult>(
             &PellinAsyncService::RequestSetEventZoneViolationRecordingEnabled)},
        {"GetRulesEnabled", CONFIG, "GetRulesEnabledCall", MONITOR,
         unavailable<pb::Empty, pb::EnableResult>(&PellinAsyncService::RequestGetRulesEnabled)},
        {"GetPTZEnabled", CONFIG, "GetPTZEnabledCall", MONITOR,
         unavailable<pb::Empty, pb::EnableResult>(&PellinAsyncService::RequestGetPTZEnabled)},
        {"ChangeEventZoneViolationAction", CONFIG, "ChangeEventZoneViolationActionCall", CONFIGURE,
         unavailable<pb::ChangeViolationActionRequest, pb::RequestResult>(
             &PellinAsyncService::RequestChangeEventZoneViolationAction)},
        {"ChangeEventZoneViolationTrigger", CONFIG, "ChangeEventZoneViolationTriggerCall", CONFIGURE,
         unavailable<pb::ChangeViolationTriggerRequest, pb::RequestResult>(
             &PellinAsyncService::RequestChangeEventZoneViolationTrigger)},
        {"GetEventZoneViolationActions", CONFIG, "GetEventZoneViolationActionsCall", MONITOR,
         unavailable<pb::GetEventZoneViolationRequest, pb::GetEventZoneViolationResponse>(
             &PellinAsyncService::RequestGetEventZoneViolationActions)},
        {"SetZonesEnabled", CONFIG, "SetZonesEnabledCall", CONFIGURE,
         unavailable<pb::EnableZonesRequest, pb::RequestResult>(&PellinAsyncService::RequestSetZonesEnabled)},
        {"GetZonesEnabled", CONFIG, "GetZonesEnabledCall", MONITOR,
         unavailable<pb::ZonesRequest, pb::ZonesEnableStatus>(&PellinAsyncService::RequestGetZonesEnabled)},
        {"GetZonesLogToFileEnabled", CONFIG, "GetZonesLogToFileEnabledCall", MONITOR,
         unavailable<pb::Empty, pb::ZonesEnableStatus>(&PellinAsyncService::RequestGetZonesLogToFileEnabled)},
        {"SetZonesLogToFileEnabled", CONFIG, "SetZonesLogToFileEnabledCall", CONFIGURE,
         unavailable<pb::EnableZonesLogToFileRequest, pb::RequestResult>(
             &PellinAsyncService::RequestSetZonesLogToFileEnabled)},
        {"GetSettingsTemplateList", CONFIG, "GetSettingsTemplate", CONFIGURE,
         pipelineCallFactory<config::GetSettingsTemplateCall>()},
        {"AddSettings", CONFIG, "AddSettingsCall", CONFIGURE, pipelineCallFactory<config::AddSettingsCall>()},
        {"Settings", CONFIG, "SettingsCall", CONFIGURE, pipelineCallFactory<config::SettingsCall>()},
        {"GetRecordingParams", PLAY, "GetRecordingParamsCall", CONFIGURE,
         pipelineCallFactory<play::GetRecordingParamsCall>()},
        {"SetRecordingParams", PLAY, "SetRecordingParamsCall", CONFIGURE,
         pipelineCallFactory<play::SetRecordingParamsCall>()},
        {"GetRecordingStatus", PLAY, "GetRecordingStatusCall", CONFIGURE,
         pipelineCallFactory<play::GetRecordingStatusCall>()},
        {"SetRecordingStatus", PLAY, "SetRecordingStatusCall", CONFIGURE,
         pipelineCallFactory<play::SetRecordingStatusCall>()},
        {"StopPlay", PLAY, "StopPlayCall", CONFIGURE, pipelineCallFactory<play::StopPlayCall>()},
        {"StartPlay", PLAY, "StartPlayCall", CONFIGURE, pipelineCallFactory<play::StartPlayCall>()},
        {"Playback", PLAY, "PlaybackCall", CONFIGURE, pipelineCallFactory<play::PlaybackCall>()},
        {"ResetTrack", PLAY, "ResetTrackCall", CONFIGURE, pipelineCallFactory<play::ResetTrackCall>()},
        {"GetSettings", STATE, "GetSettingsCall", MONITOR, pipelineCallFactory<state::GetSettingsCall>()},
        {"SetSettings", STATE, "SetSettingsCall", CONFIGURE, pipelineCallFactory<state::SetSettingsCall>()},
        {"GetServerState", STATE, "GetServerStateCall", MONITOR, pipelineCallFactory<state::GetServerStateCall>()},
        {"GetSensorState", STATE, "GetSensorStateCall", MONITOR, pipelineCallFactory<state::GetSensorStateCall>()},
        {"SendJsonText", JSON, "JsonCommandCall", MONITOR, pipelineCallFactory<json::JsonCommandCall>()},
        {"GetFile", STREAMING, "GetFileCall", MONITOR, serverCallFactory<streaming::GetFileCall>()},
        {"PutFile", STREAMING, "PutFileCall", CONFIGURE, serverCallFactory<streaming::PutFileCall>()},
        {"PubSub", STREAMING, "PubSubCall", MONITOR,
         unavailable<pb::PubSubRequest, pb::PubSubResponse>(&PellinAsyncService::RequestPubSub)},
    };
}

bool replaceCallFactory(std::vector<CallRow>& rows, const std::string& rpc, CallRow::Factory factory) {
    for (CallRow& row : rows) {
        if (row.rpc == rpc) {
            row.create = std::move(factory);
            return true;
        }
    }
    return false;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
