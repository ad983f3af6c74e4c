#pragma once
// The localization assembled from settings: the chosen algorithm (INS,
// automotive or static), one INS pipeline per INS it uses, the poses written
// into the frame graph as "vehicle" to "world" and the vehicle states stored
// in the shared linear approximator.
//
// Threading: construction, `start`, `stop`, `slotCAN` and the INS slots run on
// their callers' threads; poses and states arrive on the localization's
// threads and go straight into the transform manager and the approximator,
// which lock themselves. `stop` must not run while data is still fed.
// Failure modes: bad settings or a missing mounting transform throw from the
// constructor; an unknown INS name throws from `getINSSlot`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <clock/Clock.h>
#include <core/LaunchPipeline.h>
#include <core/TransformManager.h>
#include <localization/CANData.h>
#include <localization/INSData.h>
#include <localization/LinearApproximator.h>
#include <localization/Localization.h>
#include <localization/VehicleState.h>
#include <ytl/ScopedConnection.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::localization::redesign {
namespace ins {
class INSPipeline;
}

namespace estimation {

class LocalizationPipeline : public modules::LaunchPipeline {
public:
    using Approximator = modules::LinearApproximator<std::uint64_t, VehicleState>;

    LocalizationPipeline(SettingsManager& settings, std::shared_ptr<Clock> clock,
                         std::shared_ptr<TransformManager> transformManager,
                         std::shared_ptr<Approximator> approximator);
    ~LocalizationPipeline() override;

    void start() override;
    void stop() override;

    ytl::Connection connectPose(const std::function<void(Pose)>& slot);
    ytl::Connection connectVehicleState(const std::function<void(VehicleState)>& slot);
    void slotCAN(const CANData& data);
    /// The input of the named INS pipeline; the function keeps that pipeline alive.
    std::function<void(const INSData&)> getINSSlot(const std::string& name);
    std::size_t insPipelineCount() const noexcept { return insPipelines_.size(); }

private:
    void addINSPipeline(const std::string& name);
    void setupINSLocalization(SettingsManager& settings);
    void setupAutomotiveLocalization(SettingsManager& settings);
    void setupStaticLocalization(SettingsManager& settings);

    std::map<std::string, std::shared_ptr<ins::INSPipeline>> insPipelines_;
    std::unique_ptr<Localization> localization_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<TransformManager> transformManager_;
    std::shared_ptr<Approximator> approximator_;
    // After what their slots use. The INS pipelines may outlive this pipeline in the hands of
    // whoever took their slot: `stop` cuts them off before the localization goes.
    ytl::ScopedConnections localizationConnections_;
    ytl::ScopedConnections insConnections_;
};

}  // namespace estimation
}  // namespace varnello::localization::redesign
