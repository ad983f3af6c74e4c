/*
 * Builds the localization algorithm chosen in the settings and wires it between the INS inputs and
 * the consumers of its results. Records enter through the function returned by getINSSlot, pass
 * through the INSPipeline of that name and reach the algorithm's slotINS. Poses coming out go to
 * the transform manager and vehicle states to the approximator. The constructor does all the
 * wiring, start() starts the algorithm, and stop() takes everything apart in an order that keeps
 * callbacks from using released objects.
 */
#include <localization/LocalizationPipeline.h>

#include <stdexcept>

#include <localization/AutomotiveLocalization.h>
#include <localization/INSLocalization.h>
#include <localization/INSPipeline.h>
#include <localization/StaticLocalization.h>
#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

namespace varnello::localization::redesign::estimation {

LocalizationPipeline::LocalizationPipeline(SettingsManager& settings, std::shared_ptr<Clock> clock,
                                           std::shared_ptr<TransformManager> transformManager,
                                           std::shared_ptr<Approximator> approximator)
    : clock_(std::move(clock)), transformManager_(std::move(transformManager)), approximator_(std::move(approximator)) {
    // The checks look at the members because the parameters have already been moved from.
    if (!clock_) {
        throw std::runtime_error("Localization pipeline requires a clock");
    }
    if (!transformManager_) {
        throw std::runtime_error("Localization pipeline requires a transform manager");
    }
    if (!approximator_) {
        throw std::runtime_error("Localization pipeline requires a linear approximator");
    }
    std::string const configured = settings.get<std::string>("type", "ins");
    // The type is matched without regard to ASCII case, so "Static" selects the static algorithm;
    // the error below quotes the text as configured.
    const std::string type = asciiLowerCase(configured);
    if (type == "ins") {
        logger.infoStream() << "Using INS algorithm for localization";
        setupINSLocalization(settings);
    } else if (type == "automotive") {
        logger.infoStream() << "Using automotive algorithm for localization";
        setupAutomotiveLocalization(settings);
    } else if (type == "static") {
        logger.infoStream() << "Using static algorithm for localization";
        setupStaticLocalization(settings);
    } else {
        throw std::runtime_error("Invalid localization algorithm: '" + configured + "'");
    }
    // Connected after the setup call, since localization_ does not exist before it.
    localizationConnections_ += localization_->connectPose([this](Pose pose) {
        transformManager_->setTransform(fromUtf8("vehicle"), fromUtf8("world"), pose, pose.stamp());
    });
    localizationConnections_ += localization_->connectState([this](VehicleState state) {
        const auto stamp = state.timestamp;  // read before the state is moved into the call
        approximator_->slot(stamp, std::move(state));
    });
}

// Also covers an owner that never called stop(); a second call finds the members already released.
LocalizationPipeline::~LocalizationPipeline() { stop(); }

void LocalizationPipeline::setupINSLocalization(SettingsManager& settings) {
    utils::SettingsPathManager section(settings, "INS", -1);
    localization_ = std::make_unique<INSLocalization>();
    // This algorithm cannot be set up without an INS, whereas the automotive setup below accepts
    // an empty list.
    if (!settings.exists("INSName")) {
        throw std::runtime_error("INS localization algorithm requires specification of 'INSName'");
    }
    addINSPipeline(settings.get<std::string>("INSName"));
}

void LocalizationPipeline::setupAutomotiveLocalization(SettingsManager& settings) {
    utils::SettingsPathManager section(settings, "Automotive", -1);
    localization_ = std::make_unique<AutomotiveLocalization>(settings, clock_);
    const int count = settings.getChildCount("INSName");
    for (int i = 0; i < count; ++i) {
        std::string name;
        {
            // The inner block ends the entry's lifetime before addINSPipeline runs and before the
            // next index is opened. The empty key reads the value of the entry itself.
            utils::SettingsPathManager entry(settings, "INSName", i);
            name = settings.get<std::string>("", "");
        }
        addINSPipeline(name);
    }
}

void LocalizationPipeline::setupStaticLocalization(SettingsManager& settings) {
    utils::SettingsPathManager section(settings, "Static", -1);
    localization_ = std::make_unique<StaticLocalization>(settings, clock_, transformManager_);
}

void LocalizationPipeline::addINSPipeline(const std::string& name) {
    Pose mounting;
    // The mounting pose is looked up once, here, and handed to the pipeline. The transform must
    // therefore be known to the transform manager at construction; a later change there is not
    // picked up by this code.
    if (transformManager_->getTransform(fromUtf8(name), fromUtf8("vehicle"), mounting) != TransformManager::Success) {
        throw std::runtime_error("INS localization algorithm requires transformation between frames '" + name +
                                 "' and 'vehicle'");
    }
    // A name listed twice keeps its one pipeline and its one connection: records arrive once.
    const auto inserted = insPipelines_.emplace(name, nullptr);
    // Emplacing a null pointer first tests for the name and reserves its place, so no pipeline is
    // built for a duplicate.
    if (!inserted.second) {
        return;
    }
    inserted.first->second = std::make_shared<ins::INSPipeline>(mounting);
    // The callback dereferences localization_ on every record, so these connections must be gone
    // before that pointer is reset.
    insConnections_ += inserted.first->second->connect(
        [this](const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position) {
            localization_->slotINS(transformer, position);
        });
}

void LocalizationPipeline::start() {
    LaunchPipeline::start();
    localization_->start();
    logger.debugStream() << "LocalizationPipeline: started";
}

void LocalizationPipeline::stop() {
    LaunchPipeline::stop();
    // Cuts the INS inputs off first, because their callbacks use localization_, which is destroyed
    // next.
    insConnections_.disconnectAll();
    // Null when stop() has already run, as when the destructor follows an explicit call.
    if (localization_) {
        localization_->stop();
        localization_.reset();
    }
    insPipelines_.clear();
    // Released after the algorithm, whose pose and state callbacks use the transform manager and
    // the approximator.
    clock_.reset();
    transformManager_.reset();
    approximator_.reset();
    logger.debugStream() << "LocalizationPipeline: stopped";
}

ytl::Connection LocalizationPipeline::connectPose(const std::function<void(Pose)>& slot) {
    // Needs a live localization_, so connect before stop(); the same holds for connectVehicleState
    // and slotCAN.
    return localization_->connectPose(slot);
}

ytl::Connection LocalizationPipeline::connectVehicleState(const std::function<void(VehicleState)>& slot) {
    return localization_->connectState(slot);
}

void LocalizationPipeline::slotCAN(const CANData& data) { localization_->slotCAN(data); }

std::function<void(const INSData&)> LocalizationPipeline::getINSSlot(const std::string& name) {
    const auto found = insPipelines_.find(name);
    if (found == insPipelines_.end()) {
        throw std::runtime_error("Localization pipeline does not have an INS named '" + name + "'");
    }
    // The returned function shares ownership, so it may outlive the map entry that stop() clears.
    std::shared_ptr<ins::INSPipeline> pipeline = found->second;
    return [pipeline](const INSData& data) { pipeline->slot(data); };
}

}  // namespace varnello::localization::redesign::estimation
