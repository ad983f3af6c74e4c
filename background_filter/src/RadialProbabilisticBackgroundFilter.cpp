#include <background_filter/RadialProbabilisticBackgroundFilter.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <logging_manager/ValueText.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include "BuildAside.h"

namespace varnello {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t elapsedMilliseconds(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - since).count() / 1000000;
}

bool isPositiveFinite(float value) { return std::isfinite(value) && value > 0.0f; }

// Reads key into value when the read value passes the check; otherwise warns and keeps value.
template <class T, class Check>
void readChecked(const SettingsManager& store, const Logger& logger, const std::string& key, T& value, Check check,
                 const char* rule) {
    const T read = store.get<T>(key, value);
    if (check(read)) {
        value = read;
    } else {
        logger.warnStream() << "Refused " << key << " = " << valueText(read) << ": it must be " << rule << "; keeping "
                            << valueText(value);
    }
}

template <class T>
void read(const SettingsManager& store, const std::string& key, T& value) {
    value = store.get<T>(key, value);
}

void readTime(const SettingsManager& store, const Logger& logger, const std::string& key, float& value) {
    readChecked(store, logger, key, value, isPositiveFinite, "a positive number of seconds");
}

const std::string SECTION = "BackgroundFilter.";

}  // namespace

std::atomic<std::int32_t> RadialProbabilisticBackgroundFilter::staggeredFilterCount{0};

RadialProbabilisticBackgroundFilter::RadialProbabilisticBackgroundFilter(int numStaggeredFilters)
    : model_(std::make_unique<ProbabilisticBackgroundModel>(ProbabilisticFilterSettings(), INITIAL_RINGS, nullptr)) {
    makeConnections();
    if (numStaggeredFilters > 0) {
        const std::int64_t spacing = ProbabilisticFilterSettings().publishBackgroundEveryNthFrame / numStaggeredFilters;
        frameCounter_ += spacing * staggeredFilterCount.fetch_add(1);
    }
}

RadialProbabilisticBackgroundFilter::~RadialProbabilisticBackgroundFilter() = default;

void RadialProbabilisticBackgroundFilter::loadSettings(std::shared_ptr<SettingsManager> settings) {
    loadSettings(std::move(settings), std::string());
}

void RadialProbabilisticBackgroundFilter::loadSettings(std::shared_ptr<SettingsManager> settings,
                                                       const std::string& lidarName) {
    SettingsManager& store = *settings;
    if (store.exists(SECTION + "fadeOutTime")) {
        logger.errorStream() << "Setting <fadeOutTime> in section <BackgroundFilter> is no longer supported. Use "
                                "<timeUntilBackground> instead (use the same value).";
    }
    if (store.exists(SECTION + "backgroundToForegroundRatio")) {
        logger.errorStream() << "Setting <backgroundToForegroundRatio> in section <BackgroundFilter> is no longer "
                                "supported. Use <timeUntilForeground> instead. To convert between the settings, note "
                                "that <timeUntilForeground> = <fadeOutTime>/<backgroundToForegroundRatio>";
    }
    ProbabilisticFilterSettings candidate = readSettings(store);

    // The region is built aside as well: a failing entry leaves the filter as it was.
    auto region = std::make_unique<LidarRegionOfInterest>();
    region->setLogger(logger);
    {
        utils::SettingsPathManager section(store, SECTION + "excludeFromUseNanAsUnobstructed", -1);
        region->load_settings(settings, lidarName);
    }
    read(store, SECTION + "useNanAsUnobstructed.countTowardsFarthestSeen", candidate.countTowardsFarthestSeen);
    read(store, SECTION + "certaintyBeforeIgnoringNaNs", candidate.certaintyBeforeIgnoringNaNs);
    readChecked(
        store, logger, SECTION + "publishBackgroundEveryNthFrame", candidate.publishBackgroundEveryNthFrame,
        [](std::int32_t n) { return n != 0; }, "a count other than 0");
    if (initialize(candidate)) {
        excludeFromUseNanAsUnobstructed = std::move(region);
    }
}

ProbabilisticFilterSettings RadialProbabilisticBackgroundFilter::readSettings(SettingsManager& store) const {
    const ProbabilisticFilterSettings& current = settings();
    ProbabilisticFilterSettings s = current;
    readChecked(
        store, logger, SECTION + "numAngularBins", s.numAngularBins, [](std::uint32_t n) { return n > 0; },
        "at least 1");
    readChecked(store, logger, SECTION + "distanceBinLength", s.distanceBinLength, isPositiveFinite,
                "a positive length");
    readChecked(
        store, logger, SECTION + "maxBinDistance", s.maxBinDistance,
        [](double d) { return std::isfinite(d) && d > 0.0; }, "a positive length");
    readTime(store, logger, SECTION + "timeUntilBackground", s.timeUntilBackground);
    readTime(store, logger, SECTION + "timeUntilForeground", s.timeUntilForeground);
    readChecked(
        store, logger, SECTION + "updateEveryNthFrame", s.updateEveryNthFrame, [](std::uint32_t n) { return n > 0; },
        "at least 1");
    if (store.exists(SECTION + "ForegroundAcceleration")) {
        read(store, SECTION + "ForegroundAcceleration.enabled", s.foregroundAccelerationEnabled);
        readTime(store, logger, SECTION + "ForegroundAcceleration.timeUntilForegroundRateDoubles",
                 s.timeUntilForegroundRateDoubles);
    }
    if (store.exists(SECTION + "ForegroundLock")) {
        read(store, SECTION + "ForegroundLock.enabled", s.foregroundLockEnabled);
        readTime(store, logger, SECTION + "ForegroundLock.timeUntilAlwaysForeground", s.timeUntilAlwaysForeground);
    }
    if (store.exists(SECTION + "IntensityFilter")) {
        read(store, SECTION + "IntensityFilter.enabled", s.intensityFilterEnabled);
        read(store, SECTION + "IntensityFilter.intensityThreshold", s.intensityThreshold);
        read(store, SECTION + "IntensityFilter.localIntensityDiffRatio", s.localIntensityDiffRatio);
        read(store, SECTION + "IntensityFilter.localIntensityAveragingFactorUp", s.localIntensityAveragingFactorUp);
        read(store, SECTION + "IntensityFilter.localIntensityAveragingFactorDown", s.localIntensityAveragingFactorDown);
    }
    if (store.exists(SECTION + "NoiseFilter")) {
        read(store, SECTION + "NoiseFilter.enabled", s.noiseFilterEnabled);
        read(store, SECTION + "NoiseFilter.minNumNoisePoints", s.minNumNoisePoints);
        read(store, SECTION + "NoiseFilter.maxNumNoisePoints", s.maxNumNoisePoints);
        read(store, SECTION + "NoiseFilter.Radius.scale", s.noiseRadiusScale);
        read(store, SECTION + "NoiseFilter.Radius.offset", s.noiseRadiusOffset);
    }
    read(store, SECTION + "useNanAsUnobstructed", s.useNanAsUnobstructed);
    readChecked(
        store, logger, SECTION + "consecutiveNanCountNeeded", s.consecutiveNanCountNeeded,
        [](std::uint32_t n) { return n <= std::numeric_limits<std::uint16_t>::max(); },
        "at most 65535 (the count of a ray is 16-bit)");
    if (s.numDistanceBins() == 0) {
        logger.warnStream() << "Refused " << SECTION << "maxBinDistance " << valueText(s.maxBinDistance) << " with "
                            << SECTION << "distanceBinLength " << valueText(s.distanceBinLength)
                            << ": they must give 1 to 65535 distance bins; keeping "
                            << valueText(current.maxBinDistance) << " and " << valueText(current.distanceBinLength);
        s.maxBinDistance = current.maxBinDistance;
        s.distanceBinLength = current.distanceBinLength;
    }
    if (!ProbabilisticBackgroundModel::fits(INITIAL_RINGS, s.numAngularBins, s.numDistanceBins())) {
        logger.warnStream() << "Refused " << s.numAngularBins << " angular bins with " << s.numDistanceBins()
                            << " distance bins: the model would exceed " << ProbabilisticBackgroundModel::MAX_ELEMENTS
                            << " elements; keeping " << current.numAngularBins << " angular bins and "
                            << current.numDistanceBins() << " distance bins";
        s.numAngularBins = current.numAngularBins;
        s.maxBinDistance = current.maxBinDistance;
        s.distanceBinLength = current.distanceBinLength;
    }
    return s;
}

bool RadialProbabilisticBackgroundFilter::initialize(const ProbabilisticFilterSettings& settings) {
    return detail::buildAside(logger, "RadialProbabilisticBackgroundFilter", [&] {
        auto fresh = std::make_unique<ProbabilisticBackgroundModel>(settings, INITIAL_RINGS, model_.get());
        model_ = std::move(fresh);
    });
}

void RadialProbabilisticBackgroundFilter::resizeBackground(std::size_t rings) { model_->grow(rings); }

void RadialProbabilisticBackgroundFilter::updateFrameRate(ytl::TimeStamp stamp) {
    if (stamp.value > lastTimeStamp_) {
        const float difference = static_cast<float>(stamp.value - lastTimeStamp_);
        frameRate_ = 0.1f * (1e9f / difference) + 0.9f * frameRate_;
        lastTimeStamp_ = stamp.value;
    }
}

bool RadialProbabilisticBackgroundFilter::admits(const PolarCloud& cloud, std::size_t rows, std::size_t columns) {
    if (rows > MAX_RINGS) {
        logger.warnStream() << "RadialProbabilisticBackgroundFilter dropped a cloud of " << rows << " rows: at most "
                            << MAX_RINGS << " rings are modelled";
        return false;
    }
    if (cloud.size() > std::numeric_limits<std::uint32_t>::max()) {
        logger.warnStream() << "RadialProbabilisticBackgroundFilter dropped a cloud of " << cloud.size() << " points";
        return false;
    }
    if (columns > 0 &&
        !ProbabilisticBackgroundModel::fits(rows, settings().numAngularBins, model_->numDistanceBins())) {
        logger.warnStream() << "RadialProbabilisticBackgroundFilter dropped a cloud of " << rows
                            << " rows: its model would exceed " << ProbabilisticBackgroundModel::MAX_ELEMENTS
                            << " elements";
        return false;
    }
    return true;
}

void RadialProbabilisticBackgroundFilter::slot(PolarCloud cloud) {
    cloud.check();
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    const std::size_t columns = dim.size(0);
    const std::size_t rows = dim.size(1);
    if (!admits(cloud, rows, columns)) {
        return;
    }
    const bool hasBackgroundSubscriber = backgroundSignal.connectionCount() > 0;
    const bool hasSubscriber =
        hasBackgroundSubscriber || filteredSignal.connectionCount() > 0 || classifiedSignal.connectionCount() > 0;
    updateFrameRate(static_cast<const ytl::TimeStamp&>(cloud));
    if (!hasSubscriber) {
        return;
    }
    ytl::Slice<pellin::PointClassification> classes;
    classes.resize(cloud.size(), pellin::PointClassification::foreground());
    const ProbabilitySteps steps = ProbabilitySteps::compute(frameRate_, settings());
    if (columns == 0) {
        logger.warnStream() << "points_per_ring == 0";
        return;
    }
    if (rows > model_->rings()) {
        logger.debugStream() << "num_rings larger than background so resizing";
        resizeBackground(rows);
    }
    const ProbabilisticBackgroundModel::Cloud view{cloud.getSlice<Polar>().cbegin(),
                                                   cloud.getSlice<Intensity>().cbegin(), rows, columns};
    if (hasBackgroundSubscriber && model_->polar().size() == 0) {
        model_->populateBackgroundPolarSlice(view);
    }
    logger.traceStream() << "Starting background update";
    model_->updateBackgroundModel(view, frameCounter_, steps, excludeFromUseNanAsUnobstructed.get());
    classifyAndEmit(view, cloud, std::move(classes));
    if (hasBackgroundSubscriber && frameCounter_ % settings().publishBackgroundEveryNthFrame == 0) {
        publishBackground(cloud);
    }
    ++frameCounter_;
}

void RadialProbabilisticBackgroundFilter::classifyAndEmit(const ProbabilisticBackgroundModel::Cloud& view,
                                                          const PolarCloud& cloud,
                                                          ytl::Slice<pellin::PointClassification> classes) {
    const SteadyClock::time_point start = SteadyClock::now();
    {
        ytl::MutableSlice<pellin::PointClassification> labels(classes);
        model_->applyClassification(view, labels.begin());
    }
    std::int64_t milliseconds = elapsedMilliseconds(start);
    if (frameCounter_ >= ProbabilisticBackgroundModel::WARM_UP_FRAMES) {
        classifiedSignal(ClassifiedCloud(std::move(classes), cloud));
    }
    logger.traceStream() << "Background update took " << milliseconds << " milliseconds";
}

void RadialProbabilisticBackgroundFilter::publishBackground(const PolarCloud& cloud) {
    logger.debugStream() << "Publishing background for cloud " << static_cast<const ytl::SensorID&>(cloud);
    const SteadyClock::time_point start = SteadyClock::now();
    BackgroundCloud background(BackgroundMeta(model_->dimensions(), static_cast<const ytl::SensorID&>(cloud),
                                              static_cast<const ytl::Sequence&>(cloud),
                                              static_cast<const ytl::TimeStamp&>(cloud)),
                               ytl::SoA<Polar, Bin>(model_->polar(), model_->bins()));
    backgroundSignal(std::move(background));
    logger.traceStream() << "Processing background signal took " << elapsedMilliseconds(start);
}

}  // namespace varnello
