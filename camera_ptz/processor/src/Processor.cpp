// The processor's life: construction (each step guarded on its own), the commands' subscription,
// destruction, the owner's queries and the camera-models file.

#include <camera_ptz/processor/Processor.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include <camera_ptz/processor/ProcessorSettings.h>
#include <camera_ptz/processor/CameraTaskQueue.h>
#include <camera_ptz/processor/DriverFactory.h>

namespace ptz_camera {

namespace {

// Runs one construction step; what it throws is logged and construction goes on.
template <class Step>
void guardedStep(const Logger& logger, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        logger.warnStream() << "Cannot properly construct ptz_camera::processor reason: " << error.what();
    } catch (...) {
        logger.warnStream() << "Cannot properly construct ptz_camera::processor due to unknown exception";
    }
}

using CommandHandler = void (Processor::*)(const Processor::Parameters&);

struct Command {
    const char* name;
    CommandHandler handler;
};

}  // namespace

Processor::Processor(varnello::TransformManager& transforms, varnello::SettingsManager& settings,
                     const std::string& cameraModelsPath, std::function<void()> configUpdate, ControlFactory control,
                     Options options)
    : LoggedComponent("PTZ Camera Processor"), transforms_(transforms), settings_(settings),
      options_(std::move(options)), cameraModelsPath_(cameraModelsPath), configUpdate_(std::move(configUpdate)),
      stateSignal_(std::make_shared<StateSignal>()) {
    guardedStep(getLogger(), [&] {
        tasks_ = std::make_shared<CameraTaskQueue>([this](CameraTask& task) { taskProcess(&task); },
                                                   [this](std::unique_ptr<CameraTask> task) { pulse(std::move(task)); },
                                                   options_.clock);
    });
    // The reader never throws: a camera read that fails leaves no cameras, a bad timing none.
    const ProcessorSettings stored = readProcessorSettings(settings_, transforms_, getLogger());
    guardedStep(getLogger(), [&] { initialize(stored.cameras); });
    guardedStep(getLogger(), [&] { makeControl(control, stored.timing); });
    readCameraModels();
    // Last: a command may arrive on the board's thread as soon as it is subscribed, and then finds
    // everything built (GetCameraModels reads the models text without a lock).
    guardedStep(getLogger(), [&] { subscribeToCommands(); });
}

Processor::~Processor() {
    {
        const std::lock_guard<std::mutex> lock(closingMutex_);
        closing_ = true;
    }
    closingChanged_.notify_all();
    // A command in flight ends its activation wait (closing) and is waited for; later ones are refused.
    unsubscribe();
    std::vector<std::future<void>> runs;
    {
        const std::lock_guard<std::mutex> lock(closingMutex_);
        runs.swap(oneCameraRuns_);
    }
    for (std::future<void>& run : runs) {
        run.wait();  // bounded by the run's own waiting, which the closing shortens
    }
    {
        // The drivers' reports stop reaching the owner's listeners before the logic and the worker go.
        const Lock lock(mutex_);
        stateConnections_.disconnectAll();
    }
    // The logic's destructor calls back stopFollowingAll, which then finds no logic; it is destroyed
    // outside the lock, so its timing thread, which takes the lock by a bounded try, can end.
    std::unique_ptr<ProcessorControlLogicInterface> logic;
    {
        const Lock lock(mutex_);
        logic = std::move(logic_);
    }
    logic.reset();
    if (tasks_) {
        tasks_->stop();
    }
    {
        const Lock lock(mutex_);
        cameras_.clear();
    }
    tasks_.reset();
    activationHandles_.clear();  // waits for every activation still running
}

void Processor::subscribeToCommands() {
    static const Command COMMANDS[] = {
        {"AddCamera", &Processor::commandAddCamera},
        {"EditCamera", &Processor::commandEditCamera},
        {"RemoveCamera", &Processor::commandRemoveCamera},
        {"GetCameras", &Processor::commandGetCameras},
        {"AddCameraCalibration", &Processor::commandAddCameraCalibration},
        {"AbsoluteMoveCamera", &Processor::commandAbsoluteMoveCamera},
        {"RelativeMoveCamera", &Processor::commandRelativeMoveCamera},
        {"GeoMoveCamera", &Processor::commandGeoMoveCamera},
        {"GetAbsoluteCameraPos", &Processor::commandGetAbsoluteCameraPos},
        {"SetCameraFollowObject", &Processor::commandSetCameraFollowObject},
        {"StopFollowingAll", &Processor::commandStopFollowingAll},
        {"GetCameraFollowObject", &Processor::commandGetCameraFollowObject},
        {"PointCamera", &Processor::commandPointCamera},
        {"GetPTZControlEnabled", &Processor::commandGetPTZControlEnabled},
        {"SetPTZControlEnabled", &Processor::commandSetPTZControlEnabled},
        {"GetCameraModels", &Processor::commandGetCameraModels},
        {"SetHomePos", &Processor::commandSetHomePos},
        {"GotoHomePos", &Processor::commandGotoHomePos},
    };
    for (const Command& command : COMMANDS) {
        const CommandHandler handler = command.handler;
        if (!subscribeCommand(command.name,
                              [this, handler](const Parameters& parameters) { (this->*handler)(parameters); })) {
            getLogger().warnStream() << "Cannot subscribe the command " << command.name;
        }
    }
}

void Processor::unsubscribe() { unsubscribeCommands(); }

void Processor::initialize(const CameraSettings& stored) {
    getLogger().debugStream() << "Processor::initialize:start:" << camerasSize();
    const Lock lock(mutex_);
    cameras_.clear();
    getLogger().debugStream() << "Processor::initialize:start:2:" << cameras_.size() << ":" << stored.cameras.size();
    for (const CameraConfig& config : stored.cameras) {
        insertLoaded(config);
    }
    if (cameras_.empty()) {
        getLogger().warnStream() << "no valid camera specified in settings.xml";
    }
    getLogger().debugStream() << "Processor::initialize:finish:" << cameras_.size();
}

void Processor::insertLoaded(const CameraConfig& config) {
    const std::shared_ptr<ControlInterface> driver = createCameraControl(config);
    if (!driver) {
        return;
    }
    if (!cameras_.emplace(config.ip, driver).second) {
        getLogger().warnStream() << "camera:" << loggedText(config.name)
                                 << " has a duplicate ip:" << loggedText(config.ip);
    }
}

void Processor::makeControl(const ControlFactory& control, const varnello::pellin::CameraTiming& timing) {
    if (!control) {
        getLogger().warnStream() << "Cannot properly construct ptz_camera::processor reason: no control logic";
        return;
    }
    std::unique_ptr<ProcessorControlLogicInterface> logic = control(*this, timing);
    const Lock lock(mutex_);
    logic_ = std::move(logic);
}

void Processor::readCameraModels() {
    try {
        CameraModelsFile models = readCameraModelsFile(cameraModelsPath_);
        cameraModelsJson_ = std::move(models.text);
        ControlInterface::parseCameraModelData(models.tree);
    } catch (const std::exception& error) {
        getLogger().warnStream() << "Cannot parse camera model data from " << cameraModelsPath_
                                 << " reason: " << error.what();
    } catch (...) {
        getLogger().warnStream() << "Cannot parse camera model data from " << cameraModelsPath_
                                 << " reason: unknown exception";
    }
}

std::shared_ptr<ControlInterface> Processor::createCameraControl(const CameraConfig& config) const {
    return ptz_camera::createCameraControl(config);
}

bool Processor::closing() const {
    const std::lock_guard<std::mutex> lock(closingMutex_);
    return closing_;
}

// ---- the owner's queries ------------------------------------------------------------------------

std::size_t Processor::camerasSize() const {
    const Lock lock(mutex_);
    return cameras_.size();
}

bool Processor::camerasEmpty() const {
    const Lock lock(mutex_);
    return cameras_.empty();
}

bool Processor::enabled() const {
    const Lock lock(mutex_);
    return enabled_;
}

void Processor::setEnabled(bool enabled) {
    const Lock lock(mutex_);
    enabled_ = enabled;
}

varnello::ytl::Connection Processor::connectCameraConfigUpdate(const std::function<void()>& slot) {
    return configSignal_.connect(slot);
}

varnello::ytl::Connection Processor::connectCameraStateUpdate(const std::function<void(StateReport)>& slot) {
    return stateSignal_->connect(slot);
}

varnello::ytl::Connection Processor::connectTrackackableCamera(
    const std::function<void(const varnello::pellin::CameraTrackableValuesMap&)>& slot) {
    const Lock lock(mutex_);
    return logic_ ? logic_->connectTrackackableCamera(slot) : varnello::ytl::Connection();
}

void Processor::emitCameraConfigUpdate() {
    // A command that ends while the processor closes tells no one: the owner destroying it may hold
    // the lock its listeners take.
    if (!closing()) {
        configSignal_();
    }
}

void Processor::saveCameraConfiguration() {
    if (configUpdate_) {
        configUpdate_();
    }
}

bool Processor::activationPending() const {
    const Lock lock(mutex_);
    return activationPending_;
}

void Processor::clearActivationPending() {
    const Lock lock(mutex_);
    activationPending_ = false;
}

std::shared_ptr<ControlInterface> Processor::getCamera(const std::string& ip) {
    const Lock lock(mutex_);
    const auto found = cameras_.find(ip);
    if (found == cameras_.end()) {
        getLogger().errorStream() << "Cannot find IP: " << loggedText(ip);
        return nullptr;
    }
    return found->second;
}

bool Processor::addCameraState(const std::string& ip, const CameraStateFill& fill) {
    const Lock lock(mutex_);
    if (ip.empty()) {
        for (const auto& camera : cameras_) {
            fill(*camera.second);
        }
        return true;
    }
    const auto found = cameras_.find(ip);
    if (found == cameras_.end()) {
        getLogger().errorStream() << "Cannot find IP: " << loggedText(ip);
        return false;
    }
    fill(*found->second);
    return true;
}

}  // namespace ptz_camera
