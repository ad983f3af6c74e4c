/*
 * Builds the table that ties each RPC name to a permission and to a factory for its call object.
 * No call object is made while the table is built: a factory gets the server and its row later,
 * and takes the pipeline manager or signals from the server and the permission from the row at
 * that moment. The factories differ in what the constructor of the call class takes. The table is
 * returned by value, so replaceCallFactory changes the caller's copy and has an effect only on
 * call objects created afterwards.
 */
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

// This call needs its own factory because its constructor takes two callbacks, one for a client
// that connects and one for a client that disconnects. The first returns the server's answer to
// the call, the second returns nothing.
CallRow::Factory configModeCall() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        // Both callbacks hold the server by reference, so the server must outlive the call object
        // and any copy of them.
        return std::make_unique<auth::RequestConfigModeCall>(
            &server, [&server](const std::string& client) { return server.onRequestConfigConnectedClient(client); },
            [&server](const std::string& client) { server.onRequestConfigDisconnectedClient(client); }, row.permission);
    };
}

// Separate from the templates below because the constructor takes the server's pubSubSignals in
// the place where other calls take the pipeline manager.
CallRow::Factory pubSubCall() {
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<streaming::PubSubCall>(&server, server.pubSubSignals(), row.permission);
    };
}

/// The row of a call class constructed from the server, its pipeline manager and the permission.
template <typename Call>
CallRow::Factory pipelineCallFactory() {
    // The manager is fetched when the call object is made, not when the table is built, so the
    // table itself does not depend on one. Call must have a constructor taking these three
    // arguments in this order, or the row that names it does not compile.
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<Call>(&server, server.pipelineManager(), row.permission);
    };
}

/// The row of a call class constructed from the server and the permission alone.
template <typename Call>
CallRow::Factory serverCallFactory() {
    // Used by the file transfer rows, whose call classes are constructed without a pipeline
    // manager.
    return [](GrpcAsyncServer& server, const CallRow& row) -> std::unique_ptr<GrpcServerRequest> {
        return std::make_unique<Call>(&server, row.permission);
    };
}

}  // namespace

// A row per RPC in creation order.
std::vector<CallRow> pellinServiceCalls() {
    // The permission is chosen per row and does not follow from a name starting with Get: GetZones
    // needs MONITOR, while GetRecordingParams and GetRecordingStatus need CONFIGURE. Settings
    // serves both reads and writes through one RPC, so its single row carries CONFIGURE for both.
    // The name in a row is also the key that replaceCallFactory searches for, so renaming one here
    // breaks a replacement that uses the old name.
    return {
        {"SwitchToConfigMode", MONITOR, configModeCall()},
        {"GetZones", MONITOR, pipelineCallFactory<config::GetZonesCall>()},
        {"AddZone", CONFIGURE, pipelineCallFactory<config::AddZoneCall>()},
        {"EditZone", CONFIGURE, pipelineCallFactory<config::EditZoneCall>()},
        {"RemoveZone", CONFIGURE, pipelineCallFactory<config::RemoveZoneCall>()},
        {"GetEventZoneViolationRecordingEnabled", MONITOR,
         pipelineCallFactory<config::GetEventZoneViolationRecordingEnabledCall>()},
        {"SetEventZoneViolationRecordingEnabled", CONFIGURE,
         pipelineCallFactory<config::SetEventZoneViolationRecordingEnabledCall>()},
        {"GetRulesEnabled", MONITOR, pipelineCallFactory<config::GetRulesEnabledCall>()},
        {"GetPTZEnabled", MONITOR, pipelineCallFactory<config::GetPTZEnabledCall>()},
        {"ChangeEventZoneViolationAction", CONFIGURE,
         pipelineCallFactory<config::ChangeEventZoneViolationActionCall>()},
        {"ChangeEventZoneViolationTrigger", CONFIGURE,
         pipelineCallFactory<config::ChangeEventZoneViolationTriggerCall>()},
        {"GetEventZoneViolationActions", MONITOR, pipelineCallFactory<config::GetEventZoneViolationActionsCall>()},
        {"SetZonesEnabled", CONFIGURE, pipelineCallFactory<config::SetZonesEnabledCall>()},
        {"GetZonesEnabled", MONITOR, pipelineCallFactory<config::GetZonesEnabledCall>()},
        {"GetZonesLogToFileEnabled", MONITOR, pipelineCallFactory<config::GetZonesLogToFileEnabledCall>()},
        {"SetZonesLogToFileEnabled", CONFIGURE, pipelineCallFactory<config::SetZonesLogToFileEnabledCall>()},
        {"GetSettingsTemplateList", CONFIGURE, pipelineCallFactory<config::GetSettingsTemplateCall>()},
        {"AddSettings", CONFIGURE, pipelineCallFactory<config::AddSettingsCall>()},
        {"Settings", CONFIGURE, pipelineCallFactory<config::SettingsCall>()},
        {"GetRecordingParams", CONFIGURE, pipelineCallFactory<play::GetRecordingParamsCall>()},
        {"SetRecordingParams", CONFIGURE, pipelineCallFactory<play::SetRecordingParamsCall>()},
        {"GetRecordingStatus", CONFIGURE, pipelineCallFactory<play::GetRecordingStatusCall>()},
        {"SetRecordingStatus", CONFIGURE, pipelineCallFactory<play::SetRecordingStatusCall>()},
        {"StopPlay", CONFIGURE, pipelineCallFactory<play::StopPlayCall>()},
        {"StartPlay", CONFIGURE, pipelineCallFactory<play::StartPlayCall>()},
        {"Playback", CONFIGURE, pipelineCallFactory<play::PlaybackCall>()},
        {"ResetTrack", CONFIGURE, pipelineCallFactory<play::ResetTrackCall>()},
        {"GetSettings", MONITOR, pipelineCallFactory<state::GetSettingsCall>()},
        {"SetSettings", CONFIGURE, pipelineCallFactory<state::SetSettingsCall>()},
        {"GetServerState", MONITOR, pipelineCallFactory<state::GetServerStateCall>()},
        {"GetSensorState", MONITOR, pipelineCallFactory<state::GetSensorStateCall>()},
        {"SendJsonText", MONITOR, pipelineCallFactory<json::JsonCommandCall>()},
        {"GetFile", MONITOR, serverCallFactory<streaming::GetFileCall>()},
        {"PutFile", CONFIGURE, serverCallFactory<streaming::PutFileCall>()},
        {"PubSub", MONITOR, pubSubCall()},
    };
}

// Swaps how one RPC's call object is made and keeps the row's name, permission and place in the
// order. The name must match exactly, including case; with an unknown name the rows stay as they
// were and the answer is false, so a caller should check it.
bool replaceCallFactory(std::vector<CallRow>& rows, const std::string& rpc, CallRow::Factory factory) {
    for (CallRow& row : rows) {
        if (row.rpc == rpc) {
            // Moving is sound because the function returns right after the first match; a second
            // matching row would otherwise receive an emptied factory.
            row.create = std::move(factory);
            return true;
        }
    }
    return false;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
