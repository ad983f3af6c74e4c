/*
 * Receives polar clouds, has a radial model label each point as foreground or background, and
 * publishes the learned background and the classified cloud. The model is built when settings are
 * loaded or, failing that, when the first cloud with a listener arrives. Replacing it discards
 * everything learned so far.
 */
#include <background_filter/RadialBackgroundFilter.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <background_filter/SettingsReaders.h>

#include "BuildAside.h"

namespace varnello {

namespace {

// The system clock in 100-nanosecond ticks; only compared with itself.
std::int64_t systemTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // The tick length must match TICKS_PER_SECOND in the model, which converts the reset interval
    // with it; one second is 10000000 ticks.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RadialBackgroundFilter::RadialBackgroundFilter() { makeConnections(); }

RadialBackgroundFilter::~RadialBackgroundFilter() = default;

// The pointer is dereferenced at once, so it must not be null. The present settings_ serve as the
// current values for the reader.
void RadialBackgroundFilter::loadSettings(std::shared_ptr<SettingsManager> settings) {
    initialize(readRadialFilterSettings(*settings, settings_, logger));
}

bool RadialBackgroundFilter::initialize(const RadialFilterSettings& settings) {
    return detail::buildAside(logger, "RadialBackgroundFilter", [&] {
        // The model is constructed before either member changes, so an exception from its
        // constructor leaves the old model and settings_ in place as a matching pair.
        backgroundModel = std::make_unique<RadialBackgroundModel>(settings, systemTicks());
        settings_ = settings;
    });
}

void RadialBackgroundFilter::slot(PolarCloud cloud) {
    // With no listener on any of the three signals the cloud is dropped entirely, so the model
    // does not learn from it either.
    if (backgroundSignal.connectionCount() == 0 && filteredSignal.connectionCount() == 0 &&
        classifiedSignal.connectionCount() == 0) {
        return;
    }
    cloud.check();
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    const std::size_t rows = dim.size(1);
    // Fewer rows than rings are accepted; the remaining rings are simply not updated.
    if (rows > RadialBackgroundModel::RINGS) {
        throw std::runtime_error("RadialBackgroundFilter got a cloud of " + std::to_string(rows) +
                                 " rows; its model has " + std::to_string(RadialBackgroundModel::RINGS) + " rings");
    }
    if (!backgroundModel && !initialize(settings_)) {
        throw std::runtime_error("RadialBackgroundFilter has no background model");
    }
    ytl::Slice<pellin::PointClassification> classes;
    // Foreground is the starting label because classify writes only background labels and skips
    // points without a return.
    classes.resize(cloud.size(), pellin::PointClassification::foreground());
    {
        // The inner scope ends the writable view before classes is moved into the classified
        // cloud.
        ytl::MutableSlice<pellin::PointClassification> labels(classes);
        backgroundModel->classify(cloud.getSlice<Polar>().cbegin(), rows, dim.size(0), labels.begin(), systemTicks());
    }
    // Sent after classify, so the published background already includes what this cloud taught the
    // model.
    backgroundSignal(BackgroundCloud(
        BackgroundMeta(backgroundModel->dimensions(), static_cast<const ytl::SensorID&>(cloud),
                       static_cast<const ytl::Sequence&>(cloud), static_cast<const ytl::TimeStamp&>(cloud)),
        ytl::SoA<Polar, Bin>(backgroundModel->polar(), backgroundModel->bins())));
    classifiedSignal(ClassifiedCloud(std::move(classes), cloud));
}

}  // namespace varnello
