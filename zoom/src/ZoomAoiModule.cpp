/*
 * Wires a background filter to the search for an area of interest. The constructor subscribes to
 * the filter's output, slot feeds the filter, and each cloud it emits goes through getAOI to the
 * listeners. getAOI alone writes aoi_, and only on a find, which is how an unsuccessful cloud
 * repeats the earlier area. The search and the width calculation are free functions without state.
 */
#include <zoom/ZoomAoiModule.h>

#include <cmath>

#include <background_filter/RadialProbabilisticBackgroundFilter.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace zoom {

namespace {

using Polar = BackgroundFilter::Polar;

// Only NaN makes a point invalid. An infinite range passes here and is dealt with by the last
// check in aoiAzimuth.
bool validPoint(const Polar& point) {
    return !std::isnan(point.range) && !std::isnan(point.horizontalAngle) && !std::isnan(point.verticalAngle);
}

// The module's own filter settings; every other filter setting keeps its built-in value.
std::shared_ptr<SettingsManager> aoiFilterSettings() {
    auto settings = std::make_shared<SettingsManager>();
    // The two inner groups are pushed while this path is still open, so they nest under it; a new
    // key must stand between the right push and pop.
    settings->pathPush("BackgroundFilter");
    settings->set("numAngularBins", 500);
    settings->set("distanceBinLength", 0.3);
    settings->set("maxBinDistance", 20.0);
    settings->set("timeUntilBackground", 100);
    settings->set("timeUntilForeground", 2000);
    settings->pathPush("ForegroundAcceleration");
    settings->set("enabled", true);
    settings->set("timeUntilForegroundRateDoubles", 1);
    settings->pathPop();
    settings->pathPush("ForegroundLock");
    settings->set("enabled", false);
    settings->set("timeUntilAlwaysForeground", 10);
    settings->pathPop();
    settings->set("useNanAsUnobstructed", false);
    settings->pathPop();
    return settings;
}

}  // namespace

std::optional<float> aoiAzimuth(const ZoomAoiModule::PolarCloud& cloud, bool nearest) {
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud.getMeta());
    const std::uint64_t columns = dim.size(0);
    const std::uint64_t rows = dim.size(1);
    constexpr std::uint64_t side = ZoomAoiModule::NUM_ADJACENT_POINTS;
    const auto& polar = cloud.getSlice<Polar>();
    // The start value doubles as the mark for no find: 0 or infinity is still there at the end if
    // no point qualified.
    float best = nearest ? std::numeric_limits<float>::infinity() : 0.0F;
    float azimuth = 0.0F;
    if (columns >= 2 * side + 1) {
        for (std::uint64_t r = 0; r < rows; ++r) {
            const std::uint64_t row = r * columns;
            // With five columns only c = 2 is tried. Adding side on the left avoids an unsigned
            // subtraction.
            for (std::uint64_t c = side; c + side < columns; ++c) {
                const Polar& point = polar[row + c];
                // The comparison is strict, so of equal ranges the first one scanned stays.
                // Testing the range first limits the window count to points that could win.
                if (!validPoint(point) || !(nearest ? point.range < best : point.range > best)) {
                    continue;
                }
                // The point counts itself, so it needs two valid ones among its four neighbours:
                // valid, NaN, point, NaN, valid gives 3 and qualifies. The neighbours' ranges are
                // not compared.
                std::int32_t valid = 0;
                for (std::uint64_t k = c - side; k <= c + side; ++k) {
                    valid += validPoint(polar[row + k]) ? 1 : 0;
                }
                if (valid >= ZoomAoiModule::MINIMIMUM_AOI_POINTS) {
                    best = point.range;
                    azimuth = point.horizontalAngle;
                }
            }
        }
    }
    if (best > 0.0F && std::isfinite(best)) {
        return azimuth;
    }
    return std::nullopt;
}

float aoiWidth(float fieldOfViewDegrees) {
    // For example, 90 degrees gives 0.5 and then about 1.5708.
    return static_cast<float>(static_cast<double>(fieldOfViewDegrees / 180.0F) * M_PI);
}

ZoomAoiModule::ZoomAoiModule(float fieldOfViewDegrees, bool nearest)
    : fieldOfViewDegrees_(fieldOfViewDegrees), nearest_(nearest) {
    getLogger().infoStream() << "Using Probabilistic Filter ";
    filter_ = std::make_shared<RadialProbabilisticBackgroundFilter>(0);
    filter_->setLogger(getLogger().getSubLogger("RadialProbabilisticBackgroundFilter"));
    filter_->loadSettings(aoiFilterSettings());
    connections_.push_back(filter_->connectFiltered([this](PolarCloud filtered) { aoiSignal_(getAOI(filtered)); }));
}

ZoomAoiModule::~ZoomAoiModule() = default;

void ZoomAoiModule::slot(PolarCloud cloud) { filter_->slot(std::move(cloud)); }

ytl::Connection ZoomAoiModule::connect(const std::function<void(AOI)>& callback) {
    return aoiSignal_.connect(callback);
}

ZoomAoiModule::AOI ZoomAoiModule::getAOI(const PolarCloud& cloud) {
    if (const std::optional<float> azimuth = aoiAzimuth(cloud, nearest_)) {
        aoi_ = AOI{*azimuth, aoiWidth(fieldOfViewDegrees_)};
    }
    return aoi_;
}

}  // namespace zoom
}  // namespace varnello
