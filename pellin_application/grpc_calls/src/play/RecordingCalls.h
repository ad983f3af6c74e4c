#pragma once

// The play family's recording calls: read and change the recording parameters (the folder that
// receives recordings, below the datasets folder unless absolute) and switch recording on and
// off, while the pipeline runs. Only the configure-mode client runs them (frame).
// Threading: the play family's loop; each manager operation locks for itself.
// Failure mode: 14 with the not-running text while stopped; the manager's runtime errors as 10
// (GetRecordingParams), 14 (SetRecordingParams) or 1 (the status calls), logged at error level.

#include "UnaryPipelineCall.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace play {

class GetRecordingParamsCall
    : public UnaryPipelineCall<GetRecordingParamsCall, protobuf::Empty, protobuf::RecordingParams> {
public:
    static constexpr char NAME[] = "GetRecordingParamsCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestGetRecordingParams;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

class SetRecordingParamsCall
    : public UnaryPipelineCall<SetRecordingParamsCall, protobuf::RecordingParams, protobuf::Empty> {
public:
    static constexpr char NAME[] = "SetRecordingParamsCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestSetRecordingParams;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

class GetRecordingStatusCall
    : public UnaryPipelineCall<GetRecordingStatusCall, protobuf::Empty, protobuf::RecordingStatus> {
public:
    static constexpr char NAME[] = "GetRecordingStatusCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestGetRecordingStatus;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

class SetRecordingStatusCall
    : public UnaryPipelineCall<SetRecordingStatusCall, protobuf::RecordingStatus, protobuf::Empty> {
public:
    static constexpr char NAME[] = "SetRecordingStatusCall";
    static constexpr CallModule FAMILY = PLAY;
    static constexpr auto METHOD = &PellinAsyncService::RequestSetRecordingStatus;
    using UnaryPipelineCall::UnaryPipelineCall;

protected:
    void respond() override;
};

}  // namespace play
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
