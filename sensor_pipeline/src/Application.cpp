/*
 * Takes the sensor application from the command line to a running pipeline and back down.
 * configure picks one of two packet sources, a player when a replay path is given and the sensor
 * manager otherwise, and each brings its clock and time offset. The parser is built on that pair,
 * then wired to the source and the localization. start sets the source, the localization and the
 * time thread going, and throws when configure has built no parser. stop and the destructor share
 * shutdown, with started_ deciding whether there is anything to undo.
 */
#include <sensor_pipeline/Application.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <clock/Clock.h>
#include <clock/SimulationClock.h>
#include <core/BrokenPipe.h>
#include <data_recorder/RawDataPlayer.h>
#include <data_recorder/RawDataRecorder.h>
#include <localization/Localization.h>
#include <logging_manager/LoggingManager.h>
#include <sensor_manager/SensorManager.h>
#include <sensor_pipeline/ApplicationCommandLine.h>
#include <sensor_pipeline/ApplicationSettings.h>
#include <sensor_pipeline/PacketSource.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace sensor_manager {

namespace {

// Nanoseconds since the system clock's epoch, the live mode's counterpart of the player's start
// stamp.
std::int64_t systemTimeNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The packet source exists from construction on, so the destructor can use it even when configure
// never ran or returned false.
Application::Application() : LoggedComponent("SensorPipeline"), packets_(std::make_unique<modules::PacketSource>()) {}

// Calls shutdown rather than stop, so an application destroyed while running does not emit
// stoppedSignal. The owned connections are cut while the members their callbacks point to, such as
// the localization, still exist.
Application::~Application() {
    logger.debug("Exiting application...");
    if (started_) {
        shutdown();
    }
    ownedConnections_.disconnectAll();
    packets_->disconnect();
    logger.debug("Finished exiting application");
}

bool Application::configure(int argc, char** argv) {
    // The program's entry, before the application starts any thread: a sensor or client that
    // closes its end fails that write, never the program.
    ignoreBrokenPipe();
    OptionsParser recordReplay(options_);
    const std::optional<CommandLine> commandLine = readCommandLine(argc, argv, recordReplay, std::cout, std::cerr);
    if (!commandLine) {
        return false;
    }
    settingsFile_ = commandLine->settingsFile;
    loggingPropertiesOption_ = commandLine->loggingProperties;
    logLevelOption_ = commandLine->logLevelText;
    // Without a level on the command line nothing is loaded here, and propertiesLoaded_ stays
    // false until a properties file is read. Setting it keeps setupLoggers from loading its empty
    // defaults over this level.
    if (commandLine->logLevel) {
        LoggingManager::getInstance().setDefaultLogLevel(*commandLine->logLevel);
        std::istringstream console("logToConsole=true");
        LoggingManager::getInstance().loadProperties(console);
        propertiesLoaded_ = true;
    }

    auto settings = std::make_shared<SettingsManager>();
    settings->setLogger(LoggingManager::getInstance().getLogger("SettingsManager"));
    if (settingsFile_.empty()) {
        logger.warn("No settings file specified - using defaults!");
    } else {
        logger.infoStream() << "settingsFile: " << settingsFile_;
        // A load that returns false is logged and configure goes on with the defaults; a load that
        // throws is printed and ends configure with false.
        try {
            if (!settings->loadXML(settingsFile_)) {
                logger.errorStream() << "Unable to load settings file " << settingsFile_ << ", using defaults";
            }
        } catch (const std::exception& error) {
            std::cerr << "Unable to read settings file " << settingsFile_ << "\n" << error.what() << "\n";
            return false;
        }
    }

    // Must come before setupLocalization, which hands transforms_ on and looks up mounting poses
    // in it. An invalid interpolation method leaves configure as an exception, not as a false
    // return.
    setupTransformManager(settings);
    loadLoggingProperties(settings);

    replaying_ = !options_.replayPath().empty();
    const bool record = !options_.recordPath().empty();
    // Replay wins over recording: the record flag is passed on only in the live branch below.
    if (record && replaying_) {
        logger.warn("Cannot record and replay simultaneously, recording has been turned off");
    }
    if (replaying_) {
        clock_ = setupRawDataPlayer();
        // The player's clock reads 0 at the packet of the start time, so the start stamp (the
        // first stamp without a start time) turns clock time back into recorded time.
        timeOffset_ = static_cast<std::int64_t>(player_->getStartTimestamp());
    } else {
        clock_ = setupSensorManager(settings, record);
        // Read directly after the clock is made, because the parser takes it as the absolute time
        // of the clock's reference time. With an offset of 1700000000000000000, a cloud 2000000000
        // ns after the reference time is stamped 1700000002000000000.
        timeOffset_ = systemTimeNanoseconds();
    }
    // The order from here on is fixed: the parser needs the clock and the offset, the wiring needs
    // the parser, the localization connects to the parser's INS and CAN outputs, and the loggers
    // are handed to all of these objects.
    parser_ = std::make_unique<modules::SensorParser>(clock_, *settings, std::chrono::nanoseconds(timeOffset_));
    wireSensors();

    setupLocalization(settings);
    setupLoggers();
    initialize(settings);
    return true;
}

void Application::loadLoggingProperties(const std::shared_ptr<SettingsManager>& settings) {
    const std::string setting = readLoggingPropsFile(*settings);
    // The command line's file wins over the one in the settings; with both empty the loaded
    // properties stay as they are.
    const std::string& path = !loggingPropertiesOption_.empty() ? loggingPropertiesOption_ : setting;
    if (path.empty()) {
        return;
    }
    LoggingManager::getInstance().loadProperties(path);
    propertiesLoaded_ = true;
    logger.infoStream() << "loggingPropsFile: " << path;
}

// In replay the packets pass through queues that packets_ owns, and only start opens them; live
// packets go from the sensor manager straight into the parser's slots.
void Application::wireSensors() {
    if (replaying_) {
        packets_->wireReplay(*parser_, *player_, logger);
    } else {
        modules::PacketSource::wireLive(*parser_, *sensorManager_);
    }
}

std::shared_ptr<Clock> Application::setupRawDataPlayer() {
    auto clock = std::make_shared<SimulationClock>();
    // Reads 0 and stands still until the replay thread starts it again: before that its reading
    // would be meaningless (and published), and a replay that starts paused publishes no time.
    clock->start(true);
    player_ = std::make_unique<data_recorder::RawDataPlayer>(clock);
    player_->setReplayFactor(options_.replaySpeed());
    if (options_.startTime() > 0.0F) {
        // Seconds to whole microseconds, the rest cut off: 1.5 becomes 1500000. A start time of
        // zero or less never gets here, and the player keeps its own start.
        const auto microseconds = static_cast<std::int64_t>(static_cast<double>(options_.startTime()) * 1e6);
        player_->setStartTime(std::chrono::microseconds(microseconds), true);
    }
    if (options_.loop()) {
        player_->loopPlayback();
    }
    if (options_.paused()) {
        player_->startPaused();
    }
    // A failed load is only logged; the clock is still returned and configure carries on.
    if (!player_->loadYrecs(options_.replayPath(), options_.useIndexing())) {
        logger.errorStream() << "Unable to load the recording " << options_.replayPath();
    }
    return clock;
}

std::shared_ptr<Clock> Application::setupSensorManager(const std::shared_ptr<SettingsManager>& settings, bool record) {
    sensorManager_ = std::make_unique<SensorManager>();
    sensorManager_->loadSettings(settings);
    if (record) {
        using data_recorder::RawDataRecorder;
        // A level above 0 selects GZIP with that level, so 6 gives GZIP at 6; 0 or less records
        // uncompressed.
        const std::int32_t level = options_.compressionLevel();
        auto recorder =
            std::make_shared<RawDataRecorder>(level > 0 ? data_recorder::GZIP : data_recorder::UNCOMPRESSED, level,
                                              fromUtf8(options_.recordPath()), true, RawDataRecorder::CONTINUOUS);
        sensorManager_->logRawData(recorder, false);
        // The recorder started before the sensor manager subscribed to its starts, so the first
        // session would otherwise have no copy of the settings.
        if (recorder->isActiveLogging()) {
            recorder->writeSettings(settings);
        }
    }
    return std::make_shared<Clock>();
}

void Application::setupLoggers() {
    // With the error code, exists reports a failed check as false instead of throwing, so an
    // unreadable path is handled like a missing file.
    std::error_code missing;
    if (!std::filesystem::exists(loggingPropertiesPath, missing)) {
        if (!loggingPropertiesPath.empty()) {
            std::cout << "WARNING: Logging properties file '" << loggingPropertiesPath
                      << "' does not exist. Using default logging properties.\n";
        }
        // The defaults only where configure loaded nothing: an empty text would replace the log
        // level and properties file given on the command line or in the settings.
        if (!propertiesLoaded_) {
            std::istringstream defaults;
            LoggingManager::getInstance().loadProperties(defaults);
        }
    } else {
        // An existing file is loaded even when propertiesLoaded_ is set, so it comes after
        // whatever configure loaded.
        LoggingManager::getInstance().loadProperties(loggingPropertiesPath);
    }
    // The parser and the transforms always exist by now. The localization is missing when the
    // settings have no such section, and only one of sensor manager and player was made.
    parser_->setLogger(logger.getSubLogger("SensorParser"));
    transforms_->setLogger(logger.getSubLogger("TransformManager"));
    if (localization_) {
        localization_->setLogger(logger.getSubLogger("Localization"));
    }
    if (sensorManager_) {
        sensorManager_->setLogger(logger.getSubLogger("SensorManager"));
    }
    if (player_) {
        player_->setLogger(logger.getSubLogger("RawDataPlayer"));
    }
}

// Emitted near the end of configure, so a subscriber has to be connected before configure is
// called to receive the settings.
void Application::initialize(const std::shared_ptr<SettingsManager>& settings) { settingsSignal(settings); }

void Application::start() {
    if (!parser_) {
        throw std::logic_error("The sensor application must be configured before it is started");
    }
    // Static transforms go out on the caller's thread before any data flows, and the queues are
    // opened before the source that fills them starts.
    publishStaticTransforms();
    packets_->open();
    if (sensorManager_) {
        // A source that fails to start is logged, not thrown: the localization and the time thread
        // still start, and startedSignal is still emitted.
        if (!sensorManager_->start()) {
            logger.error("Unable to start the sensor manager");
        }
    } else if (player_) {
        if (!player_->replay(true)) {
            logger.error("Unable to start the replay");
        }
    }
    if (localization_) {
        localization_->start();
    }
    // Set before the thread is made, since timePublishLoop runs only while the flag is true and
    // could otherwise end at once.
    started_ = true;
    timeThread_ = std::make_unique<std::thread>([this] { timePublishLoop(); });
    startedSignal();
}

// A second call, or one before start, does nothing and emits nothing. Subscribers of stoppedSignal
// are called after everything has been stopped.
void Application::stop() {
    if (!started_) {
        return;
    }
    shutdown();
    stoppedSignal();
}

void Application::shutdown() {
    started_ = false;
    // Comes between clearing the flag and the join: the time loop waits in clock_->block and looks
    // at started_ again only when that returns.
    clock_->limitBlocks(std::chrono::milliseconds(50));
    logger.debug("Waiting for time publisher thread...");
    if (timeThread_ && timeThread_->joinable()) {
        timeThread_->join();
    }
    logger.debug("Time publisher thread joined");
    logger.debug("Waiting for data module to stop...");
    if (sensorManager_) {
        sensorManager_->stop();
    } else if (player_) {
        player_->stop();
    }
    // The player no longer pushes; what the queues still hold goes nowhere, and a packet being
    // delivered is waited for, so no cloud arrives after stop.
    packets_->close();
    logger.debug("Data module stopped");
    logger.debug("Waiting for localization module to stop...");
    // Stopped after the packet source, so its input has ended by then.
    if (localization_) {
        localization_->stop();
    }
    logger.debug("Localization module stopped successfully");
}

bool Application::isReplaying() const { return replaying_; }

// The player is made by configure, so this throws not only in live mode but also before a replay
// has been configured.
ytl::Connection Application::connectComplete(const std::function<void()>& callback) {
    if (replaying_ && player_) {
        return player_->connectComplete(callback);
    }
    const std::string message = "Error: Connecting to sensor pipeline completion signal but not in replay mode";
    logger.error(message);
    throw std::runtime_error(message);
}

}  // namespace sensor_manager
}  // namespace varnello
