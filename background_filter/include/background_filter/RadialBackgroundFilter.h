#pragma once

#include <cstdint>
#include <memory>

#include <background_filter/BackgroundFilter.h>
#include <background_filter/RadialBackgroundModel.h>

namespace varnello {

class SettingsManager;

// The simpler background filter: the farthest range seen per ring and angular bin of an 8-ring
// LiDAR (RadialBackgroundModel), with an optional periodic reset on the system clock. Every
// processed cloud emits the model as background cloud and the labelled cloud; the base derives
// the filtered cloud. The background cloud shares the model as it was at that moment.
//
// Threading: one cloud at a time on the caller's thread; loadSettings never during a pass.
// Failures: a cloud of more than 8 rows, or a return whose horizontal angle maps to no bin,
// throws std::runtime_error and emits nothing; numAngularBins 0 (or a model too large) is
// refused with a warning; a model that cannot be built leaves the previous one with an error.
// A cloud before the first loadSettings runs on a model of the values after construction.
class RadialBackgroundFilter : public BackgroundFilter {
public:
    RadialBackgroundFilter();
    ~RadialBackgroundFilter() override;

    void slot(PolarCloud cloud) override;
    // Keys "BackgroundFilter.numAngularBins", ".distanceBinLength" (absent: current value) and
    // ".resetInterval" (absent: 0). Every successful load forgets everything learned.
    void loadSettings(std::shared_ptr<SettingsManager> settings) override;

    const RadialFilterSettings& settings() const { return settings_; }

private:
    bool initialize(const RadialFilterSettings& settings);

    RadialFilterSettings settings_;
    std::unique_ptr<RadialBackgroundModel> backgroundModel;
};

}  // namespace varnello
