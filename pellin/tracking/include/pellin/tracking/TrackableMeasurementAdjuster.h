#pragma once

#include <pellin/clustering/ClusterMap.h>
#include <core/Pose.h>
#include <pellin_types/IDHash.h>
#include <pellin_types/TrackableID.h>
#include <ytl/PointTypes.h>
#include <ytl/Producer.h>

#include <boost/circular_buffer.hpp>

#include <Eigen/Geometry>

#include <unordered_map>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The running mean of the last `size` values pushed.
class AveragingWindow {
public:
    explicit AveragingWindow(int size) : values_(static_cast<std::size_t>(size) + 1), size_(size) {}
    float push(float value);
    float mean() const { return mean_; }

private:
    boost::circular_buffer<float> values_;
    int size_;
    float mean_ = 0.0f;
};

/// The adjuster's settings.
struct MeasurementAdjusterSettings {
    bool enable = true;              ///< stabilise slow vehicles
    int windowSize = 1;              ///< frames, at least 1
    float velocityThreshold = 1.5f;  ///< m/s
};

/// Reads "enable", "velocityThreshold" and "windowSize" of the current section, each with its value
/// in current as default; a window below 1 is refused with a warning and current's size kept.
MeasurementAdjusterSettings readMeasurementAdjusterSettings(SettingsManager& settings,
                                                            const MeasurementAdjusterSettings& current);

namespace detail {

/**
 * Rewrites each associated measurement so that it refers to the same point of the object as its
 * prediction: the measured box is turned to within a quarter turn of the predicted heading, the
 * position moved onto the matching point of the measured box (the box centre, or for vehicles the
 * corner nearest the LiDAR), the height aligned, and slow vehicles' x and y averaged over a window.
 *
 * Threading: the owner calls `loadSettings`, `setLidarToTracking` and `slot` one at a time; the
 * output is emitted from `slot`, on the caller's thread. Failure: nothing is reported; a
 * measurement without heading is not turned, one without dimensions skips the size, position,
 * corner and height steps.
 */
template <class F>
class TrackableMeasurementAdjuster : public ytl::Producer<varnello::modules::TrackableMap<F>>,
                                     public MeasurementAdjusterSettings {
public:
    using TrackableMap = varnello::modules::TrackableMap<F>;

    /// Takes readMeasurementAdjusterSettings; a new window size drops the windows kept so far.
    void loadSettings(SettingsManager& settings);
    void setLidarToTracking(const Pose& pose) { trackingToLidar_ = poseToAffine3f(pose).inverse(); }

    void slot(const TrackableMap& predicted, TrackableMap associated);

private:
    void alignVehicleMeasurement(const core::State& predicted, core::State& measured) const;
    void stabilize(core::State& measured, TrackableID id);

    Eigen::Affine3f trackingToLidar_ = Eigen::Affine3f::Identity();
    std::unordered_map<TrackableID, std::pair<AveragingWindow, AveragingWindow>, IDHash<TrackableID>> windows_;
};

}  // namespace detail

/// Turns the measured heading by quarter turns to within 45 degrees of the predicted one, swapping
/// length and width after an odd number of turns. Nothing happens without both headings.
void alignHeading(const core::State& predicted, core::State& measured);
/// Moves the measured position so that it has the same offset from the measured reference point
/// as the predicted position has from the predicted one, and rewrites the anchor to match.
void alignPosition(const core::State& predicted, core::State& measured, const Eigen::Vector2f& predictedPoint,
                   const Eigen::Vector2f& measuredPoint);
/// Aligns the measured z on the box face (top or bottom) that moved least.
void alignHeight(const core::State& predicted, core::State& measured);

/// The adjuster over P, the Cartesian point type of its frame (`ytl::Cart<float, frames::World>`) or
/// that frame's tag (`frames::World`); both spellings name one class.
template <class P>
using TrackableMeasurementAdjuster = detail::TrackableMeasurementAdjuster<ytl::FrameOf_t<P>>;

#define VARNELLO_MEASUREMENT_ADJUSTER(F) extern template class detail::TrackableMeasurementAdjuster<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MEASUREMENT_ADJUSTER)
#undef VARNELLO_MEASUREMENT_ADJUSTER

}  // namespace varnello::pellin::modules
