/*
 * Keeps, for each ring and angular bin, the farthest range seen, and treats that as the
 * background. A point beyond the learned range extends it and counts as background; a nearer point
 * is background only if it lies close to the learned ranges of its bin and the two neighbours. NaN
 * marks a bin with nothing learned, both at the start and after a timed reset. Cells are stored
 * ring by ring, and polar_ and bins_ share the same index.
 */
#include <background_filter/RadialBackgroundModel.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <background_filter/BinIndex.h>

namespace varnello {

namespace {

constexpr std::int64_t TICKS_PER_SECOND = 10000000;

[[noreturn]] void throwBadIndex(std::int32_t index, float theta) {
    std::ostringstream text;
    text << "RadialBackgroundFilter got bad horizontal index: " << index << "; theta: " << std::fixed
         << std::setprecision(6) << theta;
    throw std::runtime_error(text.str());
}

// The smaller of a and b, ignoring NaN.
float minLearned(float a, float b) { return std::isnan(b) || b >= a ? a : b; }

}  // namespace

RadialBackgroundModel::RadialBackgroundModel(const RadialFilterSettings& settings, std::int64_t nowTicks)
    : settings_(settings), angularBinWidth_(bin_index::angularBinWidth(settings.numAngularBins)),
      lastResetTime_(nowTicks) {
    // Checked before the reserves so that an unsuitable bin count never reaches the allocation.
    if (!fits(settings.numAngularBins)) {
        throw std::length_error("radial background model shape out of bounds");
    }
    const std::size_t n = RINGS * settings.numAngularBins;
    polar_.reserve(n);
    bins_.reserve(n);
    Bin unlearned;
    unlearned.backgroundProbability = 0.0f;
    const double halfWidth = static_cast<double>(angularBinWidth_) / 2;
    for (std::size_t r = 0; r < RINGS; ++r) {
        for (std::uint32_t b = 0; b < settings.numAngularBins; ++b) {
            const float product = static_cast<float>(b) * angularBinWidth_;
            // Bins start at -pi, and half a width moves the angle to the middle. With a width of
            // pi/2, bin 0 is centred at about -2.356 and bin 3 at about 2.356.
            const float centre = static_cast<float>(static_cast<double>(product) - bin_index::PI + halfWidth);
            polar_.push_back(Polar(std::numeric_limits<float>::quiet_NaN(), centre, RING_ELEVATIONS[r]));
            bins_.push_back(unlearned);
        }
    }
}

// Inverse of the bin layout in the constructor: with a width of pi/2, theta 0 gives q = 2 and so
// bin 2. Theta near +pi gives q near the bin count, the edge handed to foldUpperEdge. The caller
// still has to check the range of the result.
std::int32_t RadialBackgroundModel::angularBin(float theta) const {
    const double q = (static_cast<double>(theta) + bin_index::PI) / static_cast<double>(angularBinWidth_);
    return bin_index::foldUpperEdge(bin_index::truncateToInt32(q), static_cast<std::int32_t>(settings_.numAngularBins));
}

void RadialBackgroundModel::resetIfDue(ytl::MutableSlice<Polar>& ranges, std::int64_t nowTicks) {
    // An interval of zero or less turns resets off. Otherwise the elapsed time must exceed it: 60
    // seconds means more than 600000000 ticks since construction or the last reset.
    if (settings_.resetInterval > 0 && nowTicks - lastResetTime_ > settings_.resetInterval * TICKS_PER_SECOND) {
        for (Polar& p : ranges) {
            p.range = std::numeric_limits<float>::quiet_NaN();
        }
        lastResetTime_ = nowTicks;
    }
}

// The caller must fill classes beforehand, since only background labels are written. Both arrays
// hold rows * columns entries, row after row.
void RadialBackgroundModel::classify(const Polar* points, std::size_t rows, std::size_t columns,
                                     pellin::PointClassification* classes, std::int64_t nowTicks) {
    // A surplus row would index past the last ring of the model.
    if (rows > RINGS) {
        throw std::logic_error("radial background model given more rows than rings");
    }
    ytl::MutableSlice<Polar> model(polar_);
    ytl::MutableSlice<Bin> bins(bins_);
    resetIfDue(model, nowTicks);
    const std::int32_t count = static_cast<std::int32_t>(settings_.numAngularBins);
    for (std::size_t r = 0; r < rows; ++r) {
        Polar* ring = model.begin() + r * settings_.numAngularBins;
        for (std::size_t c = 0; c < columns; ++c) {
            const std::size_t i = r * columns + c;
            const float range = points[i].range;
            if (!bin_index::isReturn(range)) {
                continue;
            }
            const std::int32_t h = angularBin(points[i].horizontalAngle);
            // Stops an index outside the ring before it is used for access. Points handled earlier
            // in the cloud have already changed the model by then.
            if (h < 0 || h >= count) {
                throwBadIndex(h, points[i].horizontalAngle);
            }
            const float learned = ring[h].range;
            // The bins form a circle, so bin 0 and the last bin are neighbours.
            const float left = ring[h == 0 ? count - 1 : h - 1].range;
            const float right = ring[h + 1 == count ? 0 : h + 1].range;
            // The NaN test is needed because any comparison with NaN is false, and an unlearned
            // bin would never take its first range.
            if (std::isnan(learned) || range > learned) {
                ring[h].range = range;
                bins[r * settings_.numAngularBins + h].backgroundProbability = 1.0f;
                classes[i] = pellin::PointClassification::background();
            } else if (minLearned(minLearned(learned, left), right) - range < settings_.distanceBinLength) {
                // With learned 20.0, left 19.5, right NaN and a distanceBinLength of 0.2, the
                // smallest range is 19.5: a point at 19.4 is background, while one at 19.0 keeps
                // its label.
                classes[i] = pellin::PointClassification::background();
            }
        }
    }
}

}  // namespace varnello
