/*
 * Ties the gRPC server, the pipeline manager and the server state file into one object. Starting,
 * publishing and subscribing pass to the gRPC server, while restoring and removing the state go
 * straight to the file. The gRPC server reaches the file through callbacks set in the constructor.
 * stop() and the destructor share one path that shuts down the server before the pipeline.
 */
#include <pellin_application/grpc_server/PellinServer.h>

#include <logging_manager/LoggingManager.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/ServerState.h>
#include <pellin_application/grpc_server/ServerLogging.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <snmp/SNMPManager.h>

namespace varnello {
namespace pellin {
namespace modules {

PellinServer::PellinServer(const std::shared_ptr<PipelineManager>& pipelineManager)
    : PellinServer(pipelineManager, ADDRESS, PORT, grpc_server::serverStateFilePath()) {}

PellinServer::PellinServer(const std::shared_ptr<PipelineManager>& pipelineManager, const std::string& address,
                           int port, const std::string& stateFilePath)
    : LoggedComponent(SERVER_LOGGER), stateFile_(std::make_unique<grpc_server::ServerStateFile>(stateFilePath)),
      grpcServer_(std::make_unique<grpc_server::GrpcAsyncServer>(pipelineManager, address, port)),
      pipelineManager_(pipelineManager) {
    // The callbacks keep this raw pointer, so the state file must outlive the gRPC server that
    // holds them.
    grpc_server::ServerStateFile* file = stateFile_.get();
    // Captured by share, so the callbacks keep the pipeline manager alive even after
    // pipelineManager_ is reset.
    std::shared_ptr<PipelineManager> manager = pipelineManager;
    grpc_server::ServerStateAccess access;
    access.update = [file, manager] { file->update(grpc_server::pipelineStateSource(manager).get()); };
    access.read = [file, manager](protobuf::ServerState& message) {
        grpc_server::toServerStateMessage(file->read(grpc_server::pipelineStateSource(manager).get()), message);
    };
    grpcServer_->setServerStateAccess(std::move(access));
}

PellinServer::~PellinServer() {
    // A destructor must not throw: what the pipeline's stop throws is logged here.
    try {
        stopServerAndPipeline();
    } catch (const std::exception& exception) {
        logger.warnStream() << "Failed to stop PipelineManager: " << exception.what();
    }
    SNMPManager::getInstance();
    SNMPManager::shutdown();
    pipelineManager_.reset();
    // Released before the state file, because its callbacks point into that file.
    grpcServer_.reset();
    stateFile_.reset();
}

bool PellinServer::isRunning() const { return grpcServer_->isRunning(); }

bool PellinServer::start() { return grpcServer_->run(); }

void PellinServer::stop() { stopServerAndPipeline(); }

// May run twice, from stop() and again from the destructor; the isRunning() test then skips a
// pipeline that has already stopped. A missing pipeline is skipped too, and a stop that returns
// false is only logged.
void PellinServer::stopServerAndPipeline() {
    grpcServer_->shutdown();
    if (pipelineManager_ && pipelineManager_->isRunning()) {
        // The whole stop (the input side too): the server is going away.
        if (pipelineManager_->stop(true)) {
            logger.traceStream() << "Stopped PipelineManager";
        } else {
            logger.warnStream() << "Failed to stop PipelineManager";
        }
    }
}

// Works on the manager passed in, not on pipelineManager_. Only Failed returns false: an outcome
// that is neither Restored nor Failed counts as success but leaves restoredPipeline_ false.
bool PellinServer::restoreServerState(std::shared_ptr<PipelineManager> pipelineManager) {
    const grpc_server::RestoreOutcome outcome =
        stateFile_->restore(grpc_server::pipelineStateSource(std::move(pipelineManager)).get());
    restoredPipeline_ = outcome == grpc_server::RestoreOutcome::Restored;
    return outcome != grpc_server::RestoreOutcome::Failed;
}

// Goes through the gRPC server with the client's name instead of writing stateFile_ directly.
void PellinServer::updateServerState(const std::string& clientName) { grpcServer_->updateServerState(clientName); }

void PellinServer::removeServerStateFile() { stateFile_->remove(); }

void PellinServer::publishServerMessage(const protobuf::ServerMessage& message, const std::string& clientName) {
    grpcServer_->publishServerMessage(message, clientName);
}

void PellinServer::onClientConnectionUpdated(std::function<void(bool, const std::string&)> callback) {
    grpcServer_->onClientConnectionUpdated(std::move(callback));
}

void PellinServer::onSensorStateSubscribed(std::function<void(const std::string&)> callback) {
    grpcServer_->onSensorStateSubscribed(std::move(callback));
}

void PellinServer::onServerMessageSubscribed(std::function<void(const std::string&)> callback) {
    grpcServer_->onServermessageSubscribed(std::move(callback));
}

void PellinServer::onServerStateSubscribed(std::function<void(const std::string&)> callback) {
    grpcServer_->onServerStateSubscribed(std::move(callback));
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
