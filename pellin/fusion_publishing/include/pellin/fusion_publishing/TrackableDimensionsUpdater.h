#pragma once

#include <core/Dimensions.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin_types/Classification.h>
#include <pellin_types/TrackableID.h>
#include <ytl/CompoundMap.h>
#include <ytl/Frames.h>
#include <ytl/Producer.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The updater's settings ("TrackableDimensionsUpdater"); fractions per update, sizes in metres.
struct DimensionsUpdaterSettings {
    float sensitivity = 0.2f;
    float shrinkingVehicleSensitivity = 0.0f;
    float maxPersonSize = 0.75f;
};

/// Reads the three keys at the current path, each with its value in `current` as default.
DimensionsUpdaterSettings readDimensionsUpdaterSettings(SettingsManager& settings,
                                                        const DimensionsUpdaterSettings& current);

using BoxDimensions = core::Dimensions<float, frames::Trackable>;

/// One update of a trackable's box towards the measured one, by the rules of its class: vehicles
/// grow by `sensitivity` and shrink by `shrinkingVehicleSensitivity` per component; persons move by
/// `sensitivity` but keep length and width at most `maxPersonSize` (the anchor then moves by the
/// fraction of its difference that reaches the cap, clamped to [0, 1]: a box already above the cap
/// is cut to it with its anchor kept); every other class moves all six values by `sensitivity`.
BoxDimensions updatedDimensions(const BoxDimensions& current, const BoxDimensions& measured,
                                const Classification& classification, const DimensionsUpdaterSettings& settings);

/// The states with classification the updater takes and emits.
using ClassifiedStates = ytl::CompoundMap<TrackableID, varnello::modules::MeasuredState, Classification>;

/// Smooths the box of every trackable towards the box measured in the current frame (a trackable
/// without a box takes the measured one as it is), then emits all the trackables given.
///
/// Threading: called inside the tracker pipeline's update, on its thread; emits before it returns.
/// Failure: none of its own.
class TrackableDimensionsUpdater : public ytl::Producer<ClassifiedStates> {
public:
    TrackableDimensionsUpdater() = default;
    ~TrackableDimensionsUpdater() override;

    void loadSettings(SettingsManager& settings);
    const DimensionsUpdaterSettings& settings() const { return settings_; }
    void setSettings(const DimensionsUpdaterSettings& settings) { settings_ = settings; }

    template <class F>
    void slot(const varnello::modules::TrackableMap<F>& measurements, ClassifiedStates trackables);

private:
    DimensionsUpdaterSettings settings_;
};

#define VARNELLO_DIMENSIONS_SLOT(F)                                                                                    \
    extern template void TrackableDimensionsUpdater::slot<F>(const varnello::modules::TrackableMap<F>&,                \
                                                             ClassifiedStates);
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_DIMENSIONS_SLOT)
#undef VARNELLO_DIMENSIONS_SLOT

}  // namespace varnello::pellin::modules
