#pragma once

// The facade through which the start-up owns the gRPC server: it creates the server for the
// shared pipeline manager on 0.0.0.0 port 17177, starts and stops it, forwards the server-state
// and publish/subscribe operations, and on destruction brings the pipeline and the SNMP poller
// down with it. The server-state file is held here and handed to the gRPC server as the source of
// its state refreshes and reads.
//
// Threading: no lock of its own; stop may run on the termination handler's thread while gRPC
// threads serve calls (the gRPC server's shutdown and the pipeline manager's lock order them).
// Failure mode: the constructor throws what the gRPC server's constructor throws; stop logs a
// pipeline that does not stop.

#include <functional>
#include <memory>
#include <string>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
class GrpcAsyncServer;
class ServerStateFile;
}  // namespace grpc_server
namespace protobuf {
class ServerMessage;
}  // namespace protobuf

namespace modules {

class PipelineManager;

class PellinServer : public LoggedComponent {
public:
    /// The gRPC server's fixed address and port.
    static constexpr const char* ADDRESS = "0.0.0.0";
    static constexpr int PORT = 17177;

    /// Creates the gRPC server (not started) for the manager, with the server's state file.
    explicit PellinServer(const std::shared_ptr<PipelineManager>& pipelineManager);
    /// The gRPC server on another address and port, with the state file at `stateFilePath` (tests).
    PellinServer(const std::shared_ptr<PipelineManager>& pipelineManager, const std::string& address, int port,
                 const std::string& stateFilePath);
    /// Stops as stop does, shuts the SNMP poller down, then deletes the gRPC server.
    ~PellinServer() override;
    PellinServer(const PellinServer&) = delete;
    PellinServer& operator=(const PellinServer&) = delete;

    bool isRunning() const;
    /// Starts the gRPC server; false (logged by the server) when it could not be started.
    bool start();
    /// Shuts the gRPC server down, then stops the pipeline when it runs.
    void stop();

    /// False only when re-initialising the pipeline from the recorded state fails.
    bool restoreServerState(std::shared_ptr<PipelineManager> pipelineManager);
    /// Whether the last restore initialised the pipeline (false when there was nothing to restore).
    bool restoredPipeline() const { return restoredPipeline_; }
    void updateServerState(const std::string& clientName);
    void removeServerStateFile();
    void publishServerMessage(const protobuf::ServerMessage& message, const std::string& clientName);

    void onClientConnectionUpdated(std::function<void(bool connected, const std::string& clientName)> callback);
    void onSensorStateSubscribed(std::function<void(const std::string& clientName)> callback);
    void onServerMessageSubscribed(std::function<void(const std::string& clientName)> callback);
    void onServerStateSubscribed(std::function<void(const std::string& clientName)> callback);

    grpc_server::GrpcAsyncServer& grpcServer() { return *grpcServer_; }

private:
    void stopServerAndPipeline();

    // Before the gRPC server, whose refreshes use it until the server is gone.
    std::unique_ptr<grpc_server::ServerStateFile> stateFile_;
    std::unique_ptr<grpc_server::GrpcAsyncServer> grpcServer_;
    std::shared_ptr<PipelineManager> pipelineManager_;
    bool restoredPipeline_ = false;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
