/*
 * Refreshes the settings of the object splitter and of its association step from the settings
 * manager. Both functions copy the current settings, overwrite the fields one by one and return
 * the copy, leaving the caller's structure unchanged. Apart from `enable`, each read passes the
 * field's present value as the default, so a missing key keeps what was there.
 */
#include <pellin/segmentation/ObjectSplitter.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

ObjectSplitterSettings readObjectSplitterSettings(const SettingsManager& settings,
                                                  const ObjectSplitterSettings& current) {
    ObjectSplitterSettings s = current;
    // The default is false rather than s.enable, so a missing key gives a disabled result even
    // when `current` was enabled.
    s.enable = settings.get<bool>("enable", false);
    s.useInertia = settings.get<bool>("useInertia", s.useInertia);
    s.xInertiaRatio = settings.get<float>("xInertiaRatio", s.xInertiaRatio);
    s.yInertiaRatio = settings.get<float>("yInertiaRatio", s.yInertiaRatio);
    s.minStandardDeviation = settings.get<float>("minStandardDeviation", s.minStandardDeviation);
    s.threshStandardDeviation = settings.get<float>("threshStandardDeviation", s.threshStandardDeviation);
    s.maxStandardDeviation = settings.get<float>("maxStandardDeviation", s.maxStandardDeviation);
    const int minPoints = settings.get<int>("minNumPoints", static_cast<int>(s.minNumPoints));
    // Going through a signed 64-bit value extends the sign: 5 stays 5, while -1 becomes 2^64 - 1.
    s.minNumPoints = static_cast<std::uint64_t>(static_cast<std::int64_t>(minPoints));
    s.onlySplitPersonClass = settings.get<bool>("onlySplitPersonClass", s.onlySplitPersonClass);
    s.onlySplitMultLidar = settings.get<bool>("onlySplitMultLidar", s.onlySplitMultLidar);
    return s;
}

SplitterAssociationSettings readSplitterAssociationSettings(const SettingsManager& settings,
                                                            const SplitterAssociationSettings& current) {
    SplitterAssociationSettings a = current;
    a.defaultMeasurementVarianceHeading =
        settings.get<float>("defaultMeasurementVarianceHeading", a.defaultMeasurementVarianceHeading);
    a.defaultMeasurementVariancePosX =
        settings.get<float>("defaultMeasurementVariancePosX", a.defaultMeasurementVariancePosX);
    a.defaultMeasurementVariancePosY =
        settings.get<float>("defaultMeasurementVariancePosY", a.defaultMeasurementVariancePosY);
    a.defaultMeasurementVariancePosZ =
        settings.get<float>("defaultMeasurementVariancePosZ", a.defaultMeasurementVariancePosZ);
    return a;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
