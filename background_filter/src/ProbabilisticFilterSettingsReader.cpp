/*
 * Builds the settings of the probabilistic background filter from a settings store, starting from
 * the settings in force. The public reader copies the current settings, lets the helpers overwrite
 * fields of that copy group by group, and finally checks the combined model shape, which the
 * single-value checks cannot judge. Refusals and outdated keys are reported through the logger,
 * and the caller's current settings are never modified.
 */
#include <background_filter/SettingsReaders.h>

#include <background_filter/RadialProbabilisticBackgroundFilter.h>

#include <cmath>
#include <limits>
#include <string>

#include "SettingsChecks.h"

namespace varnello {

namespace {

using detail::isPositiveFinite;
using detail::read;
using detail::readChecked;

// The trailing dot lets a key be appended directly: SECTION + "NoiseFilter.Radius.scale" gives
// "BackgroundFilter.NoiseFilter.Radius.scale".
const std::string SECTION = "BackgroundFilter.";

// Gives the time settings one shared rule and one shared wording, so a new time setting should be
// read through here rather than with its own predicate.
void readTime(const SettingsManager& store, const Logger& logger, const std::string& key, float& value) {
    readChecked(store, logger, key, value, isPositiveFinite, "a positive number of seconds");
}

// Only reports: the values under the former keys are not read or converted, so a store that holds
// nothing but these keys does not influence the two times that replaced them.
void reportFormerKeys(const SettingsManager& store, const Logger& logger) {
    if (store.exists(SECTION + "fadeOutTime")) {
        logger.errorStream() << "Setting <fadeOutTime> in section <BackgroundFilter> is no longer supported. Use "
                                "<timeUntilBackground> instead (use the same value).";
    }
    // By the formula in the message, a fadeOutTime of 100 with a ratio of 5 becomes a
    // timeUntilForeground of 20.
    if (store.exists(SECTION + "backgroundToForegroundRatio")) {
        logger.errorStream() << "Setting <backgroundToForegroundRatio> in section <BackgroundFilter> is no longer "
                                "supported. Use <timeUntilForeground> instead. To convert between the settings, note "
                                "that <timeUntilForeground> = <fadeOutTime>/<backgroundToForegroundRatio>";
    }
}

// Each value is tested by itself here. Whether the two lengths give a usable number of distance
// bins, and whether the whole model fits, is left to checkModelSize, which therefore has to run
// afterwards.
void readModelShape(const SettingsManager& store, const Logger& logger, ProbabilisticFilterSettings& s) {
    readChecked(
        store, logger, SECTION + "numAngularBins", s.numAngularBins, [](std::uint32_t n) { return n > 0; },
        "at least 1");
    readChecked(store, logger, SECTION + "distanceBinLength", s.distanceBinLength, isPositiveFinite,
                "a positive length");
    // The condition is spelt out for a double: infinity and NaN fail isfinite, while zero and
    // negative lengths fail the second test.
    readChecked(
        store, logger, SECTION + "maxBinDistance", s.maxBinDistance,
        [](double d) { return std::isfinite(d) && d > 0.0; }, "a positive length");
}

// Each group is looked up only if its parent key exists; without it, the fields of that group keep
// the values they had on entry. The enabled flag does not gate the other keys, so the parameters
// of a disabled filter are read as well.
void readOptionalFilters(const SettingsManager& store, const Logger& logger, ProbabilisticFilterSettings& s) {
    if (store.exists(SECTION + "ForegroundAcceleration")) {
        read(store, SECTION + "ForegroundAcceleration.enabled", s.foregroundAccelerationEnabled);
        readTime(store, logger, SECTION + "ForegroundAcceleration.timeUntilForegroundRateDoubles",
                 s.timeUntilForegroundRateDoubles);
    }
    if (store.exists(SECTION + "ForegroundLock")) {
        read(store, SECTION + "ForegroundLock.enabled", s.foregroundLockEnabled);
        readTime(store, logger, SECTION + "ForegroundLock.timeUntilAlwaysForeground", s.timeUntilAlwaysForeground);
    }
    if (store.exists(SECTION + "IntensityFilter")) {
        read(store, SECTION + "IntensityFilter.enabled", s.intensityFilterEnabled);
        read(store, SECTION + "IntensityFilter.intensityThreshold", s.intensityThreshold);
        read(store, SECTION + "IntensityFilter.localIntensityDiffRatio", s.localIntensityDiffRatio);
        read(store, SECTION + "IntensityFilter.localIntensityAveragingFactorUp", s.localIntensityAveragingFactorUp);
        read(store, SECTION + "IntensityFilter.localIntensityAveragingFactorDown", s.localIntensityAveragingFactorDown);
    }
    if (store.exists(SECTION + "NoiseFilter")) {
        read(store, SECTION + "NoiseFilter.enabled", s.noiseFilterEnabled);
        read(store, SECTION + "NoiseFilter.minNumNoisePoints", s.minNumNoisePoints);
        read(store, SECTION + "NoiseFilter.maxNumNoisePoints", s.maxNumNoisePoints);
        read(store, SECTION + "NoiseFilter.Radius.scale", s.noiseRadiusScale);
        read(store, SECTION + "NoiseFilter.Radius.offset", s.noiseRadiusOffset);
    }
}

void readMissingReturns(const SettingsManager& store, const Logger& logger, ProbabilisticFilterSettings& s) {
    read(store, SECTION + "useNanAsUnobstructed", s.useNanAsUnobstructed);
    // The field is wider than the per-ray count it is compared with, so the limit comes from the
    // count: 65535 passes, whereas 65536 could never be reached by a 16-bit count.
    readChecked(
        store, logger, SECTION + "consecutiveNanCountNeeded", s.consecutiveNanCountNeeded,
        [](std::uint32_t n) { return n <= std::numeric_limits<std::uint16_t>::max(); },
        "at most 65535 (the count of a ray is 16-bit)");
    read(store, SECTION + "useNanAsUnobstructed.countTowardsFarthestSeen", s.countTowardsFarthestSeen);
    read(store, SECTION + "certaintyBeforeIgnoringNaNs", s.certaintyBeforeIgnoringNaNs);
}

// The bins the shape gives must exist and the model must fit; otherwise the current shape stays.
void checkModelSize(const Logger& logger, const ProbabilisticFilterSettings& current, ProbabilisticFilterSettings& s) {
    // A result of 0 marks a pair of lengths that gives no usable bin count. Both lengths go back
    // together because the count depends on the pair; restoring just one could combine a new
    // length with an old one that does not suit it.
    if (s.numDistanceBins() == 0) {
        logger.warnStream() << "Refused " << SECTION << "maxBinDistance " << valueText(s.maxBinDistance) << " with "
                            << SECTION << "distanceBinLength " << valueText(s.distanceBinLength)
                            << ": they must give 1 to 65535 distance bins; keeping "
                            << valueText(current.maxBinDistance) << " and " << valueText(current.distanceBinLength);
        s.maxBinDistance = current.maxBinDistance;
        s.distanceBinLength = current.distanceBinLength;
    }
    // Runs after the lengths are settled, since it uses the bin count they give. The angular bins
    // and both lengths are restored as one set, because the model size depends on all of them.
    if (!ProbabilisticBackgroundModel::fits(RadialProbabilisticBackgroundFilter::INITIAL_RINGS, s.numAngularBins,
                                            s.numDistanceBins())) {
        logger.warnStream() << "Refused " << s.numAngularBins << " angular bins with " << s.numDistanceBins()
                            << " distance bins: the model would exceed " << ProbabilisticBackgroundModel::MAX_ELEMENTS
                            << " elements; keeping " << current.numAngularBins << " angular bins and "
                            << current.numDistanceBins() << " distance bins";
        // The warning above has to be written before these assignments, as it prints the refused
        // counts from s.
        s.numAngularBins = current.numAngularBins;
        s.maxBinDistance = current.maxBinDistance;
        s.distanceBinLength = current.distanceBinLength;
    }
}

}  // namespace

// Returns a complete settings object by value and applies nothing itself, so the caller decides
// when the result takes effect.
ProbabilisticFilterSettings readProbabilisticFilterSettings(const SettingsManager& store,
                                                            const ProbabilisticFilterSettings& current,
                                                            const Logger& logger) {
    reportFormerKeys(store, logger);
    // Working on a copy keeps current intact as the fallback that checkModelSize needs at the end.
    ProbabilisticFilterSettings s = current;
    readModelShape(store, logger, s);
    readTime(store, logger, SECTION + "timeUntilBackground", s.timeUntilBackground);
    readTime(store, logger, SECTION + "timeUntilForeground", s.timeUntilForeground);
    readChecked(
        store, logger, SECTION + "updateEveryNthFrame", s.updateEveryNthFrame, [](std::uint32_t n) { return n > 0; },
        "at least 1");
    readOptionalFilters(store, logger, s);
    readMissingReturns(store, logger, s);
    // Zero is the only count refused; negative counts pass, which is why the field is signed and
    // the test is not n > 0 as for updateEveryNthFrame.
    readChecked(
        store, logger, SECTION + "publishBackgroundEveryNthFrame", s.publishBackgroundEveryNthFrame,
        [](std::int32_t n) { return n != 0; }, "a count other than 0");
    checkModelSize(logger, current, s);
    return s;
}

}  // namespace varnello
