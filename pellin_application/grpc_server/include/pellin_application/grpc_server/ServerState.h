#pragma once

// The server-state file: a small XML document ("pellin.server.status.xml" in the root folder) that
// records how the pipeline runs (mode, settings file, replay or recording parameters, running and
// paused, version, publisher ports). The gRPC server refreshes it and reports it to clients; the
// start-up restores the pipeline from it; Ctrl-C removes it.
//
// Layout: document element `state` with, in this order, mode, settings_file, replay_path,
// record_path, start_time, replay_factor, start_paused, compression_level, track_csv_file,
// output_trackable_points, version, is_capturing, is_paused, configuration_client_port_number,
// monitor_client_port_number; UTF-8, two-space indent, floats with 9 significant digits, booleans
// "true"/"false" (read also as "1"/"0").
//
// Threading: every operation of ServerStateFile may be called from any thread; one mutex (not
// recursive) orders writes, restores, removals and the parse of reads. A restore holds it across
// the pipeline's initialisation and start, which take the pipeline manager's own lock inside it.
// Failure mode: writes and removals log a warning and leave the previous file; reads throw; a
// restore logs and returns its outcome (see RestoreOutcome).

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace pellin {
namespace modules {
class PipelineManager;
}  // namespace modules
namespace protobuf {
class ServerState;
}  // namespace protobuf

namespace grpc_server {

/// The version the server reports, written into the state file and every state message.
inline constexpr char SERVER_VERSION[] = "2.4.449";

/// The state file's values, one per element, in the writer's order.
struct ServerStateRecord {
    int mode = 0;  ///< 0 live, 1 replay (playback)
    std::string settingsFile;
    std::string replayPath;
    std::string recordPath;
    float startTime = 0.0f;  ///< seconds into the replay
    float replayFactor = 1.0f;
    bool startPaused = false;
    int compressionLevel = 0;  ///< 0 (none) to 9
    std::string trackCsvFile;
    bool outputTrackablePoints = false;
    std::string version = SERVER_VERSION;
    bool isCapturing = false;  ///< the pipeline runs, in either mode
    bool isPaused = false;
    int configurationClientPort = -1;  ///< -1: no such publisher
    int monitorClientPort = -1;
};

/// What a client is told of the state: the fields of the ServerState message as plain values.
struct ServerStateReport {
    int mode = 0;
    bool isCapturing = false;
    bool isPaused = false;
    std::string settingsFile;
    std::string version = SERVER_VERSION;
    std::string yrecName;  ///< the replayed recording relative to the recordings folder, or empty
    int configureClientPort = -1;
    int monitorClientPort = -1;
};

/// What the state file asks of the pipeline. The server's form wraps the pipeline manager
/// (pipelineStateSource); tests give their own. Called under the state file's mutex.
class ServerStatePipeline {
public:
    virtual ~ServerStatePipeline() = default;
    /// The state as it is now: mode always; settings file, replay or recording values and paused
    /// only while the pipeline runs (the defaults otherwise); the publisher ports in any case.
    virtual ServerStateRecord current() = 0;
    /// The ports of the configuration-client and monitor-client publishers now, -1 when absent.
    virtual int configurationClientPort() = 0;
    virtual int monitorClientPort() = 0;
    /// Initialises the pipeline from a restored state (looping off, manual recording off, the
    /// whole input side built); false when that fails.
    virtual bool initialize(const ServerStateRecord& restored) = 0;
    /// Starts the initialised pipeline; false when that fails.
    virtual bool start() = 0;
};

/// The pipeline manager as the state file's pipeline; null for a null manager.
std::unique_ptr<ServerStatePipeline> pipelineStateSource(std::shared_ptr<modules::PipelineManager> manager);

/// What a restore did.
enum class RestoreOutcome {
    Failed,           ///< the pipeline's initialisation failed (or there is no pipeline)
    Restored,         ///< the pipeline was initialised (and started when it had been running)
    NothingRestored,  ///< no file, no settings file in it, a playback state, or an unreadable file
};

/// The state file of one server. Logs on the "GrpcServer" logger unless given another.
class ServerStateFile : public LoggedComponent {
public:
    /// The file at `path`; serverStateFilePath() is the server's.
    explicit ServerStateFile(std::string path);

    const std::string& path() const { return path_; }

    /// Rewrites the file from the pipeline's current state (never in place: a new file replaces
    /// the old one, mode 0644). Without a pipeline, or when the file cannot be written or the old
    /// one has no `state` element, logs a warning and leaves the file as it was.
    void update(ServerStatePipeline* pipeline);
    /// The state a client is told, from the file (written first when missing) and the pipeline's
    /// ports now. Throws std::runtime_error without a pipeline, when the file cannot be made or
    /// parsed, and the property tree's "No such node" error when settings_file or replay_path is
    /// missing.
    ServerStateReport read(ServerStatePipeline* pipeline);
    /// Restores the pipeline from the file. An unreadable file is logged and removed.
    RestoreOutcome restore(ServerStatePipeline* pipeline);
    /// Removes the file; a failure is logged, never thrown.
    void remove();

private:
    void removeLocked();

    std::string path_;
    std::mutex mutex_;
};

/// The server's state file: the root folder followed by "pellin.server.status.xml" (UTF-8).
std::string serverStateFilePath();
/// The recordings folder: the root folder followed by "datasets" and a separator (UTF-8).
std::string recordingsFolder();

/// The recording's name relative to `recordings` when `mode` is 1 and `replayPath` lies inside
/// that folder (starts with it and is longer); empty otherwise.
std::string recordingName(int mode, const std::string& replayPath, const std::string& recordings);

/// The file's text for a record (the writer's layout), and the record read back from a document
/// (the restore's reading: missing required elements throw the property tree's "No such node").
std::string formatServerState(const ServerStateRecord& record);
ServerStateRecord parseServerState(const std::string& text);
/// What a client is told of a document's text (the pipeline's ports are not filled in); XML
/// errors become std::runtime_error with the parser's text.
ServerStateReport parseServerStateReport(const std::string& text, const std::string& recordings);

/// The largest state file that is read (a bigger one is refused as unreadable).
inline constexpr std::size_t MAX_SERVER_STATE_FILE_BYTES = 1 << 20;

/// Copies a report into the ServerState message.
void toServerStateMessage(const ServerStateReport& report, protobuf::ServerState& message);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
