#include <background_filter/ProbabilisticBackgroundModel.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <background_filter/BinIndex.h>
#include <background_filter/LidarRegionOfInterest.h>

#include "BinSteps.h"
#include "IndexPoints.h"
#include "LargeColumns.h"
#include "LowerBins.h"
#include "PlainRingPass.h"
#include "PointLabel.h"
#include "Prefetch.h"
#include "RisingBins.h"

namespace varnello {

using bin_index::isReturn;
using detail::binOfCoordinate;
using detail::labelNearPoint;

namespace {

constexpr float JUST_ABOVE_HALF = 0.5f + FLT_EPSILON;
using detail::LOOKAHEAD_POINTS;
// A model at most this large mostly stays in the cache from cloud to cloud: the look-ahead there
// costs more than the misses it saves (8 × 5000 × 10 bins: about a fifth of the update's time).
constexpr std::size_t LOOK_AHEAD_FROM_BYTES = std::size_t{8} << 20;
// Update steps between a point's update and its label, when the update goes on in column order:
// by then the rays beside it are done.
constexpr std::uint64_t LABEL_LAG = 3;
constexpr std::int32_t MAX_DISTANCE_BINS = 65535;

// Rows of numAngularBins entries per ring: rows beyond rings dropped, kept rows cut or extended
// with zeros; empty when the array is switched off.
template <class T>
std::vector<std::vector<T>> resizedRows(std::vector<std::vector<T>> rows, std::size_t rings,
                                        std::uint32_t numAngularBins, bool enabled) {
    if (!enabled) {
        return {};
    }
    rows.resize(rings);
    for (std::vector<T>& row : rows) {
        row.resize(numAngularBins, T{});
    }
    return rows;
}

detail::RingLabels ringLabels(const ProbabilisticBackgroundModel& model, std::size_t ring) {
    const ProbabilisticFilterSettings& settings = model.settings();
    const std::uint64_t D = static_cast<std::uint64_t>(model.numDistanceBins());
    return detail::RingLabels{model.bins().cbegin() + ring * settings.numAngularBins * D,
                              D,
                              static_cast<std::int32_t>(settings.numAngularBins) - 1,
                              model.numDistanceBins() - 1,
                              settings.useNanAsUnobstructed,
                              settings.intensityFilterEnabled,
                              settings.localIntensityDiffRatio,
                              settings.intensityThreshold};
}

}  // namespace

void throwBadProbabilisticIndex(std::size_t column, float theta) {
    std::ostringstream text;
    text << "RadialProbabilityBackgroundFilter got bad horizontal index: " << column << "; theta: " << std::fixed
         << std::setprecision(6) << theta;
    throw std::runtime_error(text.str());
}

std::int32_t ProbabilisticFilterSettings::numDistanceBins() const {
    const double count = maxBinDistance / static_cast<double>(distanceBinLength);
    if (!(distanceBinLength > 0.0f) || !(maxBinDistance > 0.0) || !(count >= 1.0 && count < MAX_DISTANCE_BINS + 1.0)) {
        return 0;
    }
    return static_cast<std::int32_t>(count);
}

ProbabilitySteps ProbabilitySteps::compute(float frameRate, const ProbabilisticFilterSettings& settings) {
    ProbabilitySteps steps;
    steps.frameRate = frameRate;
    steps.backgroundProbabilityStep =
        static_cast<float>(0.5 / static_cast<double>(frameRate * settings.timeUntilBackground));
    steps.foregroundProbabilityStep =
        static_cast<float>(0.5 / static_cast<double>(frameRate * settings.timeUntilForeground));
    const double coefficient =
        1.0 / std::pow(static_cast<double>(frameRate * settings.timeUntilForegroundRateDoubles), 3.0);
    steps.foregroundAccelerationCoefficient =
        coefficient > static_cast<double>(FLT_MAX) ? FLT_MAX : static_cast<float>(coefficient);
    return steps;
}

// ---- construction and shape -----------------------------------------------------------------

ProbabilisticBackgroundModel::ProbabilisticBackgroundModel(const ProbabilisticFilterSettings& settings,
                                                           std::size_t rings,
                                                           const ProbabilisticBackgroundModel* previous)
    : settings_(settings), rings_(rings), numDistanceBins_(settings.numDistanceBins()),
      angularBinWidth_(bin_index::angularBinWidth(settings.numAngularBins)) {
    if (settings.numAngularBins == 0 || numDistanceBins_ < 1 ||
        !fits(rings, settings.numAngularBins, numDistanceBins_)) {
        throw std::length_error("background model shape out of bounds");
    }
    const std::uint64_t n = rings * static_cast<std::uint64_t>(settings.numAngularBins) * numDistanceBins_;
    detail::reserveLargeColumn(bins_, n);
    bins_.resize(n, Bin());
    if (previous != nullptr) {
        consecutiveNanCounts_ = previous->consecutiveNanCounts_;
        ignoreNanRays_ = previous->ignoreNanRays_;
        farthestSeenBins_ = previous->farthestSeenBins_;
    }
    resizeRayArrays(rings);
}

bool ProbabilisticBackgroundModel::fits(std::size_t rings, std::uint32_t numAngularBins, std::int32_t numDistanceBins) {
    if (numDistanceBins < 1 || numAngularBins == 0) {
        return false;
    }
    const std::uint64_t perRing =
        static_cast<std::uint64_t>(numAngularBins) * static_cast<std::uint64_t>(numDistanceBins);
    return perRing <= MAX_ELEMENTS && rings <= MAX_ELEMENTS / perRing;
}

void ProbabilisticBackgroundModel::resizeRayArrays(std::size_t rings) {
    auto counts = resizedRows(std::move(consecutiveNanCounts_), rings, settings_.numAngularBins, true);
    auto ignored = resizedRows(std::move(ignoreNanRays_), rings, settings_.numAngularBins, settings_.ignoresNanRays());
    auto farthest =
        resizedRows(std::move(farthestSeenBins_), rings, settings_.numAngularBins, settings_.tracksFarthestSeen());
    consecutiveNanCounts_ = std::move(counts);
    ignoreNanRays_ = std::move(ignored);
    farthestSeenBins_ = std::move(farthest);
}

void ProbabilisticBackgroundModel::grow(std::size_t rings) {
    if (rings <= rings_) {
        return;
    }
    if (!fits(rings, settings_.numAngularBins, numDistanceBins_)) {
        throw std::length_error("background model would exceed its element bound");
    }
    const std::uint64_t n = rings * static_cast<std::uint64_t>(settings_.numAngularBins) * numDistanceBins_;
    // Each element is written once: the learned rings copied, then the new ones filled behind them.
    ytl::Slice<Bin> grown;
    detail::reserveLargeColumn(grown, n);
    for (const Bin* bin = bins_.cbegin(); bin != bins_.cend(); ++bin) {
        grown.push_back(*bin);
    }
    grown.resize(n, Bin());
    auto counts = resizedRows(consecutiveNanCounts_, rings, settings_.numAngularBins, true);
    auto ignored = resizedRows(ignoreNanRays_, rings, settings_.numAngularBins, settings_.ignoresNanRays());
    auto farthest = resizedRows(farthestSeenBins_, rings, settings_.numAngularBins, settings_.tracksFarthestSeen());
    // Nothing below throws: the model changes completely or not at all.
    bins_ = std::move(grown);
    polar_ = ytl::Slice<Polar>();
    consecutiveNanCounts_ = std::move(counts);
    ignoreNanRays_ = std::move(ignored);
    farthestSeenBins_ = std::move(farthest);
    rings_ = rings;
}

ytl::Dim<3, 0> ProbabilisticBackgroundModel::dimensions() const {
    return ytl::Dim<3, 0>(static_cast<std::uint64_t>(numDistanceBins_),
                          static_cast<std::uint64_t>(settings_.numAngularBins), static_cast<std::uint64_t>(rings_));
}

std::uint64_t ProbabilisticBackgroundModel::memoryBytes() const {
    const std::uint64_t rays = rings_ * static_cast<std::uint64_t>(settings_.numAngularBins);
    std::uint64_t bytes = bins_.size() * sizeof(Bin) + polar_.size() * sizeof(Polar) + rays * sizeof(std::uint16_t);
    bytes += ignoreNanRays_.empty() ? 0 : rays / 8;
    bytes += farthestSeenBins_.empty() ? 0 : rays * sizeof(std::uint16_t);
    return bytes;
}

std::int32_t ProbabilisticBackgroundModel::angularBin(float theta) const {
    // fmod is exact and returns its argument below one turn: only call it where it changes the value.
    const double shifted = static_cast<double>(theta) + bin_index::PI;
    const double turn = std::fabs(shifted) < bin_index::TWO_PI ? shifted : std::fmod(shifted, bin_index::TWO_PI);
    const std::int32_t a = bin_index::truncateToInt32(turn / static_cast<double>(angularBinWidth_));
    return bin_index::foldUpperEdge(a, static_cast<std::int32_t>(settings_.numAngularBins));
}

// Runs of isolated returns within a ring: S and E persist from ring to ring, p and L restart.
struct ProbabilisticBackgroundModel::Noise {
    std::uint32_t start = 0;  // S; 0: no open run
    std::uint32_t end = 0;    // E
    float previousRange = 0.0f;
    std::uint32_t lastValid = 0;
    std::set<std::pair<std::uint32_t, std::uint32_t>> ranges;
};

// ---- model update ---------------------------------------------------------------------------

// One model update: the write handle of the Bin column for the pass, and per ring what it lowered
// and raised so far, so that each bin is lowered and raised at most once. That record lives beside
// the bins (their own per-update flags stay 0), so nothing is left to clear when a ring ends or a
// bad point ends the pass early. The settings the point loop reads are copied into plain members
// once per update, and the ring's rows of the model once per ring, so that the loop reloads
// nothing through the model.
//
// A bin is only ever locked as foreground by the foreground lock, and the lock is a setting of the
// model (a change of settings builds a new one): without it no bin of the model is locked, and the
// update does not test the flag.
class ProbabilisticBackgroundModel::Update {
public:
    Update(ProbabilisticBackgroundModel& model, const ProbabilitySteps& steps, const LidarRegionOfInterest* exclude)
        : model_(model), settings_(model.settings_), exclude_(exclude), handle_(model.bins_), bins_(handle_.begin()),
          rays_(model.rayPasses_), numA_(settings_.numAngularBins),
          D_(static_cast<std::uint64_t>(model.numDistanceBins_)), lastD_(model.numDistanceBins_ - 1),
          maxBinDistance_(settings_.maxBinDistance), backgroundStep_(steps.backgroundProbabilityStep),
          foregroundStep_(steps.foregroundProbabilityStep),
          accelerationCoefficient_(steps.foregroundAccelerationCoefficient), frameRate_(steps.frameRate),
          useNan_(settings_.useNanAsUnobstructed), ignoresNan_(settings_.ignoresNanRays()),
          tracksFarthest_(settings_.tracksFarthestSeen()),
          changingRate_(settings_.foregroundAccelerationEnabled || settings_.foregroundLockEnabled),
          locks_(settings_.foregroundLockEnabled), lookAhead_(model.bins_.size() * sizeof(Bin) > LOOK_AHEAD_FROM_BYTES),
          averaging_(detail::AveragingWeights::of(settings_.localIntensityAveragingFactorUp,
                                                  settings_.localIntensityAveragingFactorDown)) {
        rays_.lowered.resize(numA_, 0);
        rays_.pass.resize(numA_, 0);
        rays_.raised.resize(static_cast<std::size_t>(numA_) * static_cast<std::size_t>(D_), 0);
    }
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // No missing return counts as free space and no bin is lowered but by the plain step.
    bool plain() const { return !useNan_ && !changingRate_; }
    bool lookAhead() const { return lookAhead_; }

    // Pass numbers of its own for the ring, so that no bin of it counts as lowered or raised yet
    // (the bins of a ring are only ever touched by the points of that ring).
    void startRing(std::size_t ring) {
        ring_ = ring;
        ringBins_ = bins_ + model_.rayStart(ring, 0);
        nanCounts_ = model_.consecutiveNanCounts_[ring].data();
        farthest_ = tracksFarthest_ ? model_.farthestSeenBins_[ring].data() : nullptr;
        if (++rays_.current == 0) {
            std::fill(rays_.pass.begin(), rays_.pass.end(), 0u);
            rays_.current = 1;
        }
        if (++rays_.raisedPass == 0) {
            std::fill(rays_.raised.begin(), rays_.raised.end(), std::uint8_t{0});
            rays_.raisedPass = 1;
        }
        current_ = rays_.current;
        raisedPass_ = rays_.raisedPass;
        pass_ = rays_.pass.data();
        lowered_ = rays_.lowered.data();
        raised_ = rays_.raised.data();
    }

    // A ring's points and their indices.
    struct RingRows {
        const Polar* polar;
        const Intensity* intensity;
        const std::int32_t* angular;
        const float* distance;
    };
    static RingRows ringRows(const Cloud& cloud, std::size_t ring, const RingIndices& indices) {
        return RingRows{cloud.polar + ring * cloud.columns, cloud.intensity + ring * cloud.columns,
                        indices.angular.data(), indices.distance.data()};
    }

    // The ring at hand (startRing) as plain values for the plain passes.
    detail::PlainRing plainRing(const Cloud& cloud, std::size_t ring, const RingIndices& indices) const {
        const RingRows rows = ringRows(cloud, ring, indices);
        return detail::PlainRing{ringBins_,
                                 nanCounts_,
                                 rows.polar,
                                 rows.intensity,
                                 rows.angular,
                                 rows.distance,
                                 cloud.columns,
                                 D_,
                                 numA_,
                                 lastD_,
                                 detail::nearLimit(maxBinDistance_),
                                 backgroundStep_,
                                 foregroundStep_,
                                 averaging_};
    }

    // The points of one ring, count of them from column first on (wrapping), with the ring's
    // indices; the bins of the point LOOKAHEAD_POINTS columns on are fetched meanwhile.
    // afterStep(k, c) runs after the k-th point of the ring's update, that of column c.
    template <class AfterStep>
    void ring(const Cloud& cloud, std::size_t ring, const UpdateSpan& span, const RingIndices& indices,
              AfterStep&& afterStep) {
        startRing(ring);
        const std::uint64_t columns = cloud.columns;
        const RingRows rows = ringRows(cloud, ring, indices);
        std::uint64_t c = span.first;
        std::uint64_t ahead = (span.first + LOOKAHEAD_POINTS) % columns;
        for (std::uint64_t k = 0; k < span.count; ++k) {
            if (lookAhead_ && k + LOOKAHEAD_POINTS < span.count) {
                prefetchRay(rows.angular[ahead], rows.polar[ahead].range, rows.distance[ahead]);
            }
            point<false, false>(c, rows.polar[c].range, rows.polar[c].horizontalAngle, rows.intensity[c].intensity,
                                rows.angular[c], rows.distance[c]);
            afterStep(k, c);
            c = c + 1 == columns ? 0 : c + 1;
            ahead = ahead + 1 == columns ? 0 : ahead + 1;
        }
    }

    // Every point of one ring in column order from column start on (wrapping), the points of the
    // span updated, each as the only one on its ray: the ring's angular bins rise strictly from
    // start on over every point that reads one (RingIndices::ascendingFrom). afterPoint(c) runs
    // after the step of each column c. For the options other than plain() (updatePlainRun takes
    // those).
    template <class AfterPoint>
    void ringInOrder(const Cloud& cloud, std::size_t ring, const UpdateSpan& span, const RingIndices& indices,
                     std::uint64_t start, AfterPoint&& afterPoint) {
        startRing(ring);
        const std::uint64_t columns = cloud.columns;
        const RingRows rows = ringRows(cloud, ring, indices);
        std::uint64_t c = start;
        std::uint64_t ahead = (start + LOOKAHEAD_POINTS) % columns;
        // The column's place in the span, counted from its first column.
        std::uint64_t offset = start >= span.first ? start - span.first : start + columns - span.first;
        for (std::uint64_t k = 0; k < columns; ++k) {
            if (lookAhead_) {
                prefetchRay(rows.angular[ahead], rows.polar[ahead].range, rows.distance[ahead]);
            }
            if (offset < span.count) {
                point<true, false>(c, rows.polar[c].range, rows.polar[c].horizontalAngle, rows.intensity[c].intensity,
                                   rows.angular[c], rows.distance[c]);
            }
            afterPoint(c);
            c = c + 1 == columns ? 0 : c + 1;
            ahead = ahead + 1 == columns ? 0 : ahead + 1;
            offset = offset + 1 == columns ? 0 : offset + 1;
        }
    }

    // One point of the ring at hand. a: its angular bin; x: its distance coordinate (read for a
    // return nearer than maxBinDistance only). Inlined into the ring's loop, where the point's
    // fields and the ring's pointers stay in registers. Once: the caller knows that no other
    // point of the ring's update touches this ray, so nothing on it was lowered or raised yet and
    // the records of what was are neither read nor written.
    template <bool Once = false, bool Plain = false>
    __attribute__((always_inline)) void point(std::size_t column, float range, float theta, float intensity,
                                              std::int32_t a, float x) {
        const bool isHit = isReturn(range);
        if (!isHit && (Plain || !useNan_ || std::isnan(theta))) {
            return;
        }
        if (static_cast<std::uint32_t>(a) >= numA_) {
            throwBadProbabilisticIndex(column, theta);
        }
        const std::size_t ray = static_cast<std::size_t>(a);
        const std::uint64_t first = static_cast<std::uint64_t>(ray) * D_;
        std::int32_t hit = lastD_;
        std::int32_t neighbour = -1;
        if (isHit) {
            hit = returnBin<Plain>(ray, first, range, x, neighbour);
        } else if (!countsMissingReturn(ray, theta, hit)) {
            return;
        }
        if (Once) {
            lowerBins<Plain>(ringBins_ + first, 0, hit);
        } else {
            lowerInFront(first, ray, hit);
        }
        Bin& hitBin = ringBins_[first + static_cast<std::uint64_t>(hit)];
        if (raise<Once, Plain>(first + static_cast<std::uint64_t>(hit)) && !Plain && ignoresNan_ && hit < lastD_ &&
            hitBin.backgroundProbability > settings_.certaintyBeforeIgnoringNaNs) {
            model_.ignoreNanRays_[ring_][ray] = true;
        }
        average(hitBin, intensity);
        // The neighbour is the hit bin itself only for a return whose coordinate rounds to the
        // end of the covered range; raised once already.
        if (neighbour >= 0 && neighbour <= lastD_ && (!Once || neighbour != hit)) {
            raise<Once, Plain>(first + static_cast<std::uint64_t>(neighbour));
        }
    }

private:
    // The hit bin of a return, its neighbour (d ± 1 by the fraction; none at or beyond the
    // covered range) and the farthest-seen bookkeeping.
    template <bool Plain>
    std::int32_t returnBin(std::size_t ray, std::uint64_t first, float range, float x, std::int32_t& neighbour) {
        nanCounts_[ray] = 0;
        std::int32_t hit = lastD_;
        if (static_cast<double>(range) < maxBinDistance_) {
            const std::int32_t d = binOfCoordinate(x);
            const float fraction = x - static_cast<float>(d);
            // Which side is as good as random from point to point: no branch to mispredict.
            neighbour = d - 1 + 2 * static_cast<std::int32_t>(fraction > 0.5f);
            hit = std::min(d, lastD_);
        }
        if (!Plain && farthest_ != nullptr) {
            std::uint16_t& farthest = farthest_[ray];
            if (hit > farthest) {
                if (farthest == 0) {
                    for (std::int32_t j = hit; j <= lastD_; ++j) {
                        ringBins_[first + static_cast<std::uint64_t>(j)].backgroundProbability = JUST_ABOVE_HALF;
                    }
                }
                farthest = static_cast<std::uint16_t>(hit);
            }
        }
        return hit;
    }

    // The bins of the point's ray up to the one its return falls into (the last for any other
    // point): a hint only, for a bin in the model.
    void prefetchRay(std::int32_t a, float range, float x) const {
        if (static_cast<std::uint32_t>(a) >= numA_) {
            return;
        }
        std::int32_t d = lastD_;
        if (static_cast<double>(range) < maxBinDistance_ && isReturn(range)) {
            d = std::min(static_cast<std::int32_t>(x), lastD_);
        }
        detail::prefetchRay(ringBins_, numA_, D_, a, d);
    }

    // Whether a missing return counts, and then its hit bin.
    bool countsMissingReturn(std::size_t ray, float theta, std::int32_t& hit) {
        if (exclude_ != nullptr && exclude_->contains(static_cast<std::uint16_t>(ring_), theta)) {
            return false;
        }
        if (!model_.ignoreNanRays_.empty() && model_.ignoreNanRays_[ring_][ray]) {
            return false;
        }
        std::uint16_t& count = nanCounts_[ray];
        if (count < settings_.consecutiveNanCountNeeded) {
            ++count;
            return false;
        }
        const std::uint16_t farthest = farthest_ != nullptr ? farthest_[ray] : std::uint16_t{0};
        hit = farthest != 0 ? static_cast<std::int32_t>(farthest) : lastD_;
        return true;
    }

    // Lowers the bins of ray a in front of bin `to` as free space, each at most once per update:
    // the bins a ring's update lowered on a ray are always the ones in front of the farthest bin
    // it lowered to, so that bound per ray stands for a lowered flag on each of them.
    void lowerInFront(std::uint64_t first, std::size_t ray, std::int32_t to) {
        const std::int32_t from = pass_[ray] == current_ ? lowered_[ray] : 0;
        if (to <= from) {
            return;
        }
        pass_[ray] = current_;
        lowered_[ray] = to;
        lowerBins<false>(ringBins_ + first, from, to);
    }

    // The bins [from, to) of a ray lowered as free space.
    template <bool Plain>
    void lowerBins(Bin* bins, std::int32_t from, std::int32_t to) {
        if (!Plain && changingRate_) {
            for (std::int32_t j = from; j < to; ++j) {
                lowerChangingRate(bins[j]);
            }
            return;
        }
        // No bin is locked here (see the class comment): the plain step on every bin.
        detail::lowerBinRun(bins + from, to - from, foregroundStep_);
    }

    // One bin lowered with the accelerated step or the foreground lock.
    void lowerChangingRate(Bin& bin) const {
        if (bin.alwaysForeground) {
            return;
        }
        float step = foregroundStep_;
        if (settings_.foregroundAccelerationEnabled && step > 0.0f) {
            const float k = static_cast<float>(bin.foregroundCount);
            step *= 1.0f + accelerationCoefficient_ * (k * k * k);
        }
        bin.backgroundProbability -= step;
        if (bin.backgroundProbability < 0.0f) {
            bin.backgroundProbability = 0.0f;
        }
        bin.foregroundCount = static_cast<std::uint16_t>(bin.foregroundCount + 1);
        if (locks_ && static_cast<float>(bin.foregroundCount) / frameRate_ >= settings_.timeUntilAlwaysForeground) {
            bin.backgroundProbability = 0.0f;
            bin.alwaysForeground = 1;
        }
    }

    // index: the bin's place in the ring. Once: the bin is not raised yet in this update.
    template <bool Once, bool Plain>
    bool raise(std::uint64_t index) {
        Bin& bin = ringBins_[index];
        if (!Plain && locks_ && bin.alwaysForeground) {
            return false;
        }
        if (!Once) {
            std::uint8_t& raised = raised_[index];
            if (raised == raisedPass_) {
                return false;
            }
            raised = raisedPass_;
        }
        detail::raiseBin(bin, backgroundStep_);
        return true;
    }

    void average(Bin& bin, float intensity) const { detail::averageIntensity(bin, intensity, averaging_); }

    ProbabilisticBackgroundModel& model_;
    const ProbabilisticFilterSettings& settings_;
    const LidarRegionOfInterest* exclude_;
    ytl::MutableSlice<Bin> handle_;
    Bin* bins_;
    RayPasses& rays_;
    const std::uint32_t numA_;
    const std::uint64_t D_;
    const std::int32_t lastD_;
    const double maxBinDistance_;
    const float backgroundStep_;
    const float foregroundStep_;
    const float accelerationCoefficient_;
    const float frameRate_;
    const bool useNan_;
    const bool ignoresNan_;
    const bool tracksFarthest_;
    const bool changingRate_;
    const bool locks_;
    const bool lookAhead_;
    const detail::AveragingWeights averaging_;
    // The ring at hand (startRing).
    std::size_t ring_ = 0;
    Bin* ringBins_ = nullptr;
    std::uint16_t* nanCounts_ = nullptr;
    std::uint16_t* farthest_ = nullptr;
    std::uint32_t current_ = 0;
    std::uint8_t raisedPass_ = 0;
    std::uint32_t* pass_ = nullptr;
    std::int32_t* lowered_ = nullptr;
    std::uint8_t* raised_ = nullptr;
};

ProbabilisticBackgroundModel::UpdateSpan ProbabilisticBackgroundModel::updateSpan(const Cloud& cloud,
                                                                                  std::int64_t frameCounter) const {
    if (cloud.rows > rings_ || cloud.columns == 0) {
        throw std::logic_error("background model update of a cloud the model does not cover");
    }
    const std::uint64_t columns = cloud.columns;
    const std::uint64_t every = settings_.updateEveryNthFrame;
    UpdateSpan span;
    span.count = columns;
    if (frameCounter >= WARM_UP_FRAMES) {
        span.count = std::min<std::uint64_t>(
            columns, static_cast<std::uint64_t>(static_cast<float>(columns) / static_cast<float>(every)));
    }
    const unsigned __int128 progress =
        static_cast<unsigned __int128>(columns + 1) * static_cast<unsigned __int128>(frameCounter) / every;
    span.first = static_cast<std::uint64_t>(progress % columns);
    return span;
}

void ProbabilisticBackgroundModel::indexRing(const Cloud& cloud, std::size_t ring, RingIndices& indices) const {
    const Polar* polar = cloud.polar + ring * cloud.columns;
    indices.angular.resize(cloud.columns);
    indices.distance.resize(cloud.columns);
    const std::int32_t numA = static_cast<std::int32_t>(settings_.numAngularBins);
    const detail::IndexScales scales{static_cast<double>(angularBinWidth_), settings_.maxBinDistance,
                                     static_cast<double>(numDistanceBins_), numA};
    if (detail::indexPoints(polar, cloud.columns, scales, indices.angular.data(), indices.distance.data())) {
        // Some θ + π lies a turn or more from 0: those take the reduction.
        for (std::size_t c = 0; c < cloud.columns; ++c) {
            if (!(std::fabs(static_cast<double>(polar[c].horizontalAngle) + bin_index::PI) < bin_index::TWO_PI)) {
                indices.angular[c] = angularBin(polar[c].horizontalAngle);
            }
        }
    }
    const bool useNan = settings_.useNanAsUnobstructed;
    const auto readsBin = [polar, useNan](std::size_t c) {
        return isReturn(polar[c].range) || (useNan && !std::isnan(polar[c].horizontalAngle));
    };
    static_assert(RingIndices::NOT_ASCENDING == detail::NOT_RISING, "one value for a ring whose bins do not rise");
    indices.ascendingFrom = detail::risingFrom(indices.angular.data(), cloud.columns, numA, readsBin);
}

void ProbabilisticBackgroundModel::updateBackgroundModel(const Cloud& cloud, std::int64_t frameCounter,
                                                         const ProbabilitySteps& steps,
                                                         const LidarRegionOfInterest* exclude) {
    const UpdateSpan span = updateSpan(cloud, frameCounter);
    Update update(*this, steps, exclude);
    for (std::size_t r = 0; r < cloud.rows; ++r) {
        indexRing(cloud, r, ringIndices_);
        update.ring(cloud, r, span, ringIndices_, [](std::uint64_t, std::uint64_t) {});
    }
}

void ProbabilisticBackgroundModel::updateAndClassify(const Cloud& cloud, std::int64_t frameCounter,
                                                     const ProbabilitySteps& steps,
                                                     const LidarRegionOfInterest* exclude,
                                                     pellin::PointClassification* classes) {
    const UpdateSpan span = updateSpan(cloud, frameCounter);
    Update update(*this, steps, exclude);
    Noise noise;
    BadPoint bad;
    bool classified = true;
    for (std::size_t r = 0; r < cloud.rows; ++r) {
        indexRing(cloud, r, ringIndices_);
        if (settings_.noiseFilterEnabled || !classified) {
            // The noise runs follow the columns in order; after a bad point only the update goes on.
            update.ring(cloud, r, span, ringIndices_, [](std::uint64_t, std::uint64_t) {});
            classified = classified && classifyRing(cloud, r, ringIndices_, noise, classes, bad);
        } else if (ringIndices_.ascendingFrom != RingIndices::NOT_ASCENDING) {
            updateAndLabelInOrder(update, cloud, r, span, classes);
        } else {
            classified = updateAndLabelRing(update, cloud, r, span, classes, bad);
        }
    }
    if (!classified) {
        throwBadProbabilisticIndex(bad.column, bad.theta);
    }
    labelNoise(noise, classes);
}

// The rays of a ring whose angular bins rise strictly from one column on: each ray is touched
// once. No point of the ring maps to no bin (RingIndices::ascendingFrom).
void ProbabilisticBackgroundModel::updateAndLabelInOrder(Update& update, const Cloud& cloud, std::size_t ring,
                                                         const UpdateSpan& span, pellin::PointClassification* classes) {
    if (!update.plain()) {
        updateAndLabelInOrderWithOptions(update, cloud, ring, span, classes);
    } else if (update.lookAhead() && cloud.columns > LOOKAHEAD_POINTS) {
        // The run wraps its look-ahead once around the ring: a ring of no more columns than it
        // looks ahead is too short for it (and small enough to need none).
        updateAndLabelPlainInOrder<true>(update, cloud, ring, span, classes);
    } else {
        updateAndLabelPlainInOrder<false>(update, cloud, ring, span, classes);
    }
}

// In column order (the points' steps commute): the span's columns updated and labelled or put aside
// (updatePlainRun), the others labelled or put aside; then the labels of those put aside.
template <bool LookAhead>
void ProbabilisticBackgroundModel::updateAndLabelPlainInOrder(Update& update, const Cloud& cloud, std::size_t ring,
                                                              const UpdateSpan& span,
                                                              pellin::PointClassification* classes) {
    update.startRing(ring);
    const detail::PlainRing values = update.plainRing(cloud, ring, ringIndices_);
    pellin::PointClassification* ringClasses = classes + ring * cloud.columns;
    const std::uint64_t columns = cloud.columns;
    deferredColumns_.resize(columns);
    std::uint32_t* const deferred = deferredColumns_.data();
    std::uint32_t* end = deferred;
    // The span's columns: [first, first + count), wrapping.
    const std::uint64_t spanEnd = span.first + span.count;
    if (spanEnd <= columns) {
        end = detail::deferPlainRun(values, 0, span.first, ringClasses, end);
        end = detail::updatePlainRun<LookAhead>(values, span.first, spanEnd, ringClasses, end);
        end = detail::deferPlainRun(values, spanEnd, columns, ringClasses, end);
    } else {
        end = detail::updatePlainRun<LookAhead>(values, 0, spanEnd - columns, ringClasses, end);
        end = detail::deferPlainRun(values, spanEnd - columns, span.first, ringClasses, end);
        end = detail::updatePlainRun<LookAhead>(values, span.first, columns, ringClasses, end);
    }
    detail::labelDeferred<LookAhead>(values, ringLabels(*this, ring), deferred, end, ringClasses);
}

// The update goes in the order the bins rise, and a point that reads a bin is labelled once the next
// such point is updated, since no later point touches its ray or those beside it. Points that read
// no bin are labelled at once.
void ProbabilisticBackgroundModel::updateAndLabelInOrderWithOptions(Update& update, const Cloud& cloud,
                                                                    std::size_t ring, const UpdateSpan& span,
                                                                    pellin::PointClassification* classes) {
    const std::int32_t* angular = ringIndices_.angular.data();
    const float* distance = ringIndices_.distance.data();
    const std::uint64_t columns = cloud.columns;
    const detail::RingLabels labels = ringLabels(*this, ring);
    const double maxBinDistance = settings_.maxBinDistance;
    const bool useNan = settings_.useNanAsUnobstructed;
    const Polar* polar = cloud.polar + ring * columns;
    const Intensity* intensity = cloud.intensity + ring * columns;
    pellin::PointClassification* ringClasses = classes + ring * columns;
    const auto label = [&](std::uint64_t c) __attribute__((always_inline)) {
        const float range = polar[c].range;
        if (static_cast<double>(range) >= maxBinDistance) {
            ringClasses[c] = pellin::PointClassification::background();
        } else {
            labelNearPoint(labels, range, polar[c].horizontalAngle, intensity[c].intensity, angular[c], distance[c],
                           ringClasses[c]);
        }
    };
    std::uint64_t pending = columns;
    update.ringInOrder(
        cloud, ring, span, ringIndices_,
        ringIndices_.ascendingFrom, [&](std::uint64_t c) __attribute__((always_inline)) {
            const float range = polar[c].range;
            if (!isReturn(range) && (!useNan || std::isnan(polar[c].horizontalAngle))) {
                label(c);
                return;
            }
            if (pending != columns) {
                label(pending);
            }
            pending = c;
        });
    if (pending != columns) {
        label(pending);
    }
}

// A point's label reads the bins of its ray and of the rays beside it, as they are once the ring's
// update is done: it is taken as soon as the last update step that touches any of them has run,
// a few steps behind the update, while those bins are still in the cache. Points that are not
// ready by then (a ray touched again later, as at the wrap of the span) and those the update does
// not visit are labelled after it. The labels do not depend on their order; the first bad point
// reported is the one of the lowest column, as in a pass in column order.
bool ProbabilisticBackgroundModel::updateAndLabelRing(Update& update, const Cloud& cloud, std::size_t ring,
                                                      const UpdateSpan& span, pellin::PointClassification* classes,
                                                      BadPoint& bad) {
    const std::int32_t* angular = ringIndices_.angular.data();
    const float* distance = ringIndices_.distance.data();
    const std::uint64_t columns = cloud.columns;
    const std::int32_t lastA = static_cast<std::int32_t>(settings_.numAngularBins) - 1;
    // Per ray, 1 + the last step that touches it; 0: none (steps fit: a cloud has at most 2³² − 1 points).
    std::vector<std::uint32_t>& lastTouchRays = lastTouch_;
    lastTouchRays.assign(settings_.numAngularBins, 0);
    std::uint32_t* lastTouch = lastTouchRays.data();
    for (std::uint64_t k = 0, c = span.first; k < span.count; ++k, c = c + 1 == columns ? 0 : c + 1) {
        const std::int32_t a = angular[c];
        if (a >= 0 && a <= lastA) {
            lastTouch[a] = static_cast<std::uint32_t>(k + 1);
        }
    }
    const auto readyAfter = [lastTouch, angular, lastA](std::uint64_t c) -> std::uint32_t {
        const std::int32_t a = angular[c];
        if (a < 0 || a > lastA) {
            return 0;
        }
        return std::max({lastTouch[a > 0 ? a - 1 : 0], lastTouch[a], lastTouch[a < lastA ? a + 1 : lastA]});
    };
    const detail::RingLabels labels = ringLabels(*this, ring);
    const double maxBinDistance = settings_.maxBinDistance;
    const Polar* polar = cloud.polar + ring * columns;
    const Intensity* intensity = cloud.intensity + ring * columns;
    pellin::PointClassification* ringClasses = classes + ring * columns;
    std::size_t firstBad = columns;
    const auto label = [&](std::uint64_t c) __attribute__((always_inline)) {
        const float range = polar[c].range;
        if (static_cast<double>(range) >= maxBinDistance) {
            ringClasses[c] = pellin::PointClassification::background();
        } else if (!labelNearPoint(labels, range, polar[c].horizontalAngle, intensity[c].intensity, angular[c],
                                   distance[c], ringClasses[c]) &&
                   c < firstBad) {
            firstBad = c;
        }
    };
    const auto columnOfStep = [&](std::uint64_t k) { return (span.first + k) % columns; };
    std::vector<std::uint32_t>& deferred = deferredColumns_;
    deferred.clear();
    update.ring(cloud, ring, span, ringIndices_, [&](std::uint64_t k, std::uint64_t column) {
        if (k < LABEL_LAG) {
            return;
        }
        // The column LABEL_LAG steps back (span.count ≤ columns, so column ≥ LABEL_LAG or wrapped).
        const std::uint64_t c = column >= LABEL_LAG ? column - LABEL_LAG : column + columns - LABEL_LAG;
        if (readyAfter(c) <= k + 1) {
            label(c);
        } else {
            deferred.push_back(static_cast<std::uint32_t>(c));
        }
    });
    for (std::uint64_t k = span.count > LABEL_LAG ? span.count - LABEL_LAG : 0; k < span.count; ++k) {
        label(columnOfStep(k));
    }
    for (const std::uint32_t c : deferred) {
        label(c);
    }
    for (std::uint64_t k = span.count; k < columns; ++k) {
        label(columnOfStep(k));
    }
    if (firstBad < columns) {
        bad = BadPoint{firstBad, polar[firstBad].horizontalAngle};
        return false;
    }
    return true;
}

// ---- classification -------------------------------------------------------------------------

pellin::PointClassification ProbabilisticBackgroundModel::getPointClassification(const Bin& own, const Bin& previous,
                                                                                 const Bin& next) {
    return isPointClassificationProbBackground(own, previous, next) ? pellin::PointClassification::background()
                                                                    : pellin::PointClassification::foreground();
}

bool ProbabilisticBackgroundModel::isNoiseBoundary(float range, float previousRange, float scale, float offset) {
    return std::isnan(range) || range * scale + offset > std::fabs(range - previousRange);
}

void ProbabilisticBackgroundModel::noiseStep(const Cloud& cloud, std::size_t column, std::size_t index,
                                             Noise& noise) const {
    const float range = cloud.polar[index].range;
    if (column == 0) {
        if (isReturn(range)) {
            noise.previousRange = range;
        }
    } else if (isReturn(cloud.polar[index - 1].range)) {
        noise.lastValid = static_cast<std::uint32_t>(index - 1);
        noise.previousRange = cloud.polar[index - 1].range;
    }
    const float judged = isReturn(range) ? range : std::numeric_limits<float>::quiet_NaN();
    if (isNoiseBoundary(judged, noise.previousRange, settings_.noiseRadiusScale, settings_.noiseRadiusOffset)) {
        const std::uint32_t length = noise.end - noise.start;
        if (static_cast<std::uint32_t>(settings_.minNumNoisePoints) <= length &&
            length < static_cast<std::uint32_t>(settings_.maxNumNoisePoints)) {
            noise.ranges.emplace(noise.start, noise.end);
        }
        noise.start = 0;
        noise.end = 0;
    } else {
        noise.end = noise.lastValid;
        if (noise.start == 0) {
            noise.start = noise.lastValid;
        }
    }
}

void ProbabilisticBackgroundModel::applyClassification(const Cloud& cloud, pellin::PointClassification* classes) const {
    if (cloud.rows > rings_) {
        throw std::logic_error("classification of a cloud the background model does not cover");
    }
    RingIndices indices;
    Noise noise;
    BadPoint bad;
    for (std::size_t r = 0; r < cloud.rows; ++r) {
        indexRing(cloud, r, indices);
        if (!classifyRing(cloud, r, indices, noise, classes, bad)) {
            throwBadProbabilisticIndex(bad.column, bad.theta);
        }
    }
    labelNoise(noise, classes);
}

bool ProbabilisticBackgroundModel::classifyRing(const Cloud& cloud, std::size_t ring, const RingIndices& indices,
                                                Noise& noise, pellin::PointClassification* classes,
                                                BadPoint& bad) const {
    const Bin* bins = bins_.cbegin();
    const std::int32_t lastA = static_cast<std::int32_t>(settings_.numAngularBins) - 1;
    const std::int32_t lastD = numDistanceBins_ - 1;
    noise.previousRange = 0.0f;
    noise.lastValid = 0;
    Noise* runs = settings_.noiseFilterEnabled ? &noise : nullptr;
    for (std::size_t c = 0; c < cloud.columns; ++c) {
        if (c + LOOKAHEAD_POINTS < cloud.columns) {
            const std::int32_t ahead = indices.angular[c + LOOKAHEAD_POINTS];
            if (ahead >= 0 && ahead <= lastA) {
                const std::int32_t d =
                    std::min(static_cast<std::int32_t>(indices.distance[c + LOOKAHEAD_POINTS]), lastD);
                detail::prefetchLine(bins + rayStart(ring, std::max(ahead - 1, 0)) + d);
                detail::prefetchLine(bins + rayStart(ring, ahead) + d);
                detail::prefetchLine(bins + rayStart(ring, std::min(ahead + 1, lastA)) + d);
            }
        }
        if (!classifyPoint(cloud, ring, c, indices, runs, classes)) {
            bad = BadPoint{c, cloud.polar[ring * cloud.columns + c].horizontalAngle};
            return false;
        }
    }
    return true;
}

bool ProbabilisticBackgroundModel::classifyPoint(const Cloud& cloud, std::size_t ring, std::size_t c,
                                                 const RingIndices& indices, Noise* noise,
                                                 pellin::PointClassification* classes) const {
    const std::size_t i = ring * cloud.columns + c;
    const float range = cloud.polar[i].range;
    if (static_cast<double>(range) >= settings_.maxBinDistance) {
        classes[i] = pellin::PointClassification::background();
        return true;
    }
    if (noise != nullptr) {
        noiseStep(cloud, c, i, *noise);
    }
    return labelNearPoint(ringLabels(*this, ring), range, cloud.polar[i].horizontalAngle, cloud.intensity[i].intensity,
                          indices.angular[c], indices.distance[c], classes[i]);
}

void ProbabilisticBackgroundModel::labelNoise(const Noise& noise, pellin::PointClassification* classes) {
    for (const auto& run : noise.ranges) {
        for (std::uint64_t k = static_cast<std::uint64_t>(run.first) + 1; k <= run.second; ++k) {
            classes[k] = pellin::PointClassification::background();
        }
    }
}

// ---- background points ----------------------------------------------------------------------

void ProbabilisticBackgroundModel::populateBackgroundPolarSlice(const Cloud& cloud) {
    const float v = static_cast<float>(settings_.maxBinDistance / static_cast<double>(numDistanceBins_));
    const double w = static_cast<double>(angularBinWidth_);
    ytl::Slice<Polar> points;
    detail::reserveLargeColumn(points, bins_.size());
    float elevation = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t r = 0; r < rings_; ++r) {
        if (r < cloud.rows) {
            elevation = std::numeric_limits<float>::quiet_NaN();
            for (std::size_t c = 0; c < cloud.columns; ++c) {
                const float candidate = cloud.polar[r * cloud.columns + c].verticalAngle;
                if (!std::isnan(candidate)) {
                    elevation = candidate;
                    break;
                }
            }
        }
        for (std::uint32_t a = 0; a < settings_.numAngularBins; ++a) {
            const float product = static_cast<float>((static_cast<double>(a) + 0.5) * w);
            const float angle = static_cast<float>(static_cast<double>(product) + bin_index::PI);
            for (std::int32_t d = 0; d < numDistanceBins_; ++d) {
                const float range = static_cast<float>((static_cast<double>(d) + 0.5) * static_cast<double>(v));
                points.push_back(Polar(range, angle, elevation));
            }
        }
    }
    polar_ = std::move(points);
}

}  // namespace varnello
