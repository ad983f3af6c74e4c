#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <clock/SimulationClock.h>
#include <logging_manager/LoggedComponent.h>
#include <settings_manager/Utf8.h>
#include <varnello/io/raw_data_packet.pb.h>
#include <ytl/Signal.h>

#include <data_recorder/LogFileReader.h>
#include <data_recorder/RecordingTypes.h>

namespace varnello {
namespace client {
class DeviceInfo;
}

namespace data_recorder {

/// Replays recordings of one or more sources as if the sensors were live: one LogFileReader per
/// source, packets merged in time-stamp order, paced against a SimulationClock at a speed factor,
/// and handed to per-source signals; with pause, step, seek, loop and an optional console control.
///
/// Threading: the replay thread emits every packet, and `step` on its calling thread, with the player
/// lock released; one emission runs at a time and packets go out in order, and a seek waits for a
/// packet of the old position that is still being emitted on another thread. A packet that the
/// replay thread holds for its time when a pause comes is kept for the next step or the resume.
/// The seek and step signals are emitted like packets (on the seeking or stepping thread, the lock
/// released, no packet going out meanwhile). So a slot may call
/// `pause`, `resume`, `step` and `setTime`; it must not call `waitForReplay` or `stop` (they wait
/// for the thread the slot runs on). Loading and configuration run while no replay runs;
/// `cancelLoadingYrecs` may come from any thread.
/// Failure: exceptions of the replay end it with the complete and exception signals; the
/// operations documented below throw std::runtime_error.
class RawDataPlayer : public LoggedComponent {
public:
    static const double MIN_REPLAY_FACTOR;  // 0.001
    static const double MAX_REPLAY_FACTOR;  // 128.0

    /// One merged packet on its way out.
    struct Packet {
        std::wstring source;
        std::uint64_t timestamp = 0;
        std::chrono::nanoseconds relativeTime{0};
        std::unique_ptr<varnello::io::RawDataPacket> packet;
    };

    using SourceSignal = ytl::Signal<const std::shared_ptr<std::vector<char>>&>;
    using TimedSourceSignal = ytl::Signal<std::chrono::nanoseconds, const std::shared_ptr<std::vector<char>>&>;
    using SensorDriverHandler = std::function<void(const std::string&, std::map<std::string, std::string>)>;

    explicit RawDataPlayer(const std::shared_ptr<SimulationClock>& clock = {});
    ~RawDataPlayer() override;
    RawDataPlayer(const RawDataPlayer&) = delete;
    RawDataPlayer& operator=(const RawDataPlayer&) = delete;

    // ---- replay control ---------------------------------------------------------------------
    /// Starts the replay thread (and, with `console` on a terminal, the keyboard and status threads).
    bool replay(bool console);
    bool replay(std::string path, double factor, bool console);
    /// Ends the replay and joins its threads; never from the player's own threads.
    virtual void stop();
    void pause();
    void resume();
    void startPaused();
    /// While paused, emits the next `duration` of recording on the calling thread: every packet up
    /// to the first at or after the end. The clock moves with the packets: it reads each packet's
    /// own time (at most the end) while that packet goes out, and the end once the step is done.
    void step(std::chrono::nanoseconds duration);
    void loopPlayback();
    /// Rewinds every reader to the start time; throws (after signalling) when a reader fails.
    void reset();
    /// Seeks every reader (relative: from the first time stamp); throws std::runtime_error before a
    /// load or when a reader fails. The replay goes on from the new position, paused or not.
    template <class Rep, class Period>
    void setTime(std::chrono::duration<Rep, Period> time, bool relative) {
        std::uint64_t target =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
        if (relative) {
            target += firstTimestamp_;
        }
        seekTo(target);
    }
    void waitForReplay();

    // ---- speed ------------------------------------------------------------------------------
    void setReplayFactor(double factor);
    double getReplayFactor() const;
    void setMinDeltaSkipaheadTime(std::chrono::duration<double> seconds);
    std::chrono::duration<double> getMinDeltaSkipaheadTime() const;

    // ---- queries ----------------------------------------------------------------------------
    bool isRunning() const { return running_; }
    bool isPaused() const { return paused_; }
    template <class T>
    std::vector<T> getSources() const {
        std::vector<T> sources;
        for (const auto& entry : readers_) {
            if constexpr (std::is_same_v<T, std::string>) {
                sources.push_back(toUtf8(entry.first));
            } else {
                sources.push_back(entry.first);
            }
        }
        return sources;
    }
    std::chrono::nanoseconds getTimestamp() const { return std::chrono::nanoseconds(currentTimestamp_.load()); }
    std::uint64_t getFirstTimestamp() const { return firstTimestamp_; }
    std::uint64_t getStartTimestamp() const { return startTimestamp_; }
    std::uint64_t getStopTimestamp() const { return stopTimestamp_; }
    std::chrono::nanoseconds getLastTimestamp() const;
    /// The replay position measured from the first time stamp.
    std::chrono::nanoseconds getSimulationTime() const;
    std::exception_ptr getPlaybackException() const { return playbackException_; }
    std::uint64_t replayFileByteCount() const;

    ytl::Connection connect(const std::function<void(std::chrono::nanoseconds)>& callback);
    ytl::Connection connectComplete(const std::function<void()>& callback);
    ytl::Connection connectLoop(const std::function<void()>& callback);
    ytl::Connection connectException(const std::function<void(std::exception_ptr)>& callback);
    /// Before a seek moves the readers and sets the clock back to 0, once every packet of the old
    /// position is out: a consumer that queues the packets lets them be taken in first.
    ytl::Connection connectSeek(const std::function<void()>& callback);
    /// After each packet of a step, before the clock moves on to the next one: a consumer that
    /// queues the packets lets this one be taken in while the clock reads its time.
    ytl::Connection connectStepped(const std::function<void()>& callback);

    // ---- loading ----------------------------------------------------------------------------
    /// Loads a recording file, one numbered file, or a folder of recordings.
    bool loadYrecs(const std::string& path, bool indexed);
    bool validYrecPath(const std::wstring& path);
    bool validYrecPath();
    void cancelLoadingYrecs();
    template <class Rep, class Period>
    void setStartTime(std::chrono::duration<Rep, Period> time, bool relative) {
        startTimestamp_ =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
        startRelative_ = relative;
    }
    /// The replay ends at the first packet after this time; applied by the next load.
    template <class Rep, class Period>
    void setStopTime(std::chrono::duration<Rep, Period> time, bool relative) {
        stopTimestamp_ = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count());
        stopRelative_ = relative;
    }
    void setYRecSensorDriverHandler(const SensorDriverHandler& handler) { sensorDriverHandler_ = handler; }

    // ---- recorded device information ----------------------------------------------------------
    std::shared_ptr<varnello::client::DeviceInfo> getDeviceInfo(const std::wstring& source) const;
    const std::wstring getSensorHardwareID(const std::wstring& source) const;
    ESensorType getSensorType(std::wstring source) {
        const auto found = readers_.find(source);
        if (found == readers_.end()) {
            logger.warnStream() << "getSensorType() : No key '" << toUtf8(source, InvalidCharacters::Replace)
                                << "' found in replay files. Returning unspecified sensor type";
            return UNSPECIFIED_SENSOR;
        }
        return found->second->getSensorType();
    }

    /// Where the console control reads keys and writes its texts (standard input and output by
    /// default); set before `replay`.
    void setConsole(int inputDescriptor, std::ostream& output);

    /// Per source name, the packet bytes; consumers create their entry before the replay starts.
    std::map<std::wstring, SourceSignal> sourceSignals;
    std::map<std::wstring, TimedSourceSignal> timedSourceSignals;

protected:
    /// The body of the replay thread.
    virtual void run();

private:
    bool getNextPacket(Packet& packet);
    // Forward only: a step moves the paused clock to each packet's time.
    void advanceClockTo(std::chrono::nanoseconds time);
    void firePacket(Packet& packet);
    void signalComplete(bool log);
    // Ends the replay with the exception being handled; with `lock`, releases it before emitting.
    void stopPlaybackWithException(std::unique_lock<std::mutex>* lock);
    // While it lives, this thread emits with the player lock released; the lock is held again after.
    class Emission {
    public:
        Emission(RawDataPlayer& player, std::unique_lock<std::mutex>& lock);
        ~Emission();
        Emission(const Emission&) = delete;
        Emission& operator=(const Emission&) = delete;

    private:
        RawDataPlayer& player_;
        std::unique_lock<std::mutex>& lock_;
    };
    // Waits until no other thread is emitting (this thread's own emission does not count).
    void awaitOtherEmission(std::unique_lock<std::mutex>& lock);
    std::uint64_t getNextTimestamp() const;
    void seekTo(std::uint64_t target);
    void rewindReaders();
    // Rewinds for a loop at the end of the data; false when the recording is gone or empty.
    bool loopBack();
    void capClockWaits();
    // After one cap period (or at once with `force`), puts the noted limit back while the cap holds.
    void restoreClockWaits(bool force);
    void endReplay(std::unique_lock<std::mutex>& lock);
    void joinThreads();
    bool publishCalibration();
    bool publishSource(const std::string& name, const varnello::io::RawDataHeader& header);
    bool loadFolder(const std::wstring& folder, bool indexed);
    std::shared_ptr<LogFileReader> makeReader(const std::vector<std::wstring>& files, bool indexed);
    bool fixTimeFrame(bool indexed);
    void printControlLine() const;
    void updatePlayback();
    void printPlaybackState() const;
    void changeFactor(double multiplier);

    std::map<std::wstring, std::shared_ptr<LogFileReader>> readers_;
    std::unique_ptr<std::thread> replayThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelLoading_{false};
    std::condition_variable pacingCondition_;
    mutable std::mutex mutex_;
    mutable std::condition_variable completionCondition_;
    ytl::Signal<> completeSignal_;
    ytl::Signal<> loopSignal_;
    ytl::Signal<std::exception_ptr> exceptionSignal_;
    ytl::Signal<> seekSignal_;
    ytl::Signal<> steppedSignal_;
    std::shared_ptr<SimulationClock> clock_;
    std::atomic<bool> paused_{false};
    std::uint64_t firstTimestamp_ = 0;
    std::uint64_t lastTimestamp_ = 0;
    std::uint64_t startTimestamp_ = 0;
    bool startRelative_ = true;
    std::atomic<std::uint64_t> currentTimestamp_{0};
    std::uint64_t stopTimestamp_ = 0;
    bool stopRelative_ = false;
    std::uint64_t baseTimestamp_ = 0;
    ytl::Signal<std::chrono::nanoseconds> timestampSignal_;
    std::atomic<std::int64_t> simulationOffset_{0};
    bool startPaused_ = false;
    bool loop_ = false;
    bool console_ = false;
    std::unique_ptr<std::thread> consoleThread_;
    std::unique_ptr<std::thread> keyboardThread_;
    std::exception_ptr playbackException_;
    std::wstring path_;
    std::int64_t lastLagWarning_;  // steady clock, nanoseconds
    std::int64_t minSkipAhead_ = 1'000'000'000;
    SensorDriverHandler sensorDriverHandler_;
    // The clock's wait limit noted before a loop back or seek capped it, until it is restored.
    std::optional<Clock::Duration> notedBlockLimit_;
    std::int64_t cappedAt_ = 0;  // steady clock, nanoseconds
    // Counts seeks, so that a packet taken before one is not emitted after it.
    std::uint64_t seekGeneration_ = 0;
    // Under the lock: the replay thread holds a packet taken from the readers while it waits for
    // its time; a pause makes it put the packet here, the next one to go out (a seek or a rewind
    // drops it).
    bool holding_ = false;
    std::optional<Packet> pending_;
    // Under the lock: how deep one thread is emitting with the lock released, and which thread;
    // the end of an emission is notified on `pacingCondition_`.
    int emissions_ = 0;
    std::thread::id emitter_;
    int consoleInput_;
    std::ostream* consoleOutput_ = &std::cout;
};

}  // namespace data_recorder
}  // namespace varnello
