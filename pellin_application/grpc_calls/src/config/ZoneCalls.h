#pragma once

// The zone calls: list, add, change and remove the pipeline's exclusion, inclusion and event
// zones, and switch zone processing and the event-zone log on and off. A `zone_class` of EVENT
// selects event zones, EXCLUSION exclusion zones, every other value inclusion zones. AddZone,
// EditZone and RemoveZone announce each successful change on ZONE_STATE; the switches publish
// nothing. The changing calls run only for the configure-mode owner (frame).
// Threading: the configuration family's loop; each manager operation locks for itself.
// Failure mode: 14 while stopped, 3 with the refusal text, 10 with a manager exception's text.

#include "config/ConfigCall.h"
#include "config/ZoneCallBase.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

class GetZonesCall : public ConfigCall<GetZonesCall, protobuf::ZonesRequest, protobuf::YZone3DArray> {
public:
    static constexpr char NAME[] = "GetZonesCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetZones;
    static constexpr const char* STOPPED = START_PLAY;
    using ConfigCall::ConfigCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

/// A zone-changing call: the frame and the zone checks and announcements.
template <typename Derived, typename Request>
class ZoneChangeCall : public ConfigCall<Derived, Request, protobuf::RequestResult>, protected ZoneCallBase {
public:
    static constexpr const char* STOPPED = START_PLAY;
    ZoneChangeCall(GrpcAsyncServer* server, std::shared_ptr<modules::PipelineManager> pipelineManager,
                   const APIPermission& permission)
        : ConfigCall<Derived, Request, protobuf::RequestResult>(server, std::move(pipelineManager), permission),
          ZoneCallBase(server) {}
};

class AddZoneCall : public ZoneChangeCall<AddZoneCall, protobuf::AddZoneRequest> {
public:
    static constexpr char NAME[] = "AddZoneCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestAddZone;
    using ZoneChangeCall::ZoneChangeCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class EditZoneCall : public ZoneChangeCall<EditZoneCall, protobuf::YZone3D> {
public:
    static constexpr char NAME[] = "EditZoneCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestEditZone;
    using ZoneChangeCall::ZoneChangeCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class RemoveZoneCall : public ZoneChangeCall<RemoveZoneCall, protobuf::RemoveZoneRequest> {
public:
    static constexpr char NAME[] = "RemoveZoneCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestRemoveZone;
    using ZoneChangeCall::ZoneChangeCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class SetZonesEnabledCall
    : public ConfigCall<SetZonesEnabledCall, protobuf::EnableZonesRequest, protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "SetZonesEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestSetZonesEnabled;
    static constexpr const char* STOPPED = START_DATASET;
    using ConfigCall::ConfigCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class GetZonesEnabledCall
    : public ConfigCall<GetZonesEnabledCall, protobuf::ZonesRequest, protobuf::ZonesEnableStatus> {
public:
    static constexpr char NAME[] = "GetZonesEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetZonesEnabled;
    static constexpr const char* STOPPED = START_DATASET;
    using ConfigCall::ConfigCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class SetZonesLogToFileEnabledCall
    : public ConfigCall<SetZonesLogToFileEnabledCall, protobuf::EnableZonesLogToFileRequest, protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "SetZonesLogToFileEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestSetZonesLogToFileEnabled;
    static constexpr const char* STOPPED = START_DATASET;
    using ConfigCall::ConfigCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class GetZonesLogToFileEnabledCall
    : public ConfigCall<GetZonesLogToFileEnabledCall, protobuf::Empty, protobuf::ZonesEnableStatus> {
public:
    static constexpr char NAME[] = "GetZonesLogToFileEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetZonesLogToFileEnabled;
    static constexpr const char* STOPPED = START_DATASET;
    using ConfigCall::ConfigCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
