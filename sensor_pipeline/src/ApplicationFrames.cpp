// The frames, the localization, the time publisher and the interface wiring of the sensor
// application.

#include <sensor_pipeline/Application.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <type_traits>

#include <clock/Clock.h>
#include <localization/AutomotiveLocalization.h>
#include <localization/INSLocalization.h>
#include <localization/INSPipeline.h>
#include <localization/StaticLocalization.h>
#include <sensor_pipeline/ApplicationSettings.h>
#include <sensor_pipeline/SensorInterface.h>
#include <sensor_pipeline/SensorParser.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace sensor_manager {

namespace {

// The fixed frame names: mounting poses are looked up towards Body, and the localization's poses
// are stored from Body to Global.
const std::wstring BODY = L"Body";
const std::wstring GLOBAL = L"Global";

namespace estimation = localization::redesign::estimation;
namespace ins = localization::redesign::ins;
using SensorType = modules::SensorParser::SensorType;

static_assert(std::is_same_v<SensorInterface::Cloud, modules::SensorParser::LidarCloud>,
              "the interface takes the parser's LiDAR clouds as they are");

// Logs before throwing, so the message reaches the log even if a caller swallows the exception.
[[noreturn]] void fail(const Logger& logger, const std::string& message) {
    logger.error(message);
    throw std::runtime_error(message);
}

}  // namespace

void Application::setupTransformManager(const std::shared_ptr<SettingsManager>& settings) {
    transforms_ = std::make_shared<TransformManager>();
    transforms_->loadTransforms(*settings);
    // The name arrives in lower case, so the literals below must be lower case too; "Interpolated"
    // in the settings matches "interpolated".
    const std::string method = readInterpolationMethod(*settings);
    if (method == "mostrecent") {
        interpolation_ = TransformManager::MostRecent;
    } else if (method == "interpolated") {
        interpolation_ = TransformManager::Interpolated;
    } else if (method == "extrapolated") {
        interpolation_ = TransformManager::Extrapolated;
    } else {
        fail(logger, "'" + method +
                         "' is not a valid interpolation method. Use 'MostRecent', 'Interpolated', or "
                         "'Extrapolated'");
    }
}

// Needs the parser, the clock and the transforms. Without a localization section localization_
// stays null, which is why other methods test it before use.
void Application::setupLocalization(const std::shared_ptr<SettingsManager>& settings) {
    const std::optional<std::string> type = readLocalizationType(*settings);
    if (!type) {
        logger.warn("No localization will be performed");
        return;
    }
    // The path objects move the settings cursor for as long as they live: this one to the section,
    // kind one level deeper until its branch ends. The constructors and readINSName read relative
    // to that position.
    const utils::SettingsPathManager section(*settings, "Localization");
    if (*type == "static") {
        const utils::SettingsPathManager kind(*settings, "Static");
        localization_ = std::make_unique<estimation::StaticLocalization>(*settings, clock_, transforms_);
    } else if (*type == "ins") {
        const utils::SettingsPathManager kind(*settings, "INS");
        localization_ = std::make_unique<estimation::INSLocalization>();
        // Connects only the INS named in the settings, whereas the automotive type connects every
        // INS and CAN source the parser lists.
        wireINS(readINSName(*settings));
    } else if (*type == "automotive") {
        const utils::SettingsPathManager kind(*settings, "Automotive");
        localization_ = std::make_unique<estimation::AutomotiveLocalization>(*settings, clock_);
        for (const std::string& name : parser_->getSensorNames(SensorType::INS)) {
            wireINS(name);
        }
        // A raw pointer, as in wireINS: the localization has to outlive these connections, which
        // the destructor cuts before the members go.
        estimation::Localization* target = localization_.get();
        for (const std::string& name : parser_->getSensorNames(SensorType::CAN)) {
            ownedConnections_ += parser_->connectCAN(
                name, [target](const modules::SensorParser::CANData& data) { target->slotCAN(data); });
        }
    } else {
        fail(logger, "Localization type '" + *type + "' is not valid");
    }
    // The callback shares ownership of the transforms instead of capturing this. Poses stored here
    // are what connectPoseSlot later looks up for each cloud.
    const std::shared_ptr<TransformManager> transforms = transforms_;
    ownedConnections_ +=
        localization_->connectPose([transforms](const Pose& pose) { transforms->setTransform(BODY, GLOBAL, pose, 0); });
}

// The INS's records run through a pipeline of their own, which the parser's callback keeps alive.
void Application::wireINS(const std::string& name) {
    // The sensor's name doubles as its frame name. Without a transform from that frame to Body the
    // pipeline cannot be built, and configure ends with an exception.
    Pose mounting;
    if (transforms_->getTransform(fromUtf8(name), BODY, mounting) != TransformManager::Success) {
        fail(logger, "Localization requires transformation between frames '" + name + "' and 'Body'");
    }
    auto pipeline = std::make_shared<ins::INSPipeline>(mounting);
    ownedConnections_ +=
        parser_->connectINS(name, [pipeline](const modules::SensorParser::INSData& data) { pipeline->slot(data); });
    // Completes the path of a record: from the parser into the pipeline, from there into slotINS,
    // and the resulting pose through connectPose into the transforms.
    estimation::Localization* target = localization_.get();
    ownedConnections_ +=
        pipeline->connect([target](const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position) {
            target->slotINS(transformer, position);
        });
}

// Called once per start, before the packet source runs; a subscriber connected later misses these
// transforms.
void Application::publishStaticTransforms() {
    for (const std::wstring& frame : transforms_->getFrames()) {
        if (frame == BODY) {
            continue;
        }
        Pose pose;
        // A frame with no transform to Body is left out without a message.
        if (transforms_->getTransform(frame, BODY, pose) != TransformManager::Success) {
            continue;
        }
        const std::string name = toUtf8(frame, InvalidCharacters::Replace);
        logger.infoStream() << "Publishing static transform from frame 'Body' to frame '" << name << "'";
        staticTransformSignal(pose, "Body", name);
    }
}

// At most one value per 50 ms of clock time, none while the clock stands still. A slot's failure
// is logged; the thread goes on.
void Application::timePublishLoop() {
    // Starting at 0 keeps a clock that still reads 0 from publishing, as in a replay that starts
    // paused. Readings of 0, 0, 50 and 50 publish 50 once.
    std::uint64_t last = 0;
    while (started_) {
        // Time since the clock's reference time, without timeOffset_, so it is not directly
        // comparable with the stamps of re-stamped clouds.
        const auto now = static_cast<std::uint64_t>(clock_->durationSinceReferenceTime().count());
        if (now != last) {
            // An exception that left the thread's function would terminate the program.
            try {
                timeSignal(now);
            } catch (const std::exception& error) {
                logger.errorStream() << "Time subscriber failed: " << error.what();
            }
        }
        clock_->block(std::chrono::milliseconds(50));
        // Updated after a failed emission as well, so a failed value is not sent again.
        last = now;
    }
}

// Connects only the slots the interface provides. Pose and state slots also need a localization;
// without one they are passed over silently.
void Application::connect(SensorInterface& interface) {
    if (!parser_) {
        throw std::logic_error("The sensor application must be configured before it is connected");
    }
    if (interface.timeSlot()) {
        ownedConnections_ += timeSignal.connect(interface.timeSlot());
    }
    if (interface.staticTransformSlot()) {
        ownedConnections_ += staticTransformSignal.connect(interface.staticTransformSlot());
    }
    for (const std::string& lidar : parser_->getSensorNames(SensorType::Lidar)) {
        const SensorInterface::LidarSlot& lidarSlot = interface.lookupLidarSlot(lidar);
        if (lidarSlot) {
            ownedConnections_ += parser_->connectLidar(lidar, lidarSlot);
        }
        // Independent of the cloud slot: a LiDAR may have either, both or neither.
        const SensorInterface::PoseSlot& poseSlot = interface.lookupPoseSlot(lidar);
        if (poseSlot && localization_) {
            connectPoseSlot(lidar, poseSlot);
        }
    }
    if (interface.localizationSlot() && localization_) {
        ownedConnections_ += localization_->connectPose(interface.localizationSlot());
    }
    if (interface.stateSlot() && localization_) {
        ownedConnections_ += localization_->connectState(interface.stateSlot());
    }
}

// The lookup time is the cloud's time since the clock's reference time: a re-stamped cloud carries
// that plus the parser's time offset; a cloud that was not re-stamped has only its own stamp.
void Application::connectPoseSlot(const std::string& lidar, const std::function<void(Pose)>& slot) {
    // Everything the callback needs is copied into it, so it does not touch the application while
    // it runs on the thread that feeds the sensor.
    const bool restamped = parser_->synchronizesTimestamps();
    const std::int64_t offset = timeOffset_;
    const std::shared_ptr<TransformManager> transforms = transforms_;
    const TransformManager::InterpolationMethod method = interpolation_;
    const Logger log = logger;
    ownedConnections_ += parser_->connectLidar(lidar, [=](const modules::SensorParser::LidarCloud& cloud) {
        const auto stamp = static_cast<std::int64_t>(static_cast<const ytl::TimeStamp&>(cloud.getMeta()).value);
        // Undoes the parser's offset: 1700000002000000000 minus 1700000000000000000 gives
        // 2000000000. Both values are signed, so a cloud from before the reference time gives a
        // negative time instead of wrapping round.
        const std::int64_t time = restamped ? stamp - offset : stamp;
        Pose pose;
        bool found = false;
        // A throwing lookup counts as no pose found, so it does not leave through the parser's
        // slot and two warnings are logged for that cloud.
        try {
            found = transforms->getTransform(BODY, GLOBAL, time, method, pose) == TransformManager::Success;
        } catch (const std::exception& error) {
            log.warnStream() << "Pose lookup for LiDAR '" << lidar << "' failed: " << error.what();
        }
        // Such a cloud produces no pose, so the slot may be called less often than clouds arrive.
        if (!found) {
            log.warnStream() << "No appropriate pose found for LiDAR '" << lidar << "' at time " << time;
            return;
        }
        // Outside the try block, so an exception from the subscriber itself does leave through the
        // parser's slot.
        slot(pose);
    });
}

}  // namespace sensor_manager
}  // namespace varnello
