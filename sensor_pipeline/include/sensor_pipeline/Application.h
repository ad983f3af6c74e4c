#pragma once

// The reusable core of a stand-alone sensor program: reads the command line and an XML settings
// file, sets up logging, takes its data from live sensors (optionally recording them) or from a
// recording, turns every sensor's packets into clouds through a sensor parser, sets up the frames
// and an optional localization, and hands its outputs to a program's SensorInterface.
//
// Use: configure(argc, argv) (false: end the program), connect(interface), in replay optionally
// connectComplete, start, then stop before destruction. configure first sets SIGPIPE ignored for the
// process (core/BrokenPipe.h), so call it before the program starts threads of its own. A derived program may override initialize,
// which configure calls last with the loaded settings.
//
// Threading: configure, connect, start, stop and the destructor run on the caller's thread, one at
// a time. The time signal is emitted on the time publisher thread, the static transforms on the
// thread that calls start. Clouds (and the poses computed from them) arrive on the thread that
// feeds the parser: a sensor client's thread live, the sensor's replay queue worker in replay.
// Localization outputs arrive on the localization's threads. stop returns once no replay queue
// is delivering any more and every thread of the application has been joined.
//
// Failure: option and validation errors go to the standard streams (logging is not set up yet)
// and make configure return false; errors of the frames, the localization or the sensor parser
// leave configure as exceptions. An exception thrown by a subscriber of a replayed sensor's clouds
// is logged and costs that packet only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <core/Pose.h>
#include <core/TransformManager.h>
#include <logging_manager/LoggedComponent.h>
#include <sensor_manager_utils/OptionsParser.h>
#include <ytl/Connection.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {

class Clock;
class SensorManager;
class SettingsManager;

namespace data_recorder {
class RawDataPlayer;
}  // namespace data_recorder

namespace localization::redesign::estimation {
class Localization;
}  // namespace localization::redesign::estimation

namespace modules {
class PacketSource;
class SensorParser;
}  // namespace modules

namespace sensor_manager {

class SensorInterface;

class Application : public LoggedComponent {
public:
    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    /// Parses the command line, loads the settings and builds the data chain; false (after
    /// writing why to the standard streams) when the program should end.
    bool configure(int argc, char** argv);

    /// Publishes the static transforms, starts the data source, the localization and the time
    /// publisher, then emits the started signal. Once per stop.
    virtual void start();
    /// Only when started: stops everything (see shutdown) and emits the stopped signal.
    virtual void stop();
    /// The base emits the settings signal with the loaded settings.
    virtual void initialize(const std::shared_ptr<SettingsManager>& settings);
    /// Wires every set callback of the interface; call after configure.
    virtual void connect(SensorInterface& interface);
    virtual bool isReplaying() const;
    /// The end of the recording; throws std::runtime_error (logged) when not replaying.
    virtual ytl::Connection connectComplete(const std::function<void()>& callback);

protected:
    /// Emits (pose, "Body", frame) for every frame with a static transform to "Body".
    void publishStaticTransforms();

    ytl::Signal<std::shared_ptr<SettingsManager>> settingsSignal;
    ytl::Signal<> startedSignal;
    ytl::Signal<> stoppedSignal;
    ytl::Signal<std::uint64_t> timeSignal;  // nanoseconds since the clock's reference time
    ytl::Signal<Pose, std::string, std::string> staticTransformSignal;

    /// A derived program may set it before configure; an empty path loads nothing.
    std::string loggingPropertiesPath;

private:
    void setupLoggers();
    std::shared_ptr<Clock> setupSensorManager(const std::shared_ptr<SettingsManager>& settings, bool record);
    std::shared_ptr<Clock> setupRawDataPlayer();
    void setupTransformManager(const std::shared_ptr<SettingsManager>& settings);
    void setupLocalization(const std::shared_ptr<SettingsManager>& settings);
    void wireINS(const std::string& name);
    void wireSensors();
    void loadLoggingProperties(const std::shared_ptr<SettingsManager>& settings);
    void connectPoseSlot(const std::string& lidar, const std::function<void(Pose)>& slot);
    void shutdown();
    void timePublishLoop();

    ytl::ScopedConnections ownedConnections_;  // disconnected first in the destructor
    std::string settingsFile_;
    std::string loggingPropertiesOption_;
    std::string logLevelOption_;
    std::unique_ptr<modules::SensorParser> parser_;
    Options options_;
    std::unique_ptr<SensorManager> sensorManager_;
    std::unique_ptr<data_recorder::RawDataPlayer> player_;
    std::unique_ptr<localization::redesign::estimation::Localization> localization_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<TransformManager> transforms_;
    TransformManager::InterpolationMethod interpolation_ = TransformManager::MostRecent;
    std::int64_t timeOffset_ = 0;    // the parser's time offset, nanoseconds since 1970
    bool propertiesLoaded_ = false;  // configure loaded a properties text (level or file)
    std::atomic<bool> started_{false};
    std::unique_ptr<std::thread> timeThread_;
    bool replaying_ = false;
    // Last: its queues deliver into the parser and go first.
    std::unique_ptr<modules::PacketSource> packets_;
};

}  // namespace sensor_manager
}  // namespace varnello
