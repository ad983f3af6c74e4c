#include <pellin_application/grpc_server/PellinServiceCalls.h>

#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <varnello/pellin/protobuf/pellin_service.grpc.pb.h>

#include "auth/RequestConfigModeCall.h"
#include "config/ViolationCalls.h"
#include "config/ZoneCalls.h"
#include "config/AddSettingsCall.h"
#include "config/GetSettingsTemplateCall.h"
#include "config/SettingsCall.h"
#include "json/JsonCommandCall.h"
#include "play/PlayControlCalls.h"
#include "play/PlaybackCall.h"
#include "play/RecordingCalls.h"
#include "state/SettingsSectionCalls.h"
#include "state/StateCalls.h"
#include "streaming/PubSubCall.h"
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

CallRow::Factory pubSubCall() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<streaming::PubSubCall>(&server, server.pubSubSignals(), row.permission);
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
        {"GetZones", CONFIG, "GetZonesCall", MONITOR, pipelineCallFactory<config::GetZonesCall>()},
        {"AddZone", CONFIG, "AddZoneCall", CONFIGURE, pipelineCallFactory<config::AddZoneCall>()},
        {"EditZone", CONFIG, "EditZoneCall", CONFIGURE, pipelineCallFactory<config::EditZoneCall>()},
        {"RemoveZone", CONFIG, "RemoveZoneCall", CONFIGURE, pipelineCallFactory<config::RemoveZoneCall>()},
        {"GetEventZoneViolationRecordingEnabled", CONFIG, "GetEventZoneViolationRecordingEnabledCall", MONITOR,
         pipelineCallFactory<config::GetEventZoneViolationRecordingEnabledCall>()},
        {"SetEventZoneViolationRecordingEnabled", CONFIG, "SetEventZoneViolationRecordingEnabledCall", CONFIGURE,
         pipelineCallFactory<config::SetEventZoneViolationRecordingEnabledCall>()},
        {"GetRulesEnabled", CONFIG, "GetRulesEnabledCall", MONITOR, pipelineCallFactory<config::GetRulesEnabledCall>()},
        {"GetPTZEnabled", CONFIG, "GetPTZEnabledCall", MONITOR, pipelineCallFactory<config::GetPTZEnabledCall>()},
        {"ChangeEventZoneViolationAction", CONFIG, "ChangeEventZoneViolationActionCall", CONFIGURE,
         pipelineCallFactory<config::ChangeEventZoneViolationActionCall>()},
        {"ChangeEventZoneViolationTrigger", CONFIG, "ChangeEventZoneViolationTriggerCall", CONFIGURE,
         pipelineCallFactory<config::ChangeEventZoneViolationTriggerCall>()},
        {"GetEventZoneViolationActions", CONFIG, "GetEventZoneViolationActionsCall", MONITOR,
         pipelineCallFactory<config::GetEventZoneViolationActionsCall>()},
        {"SetZonesEnabled", CONFIG, "SetZonesEnabledCall", CONFIGURE,
         pipelineCallFactory<config::SetZonesEnabledCall>()},
        {"GetZonesEnabled", CONFIG, "GetZonesEnabledCall", MONITOR, pipelineCallFactory<config::GetZonesEnabledCall>()},
        {"GetZonesLogToFileEnabled", CONFIG, "GetZonesLogToFileEnabledCall", MONITOR,
         pipelineCallFactory<config::GetZonesLogToFileEnabledCall>()},
        {"SetZonesLogToFileEnabled", CONFIG, "SetZonesLogToFileEnabledCall", CONFIGURE,
         pipelineCallFactory<config::SetZonesLogToFileEnabledCall>()},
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
        {"PubSub", STREAMING, "PubSubCall", MONITOR, pubSubCall()},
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
