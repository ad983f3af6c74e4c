/*
 * Keeps a learned background model up to date from incoming polar clouds and labels each cloud's
 * points in the same pass. A cloud is first checked against the size limits, then feeds the frame
 * rate, and reaches the model only when some output has a subscriber. The frame counter ties the
 * stages together: it goes into the model pass, holds back labelled clouds during warm-up and
 * picks the frames that publish the background. Loading settings builds a new model beside the
 * current one and swaps it in once complete.
 */
#include <background_filter/RadialProbabilisticBackgroundFilter.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include <background_filter/SettingsReaders.h>

#include "BuildAside.h"

namespace varnello {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 1,999,999 ns gives 1.
std::int64_t elapsedMilliseconds(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - since).count() / 1000000;
}

}  // namespace

// Shared by all instances and never lowered here, so a filter's place in the stagger depends on
// how many staggered ones were constructed before it.
std::atomic<std::int32_t> RadialProbabilisticBackgroundFilter::staggeredFilterCount{0};

RadialProbabilisticBackgroundFilter::RadialProbabilisticBackgroundFilter(int numStaggeredFilters)
    : model_(std::make_unique<ProbabilisticBackgroundModel>(ProbabilisticFilterSettings(), INITIAL_RINGS, nullptr)) {
    makeConnections();
    if (numStaggeredFilters > 0) {
        // Starting the counters apart spreads the publications over different frames. With an
        // interval of 100 and 4 filters the spacing is 25, so the third one starts 50 ahead. More
        // filters than the interval give a spacing of 0 and no stagger.
        const std::int64_t spacing = ProbabilisticFilterSettings().publishBackgroundEveryNthFrame / numStaggeredFilters;
        frameCounter_ += spacing * staggeredFilterCount.fetch_add(1);
    }
}

RadialProbabilisticBackgroundFilter::~RadialProbabilisticBackgroundFilter() = default;

void RadialProbabilisticBackgroundFilter::loadSettings(std::shared_ptr<SettingsManager> settings) {
    loadSettings(std::move(settings), std::string());
}

// The settings pointer is dereferenced unchecked and must not be null. The ring ranges are
// replaced only after the model was, so both come from the same load.
void RadialProbabilisticBackgroundFilter::loadSettings(std::shared_ptr<SettingsManager> settings,
                                                       const std::string& lidarName) {
    SettingsManager& store = *settings;
    const ProbabilisticFilterSettings candidate = readSettings(store);
    // The region is built aside as well: a failing entry leaves the filter as it was.
    auto region = std::make_unique<LidarRegionOfInterest>(
        lidarName, readRingRanges(store, lidarName, logger, "BackgroundFilter.excludeFromUseNanAsUnobstructed"));
    region->setLogger(logger);
    if (initialize(candidate)) {
        excludeFromUseNanAsUnobstructed = std::move(region);
    }
}

ProbabilisticFilterSettings RadialProbabilisticBackgroundFilter::readSettings(SettingsManager& store) const {
    return readProbabilisticFilterSettings(store, settings(), logger);
}

bool RadialProbabilisticBackgroundFilter::initialize(const ProbabilisticFilterSettings& settings) {
    return detail::buildAside(logger, "RadialProbabilisticBackgroundFilter", [&] {
        // The current model is handed to the new one's constructor, so it must stay alive until
        // that returns. If construction throws, model_ has not been touched.
        auto fresh = std::make_unique<ProbabilisticBackgroundModel>(settings, INITIAL_RINGS, model_.get());
        model_ = std::move(fresh);
    });
}

void RadialProbabilisticBackgroundFilter::resizeBackground(std::size_t rings) { model_->grow(rings); }

// Smooths the rate with a weight of 0.1 on the newest interval, stamps being nanoseconds. At a
// rate of 10, a gap of 50,000,000 ns means 20 Hz and gives 0.1 * 20 + 0.9 * 10 = 11. A repeated or
// older stamp is ignored, which keeps the difference above zero.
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
    // Tested before slot grows the model, so a refused cloud leaves it at its size. A cloud
    // without columns skips this test and gets its own warning in slot.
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
    // Read once, so that seeding the polar slice and publishing follow the same answer for the
    // whole frame.
    const bool hasBackgroundSubscriber = backgroundSignal.connectionCount() > 0;
    const bool hasSubscriber =
        hasBackgroundSubscriber || filteredSignal.connectionCount() > 0 || classifiedSignal.connectionCount() > 0;
    // Comes before the subscriber test so that the rate stays current while nobody listens. The
    // model learns nothing and the frame counter stands still during that time.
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
    // Growth has to precede the pass, which needs a model ring for every row. A cloud with fewer
    // rows than the model leaves its size alone.
    if (rows > model_->rings()) {
        logger.debugStream() << "num_rings larger than background so resizing";
        resizeBackground(rows);
    }
    // The view holds iterators into the cloud's columns, so it may be used only until the cloud is
    // moved on below.
    const ProbabilisticBackgroundModel::Cloud view{cloud.getSlice<Polar>().cbegin(),
                                                   cloud.getSlice<Intensity>().cbegin(), rows, columns};
    if (hasBackgroundSubscriber && model_->polar().size() == 0) {
        model_->populateBackgroundPolarSlice(view);
    }
    logger.traceStream() << "Starting background update";
    const SteadyClock::time_point start = SteadyClock::now();
    {
        ytl::MutableSlice<pellin::PointClassification> labels(classes);
        model_->updateAndClassify(view, frameCounter_, steps, excludeFromUseNanAsUnobstructed.get(), labels.begin());
    }
    logger.traceStream() << "Background update and classification took " << elapsedMilliseconds(start)
                         << " milliseconds";
    // The cloud itself moves on with its classes, so that the stages after this one hold its
    // columns alone and may write them in place; what the background publication needs of its
    // header is kept aside first.
    std::optional<BackgroundMeta> published;
    // Uses the counter before its increment: with an interval of 100, a filter that started at 25
    // first publishes after 75 processed clouds.
    if (hasBackgroundSubscriber && frameCounter_ % settings().publishBackgroundEveryNthFrame == 0) {
        published.emplace(ytl::Dim<3, 0>(), static_cast<const ytl::SensorID&>(cloud),
                          static_cast<const ytl::Sequence&>(cloud), static_cast<const ytl::TimeStamp&>(cloud));
    }
    emitClassified(std::move(cloud), std::move(classes));
    if (published) {
        publishBackground(std::move(*published));
    }
    // Reached only by clouds that went through the model; those that returned early do not count
    // towards warm-up or publication.
    ++frameCounter_;
}

void RadialProbabilisticBackgroundFilter::emitClassified(PolarCloud cloud,
                                                         ytl::Slice<pellin::PointClassification> classes) {
    // Frames 0 to WARM_UP_FRAMES - 1 only teach the model, and their labels are discarded.
    if (frameCounter_ >= ProbabilisticBackgroundModel::WARM_UP_FRAMES) {
        classifiedSignal(ClassifiedCloud(std::move(classes), std::move(cloud)));
    }
}

void RadialProbabilisticBackgroundFilter::publishBackground(BackgroundMeta meta) {
    logger.debugStream() << "Publishing background for cloud " << static_cast<const ytl::SensorID&>(meta);
    const SteadyClock::time_point start = SteadyClock::now();
    // The header was set aside with empty dimensions; the model's own are filled in here, after
    // any growth for this cloud.
    static_cast<ytl::Dim<3, 0>&>(meta) = model_->dimensions();
    BackgroundCloud background(std::move(meta), ytl::SoA<Polar, Bin>(model_->polar(), model_->bins()));
    backgroundSignal(std::move(background));
    logger.traceStream() << "Processing background signal took " << elapsedMilliseconds(start);
}

}  // namespace varnello
