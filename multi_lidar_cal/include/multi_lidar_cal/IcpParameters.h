#pragma once

// The tuning values of the scan registration, with their defaults. A plain record.

namespace varnello {
namespace calibration {

struct IcpParameters {
    double transformationEpsilon = 1e-6;
    int maximumIterations = 100;
    bool useReciprocalCorrespondences = true;
    // In the unit of the clouds.
    double maxCorrespondenceDistance = 100.0;
    // Fraction of the points kept by the random subsampling (0 to 1; 1 or more keeps every point);
    // the subsampling runs only when it differs from 1. Negative or non-finite: align refuses.
    double samplingRatio = 1.0;
    // k-d tree normals of unorganised scans: exactly one of the two is to be non-zero.
    double normalSearchRadius = 5.0;
    int normalKSearch = 0;
    // The degrees of freedom the registration estimates; the others stay at the guess.
    bool optimizeTranslationX = true;
    bool optimizeTranslationY = true;
    bool optimizeTranslationZ = true;
    bool optimizeRotationX = true;
    bool optimizeRotationY = true;
    bool optimizeRotationZ = true;
};

}  // namespace calibration
}  // namespace varnello
