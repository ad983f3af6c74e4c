#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <background_filter/BackgroundFilter.h>
#include <ytl/Slice.h>

namespace varnello {

class LidarRegionOfInterest;

// The settings of the probabilistic background filter, with their values after construction.
// Times are seconds; each cloud turns them into probability steps with the measured cloud rate.
struct ProbabilisticFilterSettings {
    std::uint32_t numAngularBins = 5000;  // angular bins per ring over 2π
    float distanceBinLength = 1.0f;       // metres, > 0
    double maxBinDistance = 10.0;         // metres covered by the distance bins, > 0
    float timeUntilBackground = 120.0f;   // s of returns that raise a bin by 0.5, > 0
    float timeUntilForeground = 120.0f;   // s of free space that lower it by 0.5, > 0
    std::uint32_t updateEveryNthFrame = 1;
    bool foregroundAccelerationEnabled = false;
    float timeUntilForegroundRateDoubles = 2.0f;  // s, > 0
    bool foregroundLockEnabled = false;
    float timeUntilAlwaysForeground = 120.0f;  // s, > 0
    bool intensityFilterEnabled = false;
    float intensityThreshold = 10.0f;
    float localIntensityDiffRatio = 0.2f;
    float localIntensityAveragingFactorUp = 0.9f;
    float localIntensityAveragingFactorDown = 0.99f;
    bool noiseFilterEnabled = false;
    std::int32_t minNumNoisePoints = 5;
    std::int32_t maxNumNoisePoints = 500;
    float noiseRadiusScale = 0.0007f;
    float noiseRadiusOffset = 0.005f;
    bool useNanAsUnobstructed = false;
    std::uint32_t consecutiveNanCountNeeded = 200;  // at most 65535
    bool countTowardsFarthestSeen = false;
    float certaintyBeforeIgnoringNaNs = 1.0f;          // 1.0: never ignore missing returns
    std::int32_t publishBackgroundEveryNthFrame = 10;  // not 0

    // maxBinDistance / distanceBinLength truncated; 0 when that is not a count of 1 to 65535
    // (the farthest-seen bins are 16-bit).
    std::int32_t numDistanceBins() const;
    bool ignoresNanRays() const { return useNanAsUnobstructed && certaintyBeforeIgnoringNaNs < 1.0f; }
    bool tracksFarthestSeen() const { return useNanAsUnobstructed && countTowardsFarthestSeen; }
};

// The probability steps of one cloud, from the cloud rate.
struct ProbabilitySteps {
    float frameRate = 10.0f;
    float backgroundProbabilityStep = 0.0f;
    float foregroundProbabilityStep = 0.0f;
    float foregroundAccelerationCoefficient = 0.0f;

    // 0.5 / (rate × time) and 1 / (rate × doubling time)³: float products, double division and
    // power, rounded to float. A coefficient too large for a float is the largest float, so that
    // a bin lowered for the first time (k = 0) still gets a finite step.
    static ProbabilitySteps compute(float frameRate, const ProbabilisticFilterSettings& settings);
};

// The learned background of one LiDAR: for every ring, angular bin and distance bin a Bin record;
// element (r, a, d) at (r × A + a) × D + d. Plain values only: it has no signal, no settings store
// and no shared state, and its geometry is that of the settings it was built from.
//
// Threading: none; one pass at a time. The Bin and Polar columns are shared with background
// clouds handed out; the model writes them through copy-on-write handles opened per pass, so a
// holder of a published cloud keeps a stable snapshot. Failures: building or growing throws
// std::bad_alloc or std::length_error and leaves the object as it was; a pass throws
// std::runtime_error for a point whose horizontal angle maps to no bin.
class ProbabilisticBackgroundModel {
public:
    using Bin = BackgroundFilter::Bin;
    using Polar = BackgroundFilter::Polar;
    using Intensity = BackgroundFilter::Intensity;

    // The most elements a model may have (12 bytes of Bin and 12 of Polar each).
    static constexpr std::uint64_t MAX_ELEMENTS = std::uint64_t{1} << 25;
    static constexpr std::int64_t WARM_UP_FRAMES = 10;

    struct Cloud {
        const Polar* polar;
        const Intensity* intensity;
        std::size_t rows;
        std::size_t columns;
    };

    // A fresh model of that many rings. The per-ray arrays of previous (if any) are taken over,
    // cut or extended to the new shape; new entries are 0.
    ProbabilisticBackgroundModel(const ProbabilisticFilterSettings& settings, std::size_t rings,
                                 const ProbabilisticBackgroundModel* previous);

    // True when a model of that shape stays within MAX_ELEMENTS.
    static bool fits(std::size_t rings, std::uint32_t numAngularBins, std::int32_t numDistanceBins);

    // Adds rings of fresh Bins (never shrinks); empties the Polar column, which the next
    // publication rebuilds for the new shape.
    void grow(std::size_t rings);

    // The model update of one cloud: returns raise the bins they fall into, the bins in front of
    // them are lowered as free space.
    void updateBackgroundModel(const Cloud& cloud, std::int64_t frameCounter, const ProbabilitySteps& steps,
                               const LidarRegionOfInterest* exclude);
    // Labels every point background or foreground (classes must hold rows × columns foreground
    // labels on entry).
    void applyClassification(const Cloud& cloud, pellin::PointClassification* classes) const;
    // The update, then the classification, ring by ring: the same model and labels as
    // updateBackgroundModel followed by applyClassification (a ring's labels read only that ring's
    // bins, which no other ring's update touches), with each ring's bins still in the cache when
    // its points are labelled. A point whose angle maps to no bin throws as the update would, or,
    // found by the classification only, once every ring's update is done.
    void updateAndClassify(const Cloud& cloud, std::int64_t frameCounter, const ProbabilitySteps& steps,
                           const LidarRegionOfInterest* exclude, pellin::PointClassification* classes);
    // Fills the Polar column with the centre of every element (ring elevations from the cloud).
    void populateBackgroundPolarSlice(const Cloud& cloud);

    // own ≥ 0.5, or previous > 0.5, or next ≥ 0.5: all three compared, without a branch each
    // (which of them holds varies from point to point).
    static bool isPointClassificationProbBackground(const Bin& own, const Bin& previous, const Bin& next) {
        return (own.backgroundProbability >= 0.5f) | (previous.backgroundProbability > 0.5f) |
               (next.backgroundProbability >= 0.5f);
    }
    static pellin::PointClassification getPointClassification(const Bin& own, const Bin& previous, const Bin& next);
    // range NaN, or range × scale + offset > |range − previousRange|.
    static bool isNoiseBoundary(float range, float previousRange, float scale, float offset);

    // The angular bin of θ, or a value outside [0, A) when θ maps to no bin.
    std::int32_t angularBin(float theta) const;

    const ProbabilisticFilterSettings& settings() const { return settings_; }
    std::size_t rings() const { return rings_; }
    std::int32_t numDistanceBins() const { return numDistanceBins_; }
    float angularBinWidth() const { return angularBinWidth_; }
    ytl::Dim<3, 0> dimensions() const;
    const ytl::Slice<Bin>& bins() const { return bins_; }
    const ytl::Slice<Polar>& polar() const { return polar_; }
    std::uint64_t memoryBytes() const;

    const std::vector<std::vector<std::uint16_t>>& consecutiveNanCounts() const { return consecutiveNanCounts_; }
    const std::vector<std::vector<bool>>& ignoreNanRays() const { return ignoreNanRays_; }
    const std::vector<std::vector<std::uint16_t>>& farthestSeenBins() const { return farthestSeenBins_; }

private:
    struct Noise;
    class Update;
    // Per column of one ring: the angular bin of its θ (outside [0, A) when it maps to none) and,
    // for a return nearer than maxBinDistance, its distance coordinate. Both passes read them, so
    // each is computed once per point.
    // ascendingFrom: the column from which the angular bins rise strictly around the ring over
    // every point that reads one (a return, or a missing return counted as free space), all of
    // them in [0, A); NOT_ASCENDING when they do not.
    struct RingIndices {
        static constexpr std::size_t NOT_ASCENDING = static_cast<std::size_t>(-1);
        std::vector<std::int32_t> angular;
        std::vector<float> distance;
        std::size_t ascendingFrom = NOT_ASCENDING;
    };
    // The columns of a ring that one update visits: count of them from first on, wrapping.
    struct UpdateSpan {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };
    // The column and θ of the first point the classification found no bin for.
    struct BadPoint {
        std::size_t column = 0;
        float theta = 0.0f;
    };

    // What an update did to the ring at hand: per angular bin, the bin each ray's lowering
    // reached in the pass `pass` names (other entries are stale), and per element of the ring
    // the last pass that raised it (a byte, cleared when it wraps). A bin is lowered and raised at
    // most once per update.
    struct RayPasses {
        std::vector<std::int32_t> lowered;
        std::vector<std::uint32_t> pass;
        std::uint32_t current = 0;
        std::vector<std::uint8_t> raised;
        std::uint8_t raisedPass = 0;
    };

    void indexRing(const Cloud& cloud, std::size_t ring, RingIndices& indices) const;
    UpdateSpan updateSpan(const Cloud& cloud, std::int64_t frameCounter) const;
    // Labels the points of one ring; false (with the point) at the first point that maps to no bin.
    bool classifyRing(const Cloud& cloud, std::size_t ring, const RingIndices& indices, Noise& noise,
                      pellin::PointClassification* classes, BadPoint& bad) const;
    // Labels one point, its noise step taken when noise is given; false when the point needs a
    // bin and its angle maps to none.
    bool classifyPoint(const Cloud& cloud, std::size_t ring, std::size_t column, const RingIndices& indices,
                       Noise* noise, pellin::PointClassification* classes) const;
    // The update and labels of one ring whose angular bins rise (no noise filter,
    // RingIndices::ascendingFrom set).
    void updateAndLabelInOrder(Update& update, const Cloud& cloud, std::size_t ring, const UpdateSpan& span,
                               pellin::PointClassification* classes);
    // The same with Update::plain() options, Update::lookAhead() known at compile time.
    template <bool LookAhead>
    void updateAndLabelPlainInOrder(Update& update, const Cloud& cloud, std::size_t ring, const UpdateSpan& span,
                                    pellin::PointClassification* classes);
    // The same with any other options, in the order the bins rise, each point labelled right
    // behind it.
    void updateAndLabelInOrderWithOptions(Update& update, const Cloud& cloud, std::size_t ring, const UpdateSpan& span,
                                          pellin::PointClassification* classes);
    // The update of one ring with its labels taken a few steps behind it (no noise filter).
    bool updateAndLabelRing(Update& update, const Cloud& cloud, std::size_t ring, const UpdateSpan& span,
                            pellin::PointClassification* classes, BadPoint& bad);
    static void labelNoise(const Noise& noise, pellin::PointClassification* classes);

    void resizeRayArrays(std::size_t rings);
    std::uint64_t rayStart(std::size_t ring, std::int32_t angularBin) const {
        return (static_cast<std::uint64_t>(ring) * static_cast<std::uint64_t>(settings_.numAngularBins) +
                static_cast<std::uint64_t>(angularBin)) *
               static_cast<std::uint64_t>(numDistanceBins_);
    }
    void noiseStep(const Cloud& cloud, std::size_t column, std::size_t index, Noise& noise) const;

    ProbabilisticFilterSettings settings_;
    std::size_t rings_ = 0;
    std::int32_t numDistanceBins_ = 0;
    float angularBinWidth_ = 0.0f;
    ytl::Slice<Bin> bins_;
    ytl::Slice<Polar> polar_;
    std::vector<std::vector<std::uint16_t>> consecutiveNanCounts_;
    std::vector<std::vector<bool>> ignoreNanRays_;
    std::vector<std::vector<std::uint16_t>> farthestSeenBins_;
    RingIndices ringIndices_;                     // scratch of the passes, kept for its capacity
    RayPasses rayPasses_;                         // scratch of the update
    std::vector<std::uint32_t> lastTouch_;        // scratch of updateAndLabelRing, per angular bin
    std::vector<std::uint32_t> deferredColumns_;  // scratch of both ring passes
};

// "RadialProbabilityBackgroundFilter got bad horizontal index: <column>; theta: <θ, 6 decimals>"
[[noreturn]] void throwBadProbabilisticIndex(std::size_t column, float theta);

}  // namespace varnello
