#pragma once

// The event-zone-violation, rules and PTZ state calls: change and read the per-zone recording
// rules of event zones, switch violation-triggered recording, and ask whether the rule table and
// PTZ control exist. Trigger-state and action numbers pass to the manager unchanged, once they
// name an enumerator (INVALID and unknown numbers are refused with 3 before the manager runs).
// None of them publishes on ZONE_STATE. The changing calls run only for the configure-mode owner.
// Threading: the configuration family's loop; each manager operation locks for itself.
// Failure mode: 14 while stopped, 3 with the refusal text, 10 with a manager exception's text
// (the manager refuses every rule change and reading as obsolete).

#include "config/ConfigCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

template <typename Derived, typename Request, typename Response>
class ViolationCall : public ConfigCall<Derived, Request, Response> {
public:
    static constexpr const char* STOPPED = START_DATASET;
    using ConfigCall<Derived, Request, Response>::ConfigCall;
};

class ChangeEventZoneViolationActionCall
    : public ViolationCall<ChangeEventZoneViolationActionCall, protobuf::ChangeViolationActionRequest,
                           protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "ChangeEventZoneViolationActionCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestChangeEventZoneViolationAction;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class ChangeEventZoneViolationTriggerCall
    : public ViolationCall<ChangeEventZoneViolationTriggerCall, protobuf::ChangeViolationTriggerRequest,
                           protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "ChangeEventZoneViolationTriggerCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestChangeEventZoneViolationTrigger;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class GetEventZoneViolationActionsCall
    : public ViolationCall<GetEventZoneViolationActionsCall, protobuf::GetEventZoneViolationRequest,
                           protobuf::GetEventZoneViolationResponse> {
public:
    static constexpr char NAME[] = "GetEventZoneViolationActionsCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetEventZoneViolationActions;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class SetEventZoneViolationRecordingEnabledCall
    : public ViolationCall<SetEventZoneViolationRecordingEnabledCall, protobuf::ViolationRecodingStatus,
                           protobuf::RequestResult> {
public:
    static constexpr char NAME[] = "SetEventZoneViolationRecordingEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestSetEventZoneViolationRecordingEnabled;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class GetEventZoneViolationRecordingEnabledCall
    : public ViolationCall<GetEventZoneViolationRecordingEnabledCall, protobuf::Empty,
                           protobuf::ViolationRecodingStatus> {
public:
    static constexpr char NAME[] = "GetEventZoneViolationRecordingEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetEventZoneViolationRecordingEnabled;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class GetRulesEnabledCall : public ViolationCall<GetRulesEnabledCall, protobuf::Empty, protobuf::EnableResult> {
public:
    static constexpr char NAME[] = "GetRulesEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetRulesEnabled;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

class GetPTZEnabledCall : public ViolationCall<GetPTZEnabledCall, protobuf::Empty, protobuf::EnableResult> {
public:
    static constexpr char NAME[] = "GetPTZEnabledCall";
    static constexpr auto METHOD = &PellinAsyncService::RequestGetPTZEnabled;
    using ViolationCall::ViolationCall;

protected:
    void handle(modules::PipelineManager& manager) override;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
