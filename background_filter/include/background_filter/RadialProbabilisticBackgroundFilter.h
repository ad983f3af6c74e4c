#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <background_filter/BackgroundFilter.h>
#include <background_filter/LidarRegionOfInterest.h>
#include <background_filter/ProbabilisticBackgroundModel.h>

namespace varnello {

class SettingsManager;

// The background filter of every LiDAR: learns, per ring, angular bin and distance bin, the
// probability that the space is background (ProbabilisticBackgroundModel) and labels every point
// from it. Settings are times in seconds; each cloud converts them to probability steps with the
// measured cloud rate. The first 10 processed clouds only train the model: no classified (and so
// no filtered) cloud comes out of them. The background cloud is published on every
// publishBackgroundEveryNthFrame-th processed cloud while it has subscribers; it shares the
// model's columns as they were at that moment (later clouds do not change it).
//
// Threading: one cloud at a time, on the caller's thread; loadSettings never during a pass (the
// owner serialises both). Failures: a point with a range whose horizontal angle maps to no bin
// ends the pass with std::runtime_error (nothing emitted for that cloud); clouds of more than
// MAX_RINGS rows or without columns are dropped with a warning; refused settings keep their
// previous value with a warning; a model that cannot be built leaves the previous model and
// settings in place with an error logged.
class RadialProbabilisticBackgroundFilter : public BackgroundFilter {
public:
    // Clouds with more rows are dropped: the rings size the model.
    static constexpr std::size_t MAX_RINGS = 128;
    static constexpr std::size_t INITIAL_RINGS = 8;

    // numStaggeredFilters > 0 spreads the background publication of that many filters over
    // different clouds.
    explicit RadialProbabilisticBackgroundFilter(int numStaggeredFilters = 0);
    ~RadialProbabilisticBackgroundFilter() override;

    void slot(PolarCloud cloud) override;
    void loadSettings(std::shared_ptr<SettingsManager> settings) override;
    void loadSettings(std::shared_ptr<SettingsManager> settings, const std::string& lidarName);

    const ProbabilisticFilterSettings& settings() const { return model_->settings(); }
    const ProbabilisticBackgroundModel& model() const { return *model_; }
    std::int64_t frameCounter() const { return frameCounter_; }
    float frameRate() const { return frameRate_; }

protected:
    // Rebuilds the model aside from the given settings and swaps it in when complete.
    bool initialize(const ProbabilisticFilterSettings& settings);
    // Gives the model that many rings (growth keeps the learned rings).
    void resizeBackground(std::size_t rings);

private:
    ProbabilisticFilterSettings readSettings(SettingsManager& store) const;
    void updateFrameRate(ytl::TimeStamp stamp);
    bool admits(const PolarCloud& cloud, std::size_t rows, std::size_t columns);
    // After the warm-up: the cloud with its classes, which take over its columns.
    void emitClassified(PolarCloud cloud, ytl::Slice<pellin::PointClassification> classes);
    // The header of the cloud it follows; the model's dimensions are set here.
    void publishBackground(BackgroundMeta meta);

    static std::atomic<std::int32_t> staggeredFilterCount;

    std::unique_ptr<ProbabilisticBackgroundModel> model_;
    std::unique_ptr<LidarRegionOfInterest> excludeFromUseNanAsUnobstructed;
    std::int64_t frameCounter_ = 0;
    float frameRate_ = 10.0f;
    std::uint64_t lastTimeStamp_ = 0;
};

}  // namespace varnello
