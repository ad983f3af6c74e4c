#pragma once

#include <logging_manager/LoggedComponent.h>
#include <sensor_manager/LidarSettings.h>
#include <sensor_pipeline/PacketSource.h>
#include <sensor_pipeline/SensorParser.h>
#include <ytl/Async.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnello {
class Clock;
class SensorManager;
class SettingsManager;
namespace client {
class DeviceInfo;
}
namespace data_recorder {
class RawDataPlayer;
class RawDataRecorder;
}  // namespace data_recorder
namespace pellin::protobuf {
class SensorStateList;
}
}  // namespace varnello

namespace varnello::pellin::modules {

class ThrottledErrorLog;

/// The input facade of the perception pipeline: owns what produces raw sensor packets (the sensor
/// manager live, the recording player in replay), hands each sensor's packets to the one sensor
/// parser, and offers one surface for play control and recording.
///
/// Live: the sensor manager's clients deliver packets straight into the parser on their own threads;
/// a real clock is the time source and a recorder always exists (recording is switched on demand).
/// Replay: the player's thread pushes each source's packets into that source's queue of 100
/// packets (the oldest dropped, silently); each queue's worker parses under the parser mutex, so the
/// parsing of all sources is serialised, and the parser emits its clouds on that worker. Both sides
/// are the sensor parser's `PacketSource`. A loop back is forwarded only once every queue has
/// parsed what the player pushed before it (waiting at most LOOP_DRAIN_LIMIT, or until stop): the
/// parser stamps each cloud onto the player's clock, which the loop back rewinds, so a packet of
/// the ending pass parsed after it would be stamped into the new pass, where no tracker reset can
/// tell it from the new pass's own clouds. A seek of the player waits for the queues the same way
/// before it sets the clock back, and a step after each packet before it moves the clock on.
///
/// Threading: configuration, play and recording control come from one owner thread at a time (the
/// owner serialises them); the parser mutex guards only the parser pointer and the replay parser
/// calls. The forwarded complete, loop, start- and stop-logging signals fire on the player's or
/// recorder's thread; out-of-disk on the recorder's notifier thread.
/// Failure: the operations throw std::runtime_error with the texts of their documentation. A packet
/// whose parsing throws is logged at error level with its source (throttled) and dropped; the
/// source goes on.
class RawDataPipeline : public LoggedComponent {
public:
    enum PipelineMode : std::int32_t { LIVE = 0, REPLAY = 1 };

    using Packet = std::shared_ptr<std::vector<char>>;
    using HealthList = pellin::protobuf::SensorStateList;

    static const float DEFAULT_START_TIME;     // seconds
    static const float DEFAULT_REPLAY_FACTOR;  // 1.0
    static const bool DEFAULT_START_PAUSED;
    static const bool DEFAULT_LOOP_PLAYBACK;
    static const int DEFAULT_COMPRESSION_LEVEL;
    /// Every recorded source's packets wait in a queue of this many before parsing.
    static constexpr std::uint64_t PACKET_QUEUE_LIMIT = sensor_manager::ReplayQueue::CAPACITY;
    /// The longest a loop back waits for the queues to parse the ending pass's packets.
    static constexpr std::chrono::milliseconds LOOP_DRAIN_LIMIT{2000};

    RawDataPipeline(PipelineMode mode, std::shared_ptr<SettingsManager> settings);
    /// Limits every wait on the clock to 50 ms first, so that no worker waits on a paused clock
    /// while the queues are joined; then drops the out-of-disk subscription and the modules.
    ~RawDataPipeline() override;
    RawDataPipeline(const RawDataPipeline&) = delete;
    RawDataPipeline& operator=(const RawDataPipeline&) = delete;

    /// Creates what is missing of the input modules for the mode and wires them to the parser.
    void configureModules();

    ytl::Connection connectComplete(const std::function<void()>& callback);
    ytl::Connection connectLoop(const std::function<void()>& callback);
    ytl::Connection connectStartLogging(const std::function<void()>& callback);
    ytl::Connection connectStopLogging(const std::function<void()>& callback);
    ytl::Connection connectOutOfDiskSpace(const std::function<void()>& callback);
    /// Live only, after configureModules: straight to the LiDAR manager's signals. Without a sensor
    /// manager they connect nothing and return an empty connection.
    ytl::Connection
    connectSensorAuthenticationFailed(const std::function<void(const std::string&, const std::string&)>& callback);
    ytl::Connection connectSensorConnectionChange(const std::function<void(const std::string&, bool)>& callback);
    ytl::Connection connectSensorHealthUpdate(const std::function<void(const HealthList&)>& callback);
    ytl::Connection connectSensorSpunUp(const std::function<void(const std::string&)>& callback);

    // ---- play control: each does nothing without the module it acts on, except start ----------
    void start();
    void stop();
    void replay();
    void pause();
    void resume();
    bool isPaused() const;
    /// From the recording's first time stamp.
    void seek(std::chrono::milliseconds t);
    /// Only while the player is paused.
    void step(std::chrono::milliseconds d);
    /// The player's time stamp in nanoseconds; 0 without a player.
    float getTimestamp() const;
    /// The replay position from the recording's first packet (the start time of the replay
    /// parameters counts from there); 0 without a player.
    std::chrono::nanoseconds getSimulationTime() const;
    void enableSeek();
    bool isSeekEnabled() const;
    /// For measurements: called with the source name on that source's parsing thread as each
    /// replayed packet is taken for parsing, before the parser sees it. Set it after
    /// configureModules and before start, never while packets flow; unset, it costs one test per
    /// packet and changes nothing.
    void setReplayPacketObserver(std::function<void(const std::string&)> observer);

    // ---- recording control ----------------------------------------------------------------------
    void startRecording();
    void stopRecording();
    void setRecordingParams(const std::string& path, int compressionLevel);
    void getRecordingParams(std::string& path, int& compressionLevel) const;
    void setDefaultRecordingPath(const std::string& path);
    void setMinimumRecordingDiskSpace(std::int32_t bytes);
    void setRecordManually(bool flag);
    bool getRecordManually() const;
    void setReplayParams(const std::string& path, float startTime, float replayFactor, bool startPaused, bool loop);
    void getReplayParams(std::string& path, float& startTime, float& replayFactor, bool& startPaused, bool& loop) const;

    // ---- access ---------------------------------------------------------------------------------
    std::shared_ptr<Clock> getClock() const;
    std::shared_ptr<data_recorder::RawDataRecorder> getRawDataRecorder() const;
    std::shared_ptr<varnello::modules::SensorParser> getSensorParser();
    std::vector<std::string> getSensorNames(varnello::modules::SensorParser::SensorType mask);
    std::uint64_t getNumLidars();
    std::shared_ptr<client::DeviceInfo> getDeviceInfoByIp(const std::string& ip) const;
    std::vector<LidarInfo> getSensorInfos() const;

private:
    void configureReplay();
    void configureLive();
    void wireRecorder();
    // On the player's thread (loop back) or the seeking or stepping one: waits for the replay queues
    // to parse what they hold, at most LOOP_DRAIN_LIMIT; warns with the two texts when they did not.
    void drainQueues(const char* notParsed, const char* consequence);
    void parseQueued(const std::string& name, const varnello::modules::SensorParser::Slot& slot,
                     const client::Packet& packet);
    void subscribeOutOfDisk();
    void dropOutOfDiskSubscription();

    PipelineMode mode_;
    std::shared_ptr<SettingsManager> settings_;
    std::unique_ptr<SensorManager> sensorManager_;
    std::unique_ptr<data_recorder::RawDataPlayer> player_;
    std::shared_ptr<data_recorder::RawDataRecorder> recorder_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<varnello::modules::SensorParser> sensorParser_;
    std::mutex parserMutex_;
    std::string replayPath_;
    std::string recordingPath_;
    std::string defaultRecordingPath_;
    bool recordManually_ = false;
    int compressionLevel_ = DEFAULT_COMPRESSION_LEVEL;
    float startTime_ = DEFAULT_START_TIME;
    float replayFactor_ = DEFAULT_REPLAY_FACTOR;
    bool startPaused_ = DEFAULT_START_PAUSED;
    bool loop_ = DEFAULT_LOOP_PLAYBACK;
    std::atomic<bool> seekEnabled_{false};
    bool liveWired_ = false;  // the sensor manager feeds the parser already
    ytl::Signal<> completeSignal_;
    ytl::Signal<> loopSignal_;
    ytl::Signal<> startLoggingSignal_;
    ytl::Signal<> stopLoggingSignal_;
    ytl::Signal<> outOfDiskSpaceSignal_;
    std::unique_ptr<ThrottledErrorLog> parseErrors_;
    std::function<void(const std::string&)> packetObserver_;
    // After what the queue consumers use (parser, mutex, error log): destroyed, and joined, first.
    varnello::modules::PacketSource packetSource_;
    // The recorder is shared with the rules: its out-of-disk slot must not outlive this pipeline.
    struct OutOfDiskRelay;
    std::shared_ptr<OutOfDiskRelay> outOfDisk_;
    // Last, after everything their slots use: the recorder is shared and outlives this object, so
    // none of its slots may call in once this pipeline is going.
    ytl::ScopedConnections connections_;
};

}  // namespace varnello::pellin::modules
