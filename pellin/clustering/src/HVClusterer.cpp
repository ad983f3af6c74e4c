/*
 * Feeds an organised cloud to RangeImageClustering and turns the local cluster labels into
 * identifiers. cluster checks the dimensions, copies range, angles and intensity of each point
 * into samples, runs the clustering, moves the identifier counter on and produces the cloud with
 * its label column. loadSettings fills the settings that the clustering gets on every run.
 */
#include <pellin/clustering/HVClusterer.h>

#include <string>
#include <utility>
#include <vector>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class... T>
HVClusterer<T...>::HVClusterer() = default;

template <class... T>
HVClusterer<T...>::~HVClusterer() = default;

template <class... T>
void HVClusterer<T...>::loadSettings(SettingsManager& settings) {
    Settings& s = settings_;
    // The present mode is turned back into its name so that it can serve as the default of the
    // string setting.
    const char* current = s.mode == RADIUS ? "radius" : s.mode == ANGLE ? "angle" : "both";
    const std::string mode = settings.get<std::string>("mode", current);
    // The two modes are bits. A string other than "radius" and "angle" selects both, and the
    // comparison is exact, so "Angle" also means both.
    s.mode = mode == "radius" ? RADIUS : mode == "angle" ? ANGLE : RADIUS | ANGLE;
    // Read as a decimal number: 0 to 255, anything else keeps the present value.
    const int saturated = settings.get<int>("saturatedIntensity", s.saturatedIntensity);
    if (saturated >= 0 && saturated <= 255) {
        s.saturatedIntensity = static_cast<std::uint8_t>(saturated);
    }
    if (settings.exists("Radius")) {
        const utils::SettingsPathManager section(settings, "Radius");
        s.radiusScaleHorizontal = settings.get<float>("boundaryRadiusScaleHorizontal", s.radiusScaleHorizontal);
        s.radiusScaleVertical = settings.get<float>("boundaryRadiusScaleVertical", s.radiusScaleVertical);
        s.radiusOffsetHorizontal = settings.get<float>("boundaryRadiusOffsetHorizontal", s.radiusOffsetHorizontal);
        s.radiusOffsetVertical = settings.get<float>("boundaryRadiusOffsetVertical", s.radiusOffsetVertical);
    }
    if (settings.exists("Angle")) {
        const utils::SettingsPathManager section(settings, "Angle");
        s.beta = settings.get<float>("beta", s.beta);
    }
}

template <class... T>
void HVClusterer<T...>::cluster(InputCloud cloud) {
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    const std::size_t columns = static_cast<std::size_t>(dim.size(0));
    const std::size_t rows = static_cast<std::size_t>(dim.size(1));
    const std::size_t count = cloud.size();
    // Dimension 0 counts columns and dimension 1 counts rows. The clustering finds a point at row
    // * columns + column, so 4 columns and 2 rows need exactly 8 points; any other count would
    // index past the samples or leave some out.
    if (rows * columns != count) {
        throw ytl::InvalidOrganized();
    }
    const auto& polar = cloud.template getSlice<varnello::modules::PolarPoint>();
    const auto& intensity = cloud.template getSlice<ytl::Intensity<float>>();
    std::vector<Sample> samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The samples keep the order and number of the points, invalid ones included, so label i
        // belongs to point i and no owner list is needed.
        samples.push_back(
            Sample{polar[i].range, polar[i].horizontalAngle, polar[i].verticalAngle, intensity[i].intensity});
    }
    varnello::modules::LabelColumn labels(count);
    // An empty cloud draws no identifiers and is produced with an empty label column.
    if (count > 0) {
        const RangeImageClustering::Result result = RangeImageClustering(settings_).cluster(samples, rows, columns);
        // The counter moves as if every temporary run label had been drawn from it, and the
        // clusters take one block of it (at least one identifier), so that no later draw hands
        // any of their identifiers out again.
        if (result.runLabels > 0) {
            varnello::modules::reserveClusterIds(result.runLabels);
        }
        // This happens when the cloud has no finite range, but also with a single column: the row
        // pass then labels nothing, and the merge starts no cluster.
        if (result.clusters.count == 0) {
            varnello::modules::reserveClusterIds(1);
        }
        varnello::modules::assignClusterIds(result.clusters, labels);
    }
    this->produce(varnello::modules::attachLabels(labels, std::move(cloud)));
}

#define VARNELLO_HV_CLUSTERER(F)                                                                                       \
    template class HVClusterer<ytl::Cart<float, F>, ytl::Cart<float, ytl::Default>, varnello::modules::PolarPoint,     \
                               ytl::Intensity<float>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_HV_CLUSTERER)
#undef VARNELLO_HV_CLUSTERER

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
