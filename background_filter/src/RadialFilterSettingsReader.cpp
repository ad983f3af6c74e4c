#include <background_filter/SettingsReaders.h>

#include "SettingsChecks.h"

namespace varnello {

RadialFilterSettings readRadialFilterSettings(const SettingsManager& store, const RadialFilterSettings& current,
                                              const Logger& logger) {
    RadialFilterSettings s = current;
    detail::readChecked(store, logger, "BackgroundFilter.numAngularBins", s.numAngularBins, RadialBackgroundModel::fits,
                        "1 to " + std::to_string(RadialBackgroundModel::MAX_ELEMENTS / RadialBackgroundModel::RINGS));
    // Any margin is meaningful (0: a point at the learned range is foreground); the store's typed read
    // parses no NaN or infinity, so the read value is always finite.
    detail::read(store, "BackgroundFilter.distanceBinLength", s.distanceBinLength);
    // 0 or negative: never reset.
    s.resetInterval = store.get<std::int32_t>("BackgroundFilter.resetInterval", 0);
    return s;
}

}  // namespace varnello
