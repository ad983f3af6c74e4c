#pragma once

#include <cstdint>

#include <pellin/clustering/ClusterTypes.h>
#include <pellin/clustering/RangeImageClustering.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// Clusters an organised cloud as a range image: discontinuities are looked for along every ring
// (cyclically) and down every column, and points connected without one form a cluster. The
// labelling is RangeImageClustering's; the stage reads the polar and intensity columns, draws
// the identifiers and emits. One thread at a time may use a clusterer.
template <class... T>
class HVClusterer : public ytl::Producer<ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>> {
public:
    using InputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, T...>;
    using OutputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>;
    using Settings = RangeImageClustering::Settings;
    // What the passes read of one point.
    using Sample = RangeImageClustering::Sample;

    static constexpr std::uint8_t RADIUS = Settings::RADIUS;
    static constexpr std::uint8_t ANGLE = Settings::ANGLE;

    HVClusterer();
    ~HVClusterer() override;

    // Reads "mode", "saturatedIntensity" (0 to 255; anything else keeps the present value) and
    // the sections "Radius" and "Angle" at the current section; a missing key keeps the present
    // value.
    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning. Throws ytl::InvalidOrganized when the
    // dimensions do not match the number of points (nothing is emitted).
    void cluster(InputCloud cloud);

    const Settings& settings() const noexcept { return settings_; }
    std::uint8_t mode() const noexcept { return settings_.mode; }
    std::uint8_t saturatedIntensity() const noexcept { return settings_.saturatedIntensity; }

    // True when a discontinuity lies between the current point (range r1, angle a1, intensity)
    // and the reference (range r2, angle a2).
    bool isBoundary(float r1, float a1, float intensity, float r2, float a2, float scale, float offset) const {
        return RangeImageClustering(settings_).isBoundary(r1, a1, intensity, r2, a2, scale, offset);
    }

private:
    Settings settings_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
