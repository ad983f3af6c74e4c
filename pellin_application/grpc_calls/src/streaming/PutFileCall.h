#pragma once

// PutFile: the configure-mode client uploads a calibration file, a Tazmel settings file or a
// general file of the root folder in chunks; each chunk is answered with the index expected
// next, before it is written, so that the next chunk travels while this one goes to disk (a
// failed write ends the stream with its status at the next step). The target is reserved in the
// file monitor for the whole upload, and the data goes through FileUpload (temporary file, space
// rule), so a failed or cut upload leaves no new target and an old one unchanged.
// The upload is complete when the expected index reaches `chunk_count`, or, with `chunk_count`
// 0, when the client closes its side of the stream (the target appears when the call is
// recycled, since only then does gRPC tell that close from a cancellation).
// Threading: the streaming family's loop; the file monitor locks for itself.
// Failure mode: statuses of the upload's table (3, 7, 8, 13, 14); every failure still gets its
// answer before the stream ends with the status.

#include <cstdint>
#include <memory>
#include <string>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>

#include "streaming/FileUpload.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

class PutFileCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<protobuf::FileChunkIndex, protobuf::FileChunk>,
                                    protobuf::FileChunkIndex, protobuf::FileChunk> {
public:
    PutFileCall(GrpcAsyncServer* server, const APIPermission& permission, FreeSpaceQuery freeSpace = systemFreeSpace());
    ~PutFileCall() override;

    std::string requestName() const override { return "PutFileCall"; }
    CallModule module() const override { return STREAMING; }

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override;
    void sendServiceRequest() override;
    void sendServiceResponse() override;
    /// Checks the file information, reserves and opens the target; the outcome is the status.
    void prepareFileTransfer();

private:
    /// Checks the chunk's index and advances the expected one; false (the call failed) when the
    /// chunk is not to be stored.
    bool acceptChunk();
    /// Writes the accepted chunk; the upload is done after its last one.
    void storeChunk();
    void fail(const TransferStatus& status);
    void release();
    void onDisconnect();

    FreeSpaceQuery freeSpace_;
    std::unique_ptr<FileUpload> upload_;
    std::string storedName_;
    int fileType_ = -1;
    bool reserved_ = false;
    std::uint32_t chunkCount_ = 0;
    std::uint32_t nextIndex_ = 0;
    bool done_ = false;
    bool closedByClient_ = false;  ///< an upload without a count whose client closed its side
};

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
