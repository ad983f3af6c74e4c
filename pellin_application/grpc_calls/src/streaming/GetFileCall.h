#pragma once

// GetFile: any identified client downloads a log file, a general file of the root folder, or a
// folder packed into a zip archive on the fly (a recording, the user-activity or zone-violation
// logs), in 1 MiB chunks after one file_info message. A recording's archive is built one buffer
// per step of the call, so other calls of the family proceed in between. The archive is a new
// file of its own beside the folder (made exclusively, so never a file of a user's, such as a
// "<folder>.zip" beside it) and is removed after; the archive's name, the one the client is
// told, is reserved in the file monitor while it is built and sent.
// No download reaches the vaults, their key files or the PTZ camera key, in a folder either, and
// no name holding a ".." part leaves its base folder.
// Threading: the streaming family's loop.
// Failure mode: statuses of the download's table (3, 5, 7, 10); file_info is sent first where
// that table says so.

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>

#include "streaming/FileUpload.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

class DataBufferZip;

class GetFileCall
    : public AsyncGrpcServerRequest<grpc::ServerAsyncReaderWriter<protobuf::FileChunk, protobuf::FileChunk>,
                                    protobuf::FileChunk, protobuf::FileChunk> {
public:
    GetFileCall(GrpcAsyncServer* server, const APIPermission& permission, std::size_t chunkKiB = 1024,
                FreeSpaceQuery freeSpace = systemFreeSpace());
    ~GetFileCall() override;

    std::string requestName() const override { return "GetFileCall"; }
    CallModule module() const override { return STREAMING; }
    void cancel() override;

protected:
    std::unique_ptr<GrpcServerRequest> newObject() override;
    void sendServiceRequest() override;
    void sendServiceResponse() override;
    /// True when the transfer is prepared or failed with a status; false while an archive is built.
    bool prepareFileTransfer();
    /// Sets up the archive of base + name; true when it is set up.
    bool compressFolder(const std::string& name, int fileType, const std::string& base);

private:
    void sendFileInfo();
    void sendChunk();
    bool openFile(const std::string& path);
    void releaseArchive();
    void removeArchive();
    std::size_t chunkBytes() const { return chunkKiB_ * 1024; }

    std::size_t chunkKiB_;
    FreeSpaceQuery freeSpace_;
    protobuf::FileChunk chunk_;  // the chunk message, its bytes' buffer kept between chunks
    std::ifstream file_;
    std::string reportedName_;
    std::string requestedName_;
    std::string archivePath_;
    std::uint64_t fileSize_ = 0;
    std::uint32_t chunkCount_ = 0;
    std::uint32_t nextIndex_ = 0;
    bool done_ = false;
    bool infoSent_ = false;
    std::unique_ptr<DataBufferZip> zip_;
    std::function<void()> release_;
};

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
