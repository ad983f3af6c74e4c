#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pellin/clustering/Labelling.h>

namespace varnello {
namespace pellin {
namespace modules {

// Clusters an organised scan as a range image: discontinuities are looked for along every ring
// (cyclically) and down every column, and points connected without one form a cluster. Holds
// only its settings: one instance may cluster from several threads at once.
class RangeImageClustering {
public:
    struct Settings {
        static constexpr std::uint8_t RADIUS = 1;  // the range test
        static constexpr std::uint8_t ANGLE = 2;   // the grazing-angle test
        // Which boundary tests run: RADIUS, ANGLE or both (a discontinuity needs both to agree).
        std::uint8_t mode = RADIUS;
        // Intensity of a saturated no-return point (range NaN): it bridges its neighbours.
        std::uint8_t saturatedIntensity = 255;
        // Range threshold along rows: scale x the later point's range + offset (metres).
        float radiusScaleHorizontal = 0.03f;
        float radiusOffsetHorizontal = 0.08f;
        // The same down columns.
        float radiusScaleVertical = 0.0f;
        float radiusOffsetVertical = 0.4f;
        // Angle test threshold, radians (10 degrees).
        float beta = 0.17453292f;
    };

    // What the passes read of one point: range (metres), angles (radians) and intensity.
    struct Sample {
        float range;
        float horizontal;
        float vertical;
        float intensity;
    };

    // The clusters of one image and the number of temporary run labels its passes used.
    struct Result {
        varnello::modules::LocalLabels clusters;  // per sample; numbered in order of their smallest sample index
        std::uint64_t runLabels = 0;
    };

    explicit RangeImageClustering(const Settings& settings) : settings_(settings) {}

    // samples holds rows x columns samples, row-major.
    Result cluster(const std::vector<Sample>& samples, std::size_t rows, std::size_t columns) const;

    // True when a discontinuity lies between the current point (range r1, angle a1, intensity)
    // and the reference (range r2, angle a2).
    bool isBoundary(float r1, float a1, float intensity, float r2, float a2, float scale, float offset) const;

private:
    struct Image {
        std::size_t rows;
        std::size_t columns;
        const std::vector<Sample>& samples;
    };
    // Run labels of one pass: 0 for points the pass did not label.
    using RunLabels = std::vector<std::uint32_t>;

    bool isValid(const Sample& s) const;
    bool isSaturated(const Sample& s) const;
    RunLabels labelRows(const Image& image, std::uint64_t& runLabels) const;
    RunLabels labelColumns(const Image& image, std::uint64_t& runLabels) const;
    void neighbours(std::size_t p, const Image& image, const RunLabels& rowLabels, const RunLabels& columnLabels,
                    std::vector<std::size_t>& out) const;
    varnello::modules::LocalLabels mergeLabels(const Image& image, const RunLabels& rowLabels,
                                               const RunLabels& columnLabels) const;

    Settings settings_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
