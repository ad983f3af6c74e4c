/*
 * Adapts the pipeline manager to the narrow interface that the state file works with. Saving goes
 * through current(), which gathers a record from several manager queries, and restoring goes
 * through initialize() and then start(). The adapter shares ownership of the manager, so the
 * manager lives at least as long as the adapter.
 */
#include <pellin_application/grpc_server/ServerState.h>

#include <pellin_application/orchestration/PipelineManager.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

// The pipeline manager as the state file sees it. Each query takes the manager's own lock.
class ManagerStateSource : public ServerStatePipeline {
public:
    explicit ManagerStateSource(std::shared_ptr<modules::PipelineManager> manager) : manager_(std::move(manager)) {}

    // The running flag is read once and decides both isCapturing and which fields are filled, so
    // those two agree. The remaining queries are separate calls, so the record is not one atomic
    // snapshot. When not running, only the mode and the ports are set, and the rest keeps its
    // defaults.
    ServerStateRecord current() override {
        ServerStateRecord record;
        const bool running = manager_->isRunning();
        record.mode = static_cast<int>(manager_->getMode());
        record.isCapturing = running;
        if (running) {
            if (record.mode != 0) {
                bool loop = false;
                // The loop flag is an output the call requires, but the record has no field for
                // it, so it is dropped.
                manager_->getReplayParams(record.replayPath, record.startTime, record.replayFactor, record.startPaused,
                                          loop);
                record.isPaused = manager_->isPaused();
            } else {
                manager_->getRecordingParams(record.recordPath, record.compressionLevel);
            }
            record.settingsFile = manager_->getCurrentSettingsFilePath();
        }
        record.configurationClientPort = configurationClientPort();
        record.monitorClientPort = monitorClientPort();
        return record;
    }

    int configurationClientPort() override {
        return manager_->getTCPPublisherPortNumber(modules::CONFIGURATION_CLIENT_DATA);
    }

    int monitorClientPort() override { return manager_->getTCPPublisherPortNumber(modules::MONITOR_CLIENT_DATA); }

    bool initialize(const ServerStateRecord& restored) override {
        return manager_->initialize(static_cast<modules::PipelineManager::PipelineMode>(restored.mode),
                                    restored.settingsFile, restored.replayPath, restored.recordPath, restored.startTime,
                                    restored.replayFactor, restored.startPaused, false, restored.compressionLevel,
                                    restored.trackCsvFile, restored.outputTrackablePoints, false, true);
    }

    bool start() override { return manager_->start(true); }

private:
    std::shared_ptr<modules::PipelineManager> manager_;
};

}  // namespace

// No manager gives no source; ServerStateFile takes that null as "no pipeline": update warns, read
// throws and restore answers Failed.
std::unique_ptr<ServerStatePipeline> pipelineStateSource(std::shared_ptr<modules::PipelineManager> manager) {
    if (!manager) {
        return nullptr;
    }
    return std::make_unique<ManagerStateSource>(std::move(manager));
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
