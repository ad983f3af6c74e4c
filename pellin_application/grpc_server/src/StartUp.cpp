/*
 * Takes the server from its command line to its exit, as a chain of steps that each return false
 * to end the run, with result_ holding the outcome. The single-instance lock comes first, then
 * logging and the optional administrator reset, and only then are the pipeline and servers built,
 * configured and started. The thread that called run() then stays in the io_context, where both
 * the termination signal and the end of a replay are handled. Either handler stops the servers and
 * the event loop, after which tearDown() destroys the objects in dependency order.
 */
#include <pellin_application/grpc_server/StartUp.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <core/ConvertIP.h>
#include <http_utils/PellinHttpServer.h>
#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <message_board/MessageBoard.h>
#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/grpc_server/PellinServer.h>
#include <pellin_application/grpc_server/ServerLogging.h>
#include <pellin_application/grpc_server/ServiceLayer.h>
#include <pellin_application/grpc_server/ServiceRunner.h>
#include <pellin_application/http_security/AdminReset.h>
#include <pellin_application/http_security/SecuritySetUp.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <secure_vault/LidarSecureVaultManager.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {

namespace {

// File names are appended to this path as plain text ("location/settings.xml" has no leading
// slash), so it must end with a separator.
std::string rootFolder() { return toUtf8(pellinServerRootPathLog()); }

std::string userCredentialVaultPath() { return rootFolder() + toUtf8(pellin_constants::USER_CREDENTIAL_VAULT_FILE); }

std::wstring sensorVaultPath() { return pellinServerRootPathLog() + pellin_constants::SENSOR_VAULT_FILE; }

std::string locationSettingsPath() { return rootFolder() + "location/settings.xml"; }

}  // namespace

// Must be built on the io_context that run() drives, and destroyed before it.
struct StartUp::TerminationSignals {
    explicit TerminationSignals(boost::asio::io_context& io) : set(io, SIGINT, SIGTERM) {}
    boost::asio::signal_set set;
};

StartUp::StartUp(PellinServerService& service) : service_(service) {}

// Defined here because TerminationSignals is complete only in this file, and destroying the
// pointer to it needs the full type.
StartUp::~StartUp() = default;

// The order is fixed by short-circuiting: a step may rely on those before it, and one that returns
// false must have set result_. io_->run() blocks until a handler calls io_->stop(); the pending
// signal wait is what keeps it from running out of work.
std::uint32_t StartUp::run() {
    if (parse() && guardAndLog() && adminReset()) {
        publishThirdParty();
        if (build() && configure() && serve()) {
            io_->run();
            tearDown();
        }
    }
    return result_;
}

// Service mode means "-e" as the sole argument. The count is then cut from 2 to 1, so the parser
// never sees "-e", the options keep their defaults and configure() takes the restore path. Help
// and version end the run here with START_UP_DONE.
bool StartUp::parse() {
    serviceMode_ = service_.argc == 2 && std::string(service_.argv[1]) == "-e";
    effectiveArgc_ = service_.argc;
    if (serviceMode_) {
        service_.WriteLogEntry("Pellin Server Service has started.", EVENTLOG_INFORMATION_TYPE, EVENT_SERVICE_STARTED,
                               1);
        effectiveArgc_ = 1;
    }
    const ParseOutcome outcome = parseStartUpCommandLine(effectiveArgc_, service_.argv, options_, std::cout);
    result_ = START_UP_DONE;
    return outcome == ParseOutcome::Run;
}

// Tells three cases apart: no lock could be tried (fail), lock taken (set up logging and go on),
// lock held elsewhere (report and fail).
bool StartUp::guardAndLog() {
    guardResult_ = guard_.take(rootFolder());
    if (guardResult_ == grpc_server::GUARD_UNAVAILABLE) {
        // Going on unguarded would let two servers share the ports and the state file.
        const std::string text =
            "Cannot take the single-instance lock " + guard_.lockPath() + ": " + guard_.lastError();
        if (serviceMode_) {
            service_.WriteLogEntry(text, EVENTLOG_ERROR_TYPE, EVENT_SERVICE_STOPPED, 1);
        }
        std::cerr << text << std::endl;
        result_ = START_UP_FAILED;
        return false;
    }
    // Only the holder of the lock sets up the server log, so a second start does not configure
    // logging for files the running server uses.
    if (guardResult_ == grpc_server::GUARD_TAKEN) {
        try {
            setupPellinServerLogger();
        } catch (const std::exception& exception) {
            // Given back at once, so that a new start need not wait for this object to be
            // destroyed.
            guard_.release();
            const std::string text = std::string("ERROR loading logger settings:") + exception.what();
            if (serviceMode_) {
                service_.WriteLogEntry(text, EVENTLOG_INFORMATION_TYPE, EVENT_SERVICE_STOPPED, 1);
                if (service_.isStopping()) {
                    service_.setStoppedEvent();
                }
            } else {
                std::cerr << text << std::endl;
            }
            result_ = START_UP_FAILED;
            return false;
        }
    }
    logger_ = LoggingManager::getInstance().getLogger(SERVER_LOGGER);
    // The level on the command line is applied after the logger settings were loaded, and so
    // overrides their default level. It also turns on console output, through a one-line property
    // stream.
    if (!options_.logLevel.empty()) {
        const LogLevel level = Logger::getLevelFromString(options_.logLevel);
        if (level == LogLevel::notset) {
            std::cerr << "Invalid parameter 'loglevel': " << options_.logLevel << std::endl;
            result_ = START_UP_FAILED;
            return false;
        }
        LoggingManager::getInstance().setDefaultLogLevel(level);
        std::istringstream console("logToConsole=true");
        LoggingManager::getInstance().loadProperties(console);
    }
    if (guardResult_ == grpc_server::GUARD_HELD) {
        // take() left the descriptor open in this case; there is no lock of our own to release.
        guard_.close();
        if (serviceMode_) {
            service_.WriteLogEntry(
                "Pellin Server windows service is already running.\n Pellin Server Service has stopped.",
                EVENTLOG_INFORMATION_TYPE, EVENT_SERVICE_STOPPED, 1);
            if (service_.isStopping()) {
                service_.setStoppedEvent();
            }
        } else {
            std::cerr << "Pellin Server is already running. Quit the process and try this command again.";
        }
        result_ = START_UP_FAILED;
        return false;
    }
    return true;
}

bool StartUp::adminReset() {
    // A fresh machine gets an empty vault (and its folder), so that reset-admin can make the first
    // administrator.
    http_utils::validateVault(logger_, false, userCredentialVaultPath());
    if (options_.adminCommand.empty()) {
        return true;
    }
    if (options_.adminCommand != "reset-admin") {
        std::cerr << "\nInvalid parameter: " << options_.adminCommand << std::endl;
        return true;
    }
    if (options_.adminPasswordGiven) {
        std::cerr << "Warning: a password on the command line can be read by other local users; "
                     "leave adm-pwd out to be asked for it instead."
                  << std::endl;
    }
    std::string reason;
    // The two values go in together or not at all: if just one was given, both are passed as empty
    // strings.
    const std::string name = options_.adminValuesGiven ? options_.adminId : std::string();
    const std::string password = options_.adminValuesGiven ? options_.adminPassword : std::string();
    const int reset = http_utils::resetAdminFromCommandLine(logger_, name, password, userCredentialVaultPath(), reason);
    if (reset == 0) {
        std::cerr << "\nNo admin users reset! Reason: " << reason << "\n";
    } else {
        std::cout << "\nAdmin user was reset!\n";
    }
    result_ = START_UP_ADMIN_RESET;
    // Ends the run before a pipeline or server exists. The caller of ServiceRunner maps
    // START_UP_ADMIN_RESET to a successful exit code.
    return false;
}

void StartUp::publishThirdParty() {
    // Only the presence of the variable counts, not its value: ALLOW_3RD_PARTY=0 allows
    // third-party sensors as well. With the option given there is nothing left to decide.
    if (!options_.allowThirdPartyOption && std::getenv("ALLOW_3RD_PARTY") != nullptr) {
        options_.allowThirdParty = true;
    }
    const bool allow = options_.allowThirdParty;
    // Published before build() creates the pipeline. The lambda holds its own copy of the flag, so
    // later changes to options_ do not reach readers.
    messaging::MessageBoard::instance().dispatch<bool>("LidarManager", "allow_3rd_party", [allow] { return allow; });
}

// Creates the objects without starting them. The settings store is shared with the pipeline, and
// the pipeline is handed to the server, so they have to be made in this order.
bool StartUp::build() {
    io_ = std::make_unique<boost::asio::io_context>();
    std::string error;
    if (!ip_format::ConvertIP::setV6Protocol(error)) {
        logger_.errorStream() << error;
        result_ = START_UP_FAILED;
        return false;
    }
    settings_ = std::make_shared<SettingsManager>();
    pipeline_ = std::make_shared<modules::PipelineManager>(settings_);
    pipeline_->setLogger(logger_.getSubLogger("PipelineManager"));
    server_ = std::make_unique<modules::PellinServer>(pipeline_);
    server_->setLogger(logger_);

    validateAndSetupFileLogger("Security", toUtf8(userActivitYLogFilename()), SysCmdUtil::getProcessUser(),
                               LogLevel::info);
    messaging::CyberSecurityContract::instance().setUserActivityLogger([]() -> Logger& { return userAuthLogger(); });
    vault::lidar::LidarSecureVaultManager::getInstance().openSecureVault(sensorVaultPath());

    if (options_.closeAfterReplay) {
        // Connected before configure() starts the pipeline, so that the end of even a very short
        // replay is not missed.
        pipeline_->connectComplete([this] { onReplayComplete(); });
    }
    return true;
}

// Chooses between the saved server state and a settings file named by the user. A start with
// options that do not qualify for a restore must name such a file, or loadSettingsFile() fails.
bool StartUp::configure() {
    if (startRestoresState(effectiveArgc_, options_.allowThirdParty)) {
        if (!server_->restoreServerState(pipeline_)) {
            result_ = START_UP_FAILED;
            return false;
        }
        return true;
    }
    return loadSettingsFile();
}

bool StartUp::loadSettingsFile() {
    const std::string& path = options_.configurationSettingsPath;
    if (!checkSettingsPath(path, std::cerr)) {
        result_ = START_UP_FAILED;
        return false;
    }
    pipeline_->setCurrentSettingsFilePath(path);
    if (!settings_->addXML(path)) {
        std::cerr << "Unable to load user specified configuration settings" << std::endl;
        result_ = START_UP_FAILED;
        return false;
    }
    if (!checkRecordReplay(options_, std::cerr)) {
        result_ = START_UP_FAILED;
        return false;
    }
    // Has to come before initialize(), which is given the level as it stands in options_.
    correctCompressionLevel(options_, std::cout);
    using Mode = modules::RawDataPipeline::PipelineMode;
    // A replay path alone selects replay; checkRecordReplay() has already ruled out a record path
    // beside it.
    const Mode mode = options_.replayPath.empty() ? Mode::LIVE : Mode::REPLAY;
    if (!pipeline_->initialize(mode, options_.replayPath, options_.recordPath, options_.startTime,
                               options_.replayFactor, options_.startPaused, options_.loopPlayback,
                               options_.compressionLevel, options_.csvFilePath, options_.outputTrackablePoints,
                               options_.recordManually, true)) {
        result_ = START_UP_FAILED;
        return false;
    }
    pipeline_->start(true);
    return true;
}

bool StartUp::serve() {
    // Caught from here on, before the server starts: the state file it writes once up tells
    // others so, and a SIGINT or SIGTERM sent then must find the handler rather than end the
    // process with the signal. One that comes before the event loop runs waits in the set.
    signals_ = std::make_unique<TerminationSignals>(*io_);
    // A restored pipeline was loaded from its own settings file; the location settings would replace
    // them in the store, and the next zone save would write them into that file.
    if (options_.configurationSettingsPath.empty() && !server_->restoredPipeline()) {
        settings_->loadXML(locationSettingsPath());
    }
    // Created before the gRPC server starts, so that the stored secured mode reaches the security
    // contract before the first call.
    httpServer_ = http_utils::createInstance(settings_, server_->grpcServer(), userCredentialVaultPath());
    if (!server_->start()) {
        result_ = START_UP_FAILED;
        return false;
    }
    // Done only after a successful start, so a failed one does not announce a running server. From
    // here on tearDown() removes the state file unless a SIGTERM clears the flag.
    server_->updateServerState("");
    removeStateFile_ = true;
    signals_->set.async_wait(
        [this](const boost::system::error_code& waitError, int signal) { onTermination(waitError, signal); });
    if (!httpServer_->start()) {
        // The gRPC service and the publishers go on; only logins are impossible.
        logger_.errorStream() << "The HTTP security API could not start; nobody can log in";
    }
    return true;
}

// Runs on the thread inside io_->run(). If the wait ends with an error there is no signal to
// report, but the shut-down below takes place all the same.
void StartUp::onTermination(const boost::system::error_code& error, int signal) {
    if (!error) {
        writeConsoleLine(std::cout, "Termination signal received , System signal number " + std::to_string(signal));
        if (signal == SIGTERM) {
            // SIGTERM keeps the state file on disk, whereas SIGINT leaves the flag set and the
            // file is removed.
            removeStateFile_ = false;
            // systemd's stop request (also at shut-down) arrives as SIGTERM.
            if (serviceMode_ && !service_.isStopping()) {
                service_.markStopping();
            }
        }
    }
    if (httpServer_) {
        httpServer_->stop();
    }
    server_->stop();
    pipeline_.reset();
    io_->stop();
    guard_.release();
    if (serviceMode_) {
        // The stopped event is set only for a stop that was marked as such: a SIGTERM marks it
        // above, a SIGINT in service mode does not.
        if (service_.isStopping()) {
            service_.setStoppedEvent();
        }
        service_.WriteLogEntry("Pellin Server Service has stopped.", EVENTLOG_INFORMATION_TYPE, EVENT_SERVICE_STOPPED,
                               1);
    }
}

void StartUp::onReplayComplete() {
    // Runs on the replay thread: the stop goes to the start-up thread, so that it neither stops the
    // pipeline from inside its own completion signal nor races the termination handler.
    boost::asio::post(*io_, [this] {
        if (server_) {
            server_->stop();
        }
        pipeline_.reset();
        io_->stop();
    });
}

// Called once the event loop has returned, after a signal or a finished replay, so no handler can
// still use the objects destroyed here.
void StartUp::tearDown() {
    if (removeStateFile_) {
        writeConsoleLine(std::cout, "State file removed, Pellin exits normally.");
        server_->removeServerStateFile();
    }
    service_.SetServiceStatus(SERVICE_STOPPED, 0, 0);
    writeConsoleLine(std::cout, "Exiting application");
    // The HTTP server was created from the settings and the gRPC server, so it goes before both.
    // The signal set goes before the io_context it is registered with, which is why io_ comes
    // last.
    httpServer_.reset();
    signals_.reset();
    server_.reset();
    pipeline_.reset();
    settings_.reset();
    io_.reset();
    result_ = START_UP_DONE;
}

}  // namespace pellin
}  // namespace varnello
