#include "streaming/PutFileCall.h"

#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

PutFileCall::PutFileCall(GrpcAsyncServer* server, const APIPermission& permission, FreeSpaceQuery freeSpace)
    : AsyncGrpcServerRequest(server, permission), freeSpace_(std::move(freeSpace)) {
    registerConnectionHandler([this](bool connected, const std::string&) {
        if (!connected) {
            onDisconnect();
        }
    });
}

PutFileCall::~PutFileCall() {
    // The client's close of an upload without a count completes it; by the recycling of the
    // call the done notification has come, so a cancelled stream shows as such here.
    if (closedByClient_ && !context().IsCancelled()) {
        upload_->commit();
    }
    release();
}

std::unique_ptr<GrpcServerRequest> PutFileCall::newObject() {
    return std::make_unique<PutFileCall>(parent(), apiPermission(), freeSpace_);
}

void PutFileCall::sendServiceRequest() { service().RequestPutFile(&context(), &responder(), cq(), cq(), tagPointer()); }

void PutFileCall::sendServiceResponse() {
    if (callStatus() == READ_READY) {
        if (done_) {
            finish(grpc::Status::OK);
            return;
        }
        responder().Read(&request(), tagPointer());
        return;
    }
    if (!upload_) {
        prepareFileTransfer();
        response().set_chunk_index(nextIndex_);
        responder().Write(response(), tagPointer());
    } else {
        const bool accepted = acceptChunk();
        response().set_chunk_index(nextIndex_);
        // Answered before the chunk goes to disk, so that the client sends the next one meanwhile.
        // A failed write ends the call with its status at the next step, as a refused chunk does.
        responder().Write(response(), tagPointer());
        if (accepted) {
            storeChunk();
        }
    }
    if (done_) {
        const TransferStatus committed = upload_->commit();
        getLogger().traceStream() << "Wrote all chunks";
        if (committed.code != 0) {
            fail(committed);
        }
    }
    if (resultCode() != 0 || done_) {
        release();
    }
}

void PutFileCall::prepareFileTransfer() {
    if (!request().has_file_info()) {
        fail({grpc::StatusCode::INVALID_ARGUMENT, "Missing file information"});
        return;
    }
    const auto& info = request().file_info();
    chunkCount_ = info.chunk_count();
    fileType_ = info.file_type();
    const UploadTarget target = chooseUploadTarget(fileType_, info.file_name(), toUtf8(pellinServerRootPathLog()));
    if (target.status.code != 0) {
        fail(target.status);
        return;
    }
    getLogger().traceStream() << "Got PutFile request:" << target.storedName;
    storedName_ = target.storedName;
    GRPCServerFileMonitor& monitor = GRPCServerFileMonitor::getInstance();
    const bool refused = fileType_ == GENERAL_FILE_KIND && isUploadRefused(storedName_);
    if (refused || !monitor.tryLockFile(fileType_, storedName_, uid())) {
        getLogger().debugStream() << (refused ? "Can't use system reserved file name: " + storedName_
                                              : monitor.getLastError());
        fail({grpc::StatusCode::UNAVAILABLE, "File " + storedName_ + " is occupied by another thread"});
        return;
    }
    reserved_ = true;
    upload_ = std::make_unique<FileUpload>(target.path, std::to_string(uid()), freeSpace_);
    const TransferStatus opened = upload_->open(storedName_);
    if (opened.code != 0) {
        fail(opened);
    }
}

bool PutFileCall::acceptChunk() {
    if (!request().has_raw_data()) {
        fail({grpc::StatusCode::INVALID_ARGUMENT, "Couldn't find data chunk"});
        return false;
    }
    const bool inOrder = request().raw_data().chunk_index() == nextIndex_;
    if (!inOrder) {
        fail({grpc::StatusCode::INTERNAL, "Inconsistent chunk index"});
    }
    ++nextIndex_;
    getLogger().traceStream() << "Write file chunk index; " << nextIndex_ << "/" << chunkCount_;
    return inOrder;
}

void PutFileCall::storeChunk() {
    const TransferStatus written = upload_->write(request().raw_data().data());
    if (written.code != 0) {
        fail(written);
    }
    done_ = resultCode() == 0 && chunkCount_ != 0 && nextIndex_ >= chunkCount_;
}

void PutFileCall::fail(const TransferStatus& status) {
    setResultStatus(status.code, status.text);
    getLogger().debugStream() << status.text;
    if (upload_) {
        upload_->abandon();
    }
}

void PutFileCall::release() {
    if (reserved_) {
        reserved_ = false;
        GRPCServerFileMonitor::getInstance().unlockFile(fileType_, storedName_, uid());
    }
}

void PutFileCall::onDisconnect() {
    // With no count given the upload ends with the client's close of its side, which gRPC tells
    // apart from a cancellation only once the call is done: the destructor decides. A failed
    // upload is dropped at once.
    if (upload_ && upload_->isOpen()) {
        if (chunkCount_ == 0 && resultCode() == 0) {
            closedByClient_ = true;
            return;  // the reservation stays until then
        }
        upload_->abandon();
    }
    release();
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
