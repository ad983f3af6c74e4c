#pragma once

#include <cstdint>
#include <vector>

#include <clustering/ClusterTypes.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// Clusters an organised cloud as a range image: discontinuities are looked for along every ring
// (cyclically) and down every column, and points connected without one form a cluster.
template <class... T>
class HVClusterer : public ytl::Producer<ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>> {
public:
    using InputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, T...>;
    using OutputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>;

    static constexpr std::uint8_t RADIUS = 1;
    static constexpr std::uint8_t ANGLE = 2;

    HVClusterer();
    ~HVClusterer() override;

    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning.
    void cluster(InputCloud cloud);

    std::uint8_t mode() const noexcept { return mode_; }
    std::uint8_t saturatedIntensity() const noexcept { return saturatedIntensity_; }

    // What the passes read of one point.
    struct Sample {
        float range;
        float horizontal;
        float vertical;
        float intensity;
    };

    // True when a discontinuity lies between the current point (range r1, angle a1, intensity)
    // and the reference (range r2, angle a2).
    bool isBoundary(float r1, float a1, float intensity, float r2, float a2, float scale, float offset) const;

private:
    struct Image {
        std::size_t rows;
        std::size_t columns;
        std::vector<Sample> samples;
    };

    bool isValid(const Sample& s) const;
    bool isSaturated(const Sample& s) const;
    std::vector<std::uint32_t> labelRows(const Image& image) const;
    std::vector<std::uint32_t> labelColumns(const Image& image) const;
    void neighbours(std::size_t p, const Image& image, const std::vector<std::uint32_t>& rowLabels,
                    const std::vector<std::uint32_t>& columnLabels, std::vector<std::size_t>& out) const;
    void mergeLabels(const Image& image, const std::vector<std::uint32_t>& rowLabels,
                     const std::vector<std::uint32_t>& columnLabels, varnello::modules::LabelColumn& labels) const;

    std::uint8_t mode_ = RADIUS;
    std::uint8_t saturatedIntensity_ = 255;
    float radiusScaleHorizontal_ = 0.03f;
    float radiusOffsetHorizontal_ = 0.08f;
    float radiusScaleVertical_ = 0.0f;
    float radiusOffsetVertical_ = 0.4f;
    float beta_ = 0.17453292f;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
