/*
 * Reads the Mahalanobis estimator's settings over a current set and returns a checked copy. The
 * copy starts as current and each read offers the copy's own value as the default. The checks run
 * once all values are in, so a pair of size bounds is judged as a whole, whichever of the two was
 * read. A value or pair that fails is put back from current with a warning, and the rest of what
 * was read still takes effect.
 */
#include <pellin/association/AssociationSettings.h>

#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello::pellin::modules {

MahalanobisSettings readMahalanobisSettings(SettingsManager& settings, const MahalanobisSettings& current,
                                            const Logger& logger) {
    MahalanobisSettings next = current;
    next.maxAssociationRadius = settings.get("maxAssociationRadius", next.maxAssociationRadius);
    next.useDistancesCache = settings.get("useDistancesCache", next.useDistancesCache);
    next.maxPersonSize = settings.get("maxPersonSize", next.maxPersonSize);
    next.minPersonSize = settings.get("minPersonSize", next.minPersonSize);
    next.maxVehicleSize = settings.get("maxVehicleSize", next.maxVehicleSize);
    next.minVehicleSize = settings.get("minVehicleSize", next.minVehicleSize);
    {
        // The block ends section's life right after the six weights, so the checks below run
        // without it.
        utils::SettingsPathManager section(settings, "MahalanobisDistance", -1);
        next.proximityWeight = settings.get("proximityWeight", next.proximityWeight);
        next.overlapWeight = settings.get("overlapWeight", next.overlapWeight);
        next.measurementWeight = settings.get("measurementWeight", next.measurementWeight);
        next.sizeWeight = settings.get("sizeWeight", next.sizeWeight);
        next.histogramWeight = settings.get("histogramWeight", next.histogramWeight);
        next.pointWeight = settings.get("pointWeight", next.pointWeight);
    }
    // The negated comparison also catches NaN, for which > is false; a plain <= 0 test would let
    // NaN through.
    if (!(next.maxAssociationRadius > 0.0f)) {
        logger.warnStream() << "Mahalanobis Estimator: maxAssociationRadius " << next.maxAssociationRadius
                            << " must be above 0; keeping " << current.maxAssociationRadius;
        next.maxAssociationRadius = current.maxAssociationRadius;
    }
    // Both bounds go back together, because restoring one could mix two sets: with 1 and 2 current
    // and 5 and 4 read, restoring only the minimum would give 1 and 4. Equal bounds fail too.
    if (!(next.minPersonSize < next.maxPersonSize)) {
        logger.warnStream() << "Mahalanobis Estimator: minPersonSize " << next.minPersonSize
                            << " must be below maxPersonSize " << next.maxPersonSize << "; keeping "
                            << current.minPersonSize << " and " << current.maxPersonSize;
        next.minPersonSize = current.minPersonSize;
        next.maxPersonSize = current.maxPersonSize;
    }
    if (!(next.minVehicleSize < next.maxVehicleSize)) {
        logger.warnStream() << "Mahalanobis Estimator: minVehicleSize " << next.minVehicleSize
                            << " must be below maxVehicleSize " << next.maxVehicleSize << "; keeping "
                            << current.minVehicleSize << " and " << current.maxVehicleSize;
        next.minVehicleSize = current.minVehicleSize;
        next.maxVehicleSize = current.maxVehicleSize;
    }
    return next;
}

}  // namespace varnello::pellin::modules
