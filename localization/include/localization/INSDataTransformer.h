#pragma once
// What an INS record says about another frame of the same rigid platform, and
// the local east-north-up positions of the INS.
//
// Threading: a transformer has no lock (one thread per object). The producer's
// mutex guards `reset` and `getOrigin`; `slot` reads the origin without it, so
// `reset` must not run while records flow.
// Failure modes: an invalid or non-finite position is never converted, never
// becomes the origin and produces no output (a debug line only).

#include <memory>
#include <mutex>

#include <boost/optional.hpp>
#include <Eigen/Geometry>

#include <core/Pose.h>
#include <localization/INSData.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

namespace GeographicLib {
class LocalCartesian;
}

namespace varnello::localization::redesign {
namespace ins {

/// East, north and up metres from `origin`; the covariance is the geographic one, unchanged.
struct PositionCartesian {
    PositionGeographic origin;
    Measurement<double> x;
    Measurement<double> y;
    Measurement<double> z;
    Measurement<Eigen::Matrix3d> covariance{Eigen::Matrix3d::Zero()};
};

/// A position usable for conversion: all flags set and every value finite, latitude within ±90°.
bool isPositionConvertible(const PositionGeographic& position);

/// One record seen from the frame that the mounting transformation T leads to (p_target = R p_INS + t).
class INSDataTransformer {
public:
    INSDataTransformer(const INSData& data, const Pose& transformation);
    ~INSDataTransformer();
    INSDataTransformer(const INSDataTransformer&) = delete;
    INSDataTransformer& operator=(const INSDataTransformer&) = delete;

    void setINSData(const INSData& data);
    void setTransformation(const Pose& transformation);
    Pose getTransformation() const;
    const INSData& getINSData() const noexcept { return *record_; }

    /// The geographic position at the ENU offset t from the INS.
    PositionGeographic getPositionGeographic() const;
    /// The INS velocity plus the lever-arm term w x r, rotated into ENU by the record's orientation;
    /// without a valid orientation the term cannot be placed and the INS velocity is returned.
    VelocityENU getVelocityENU() const;
    LinearAcceleration getLinearAcceleration() const;
    OrientationENU getOrientationENU() const;
    AngularRate getAngularRate() const;
    AngularAcceleration getAngularAcceleration() const;

private:
    friend class INSDataTransformerModule;

    // Answers for the caller's record, which must outlive every query until the next record.
    void viewINSData(const INSData& data);
    void clearCaches();
    Eigen::Matrix3d rotation() const { return transformation_.linear(); }
    /// The target frame's origin in INS axes.
    Eigen::Vector3d leverArm() const;

    INSData data_;
    const INSData* record_ = &data_;  // `data_`, or the record a module emits the transformer for
    Eigen::Affine3d transformation_;
    mutable boost::optional<PositionGeographic> position_;
    mutable boost::optional<VelocityENU> velocity_;
    mutable boost::optional<LinearAcceleration> acceleration_;
    mutable boost::optional<OrientationENU> orientation_;
    mutable boost::optional<AngularRate> rate_;
    mutable boost::optional<AngularAcceleration> angularAcceleration_;
    // Made on the first geographic query and moved to a new record's position on the next one.
    mutable std::unique_ptr<GeographicLib::LocalCartesian> converter_;
    mutable bool converterStale_ = false;
};

/// Places INS records on a flat local map: the first valid position (or the given one) is the origin.
class CartesianProducer : public ytl::Producer<INSData, PositionCartesian>, public LoggedComponent {
public:
    CartesianProducer();
    /// Throws std::runtime_error for a position that cannot be the origin.
    explicit CartesianProducer(const PositionGeographic& origin);
    explicit CartesianProducer(const INSData& data);
    CartesianProducer(double latitude, double longitude, double altitude, const Eigen::Matrix3d* covariance);
    ~CartesianProducer() override;

    void reset(const INSData& data);
    void reset(const PositionGeographic& origin);
    void reset(double latitude, double longitude, double altitude, const Eigen::Matrix3d* covariance);
    PositionGeographic getOrigin() const;
    bool hasOrigin() const;

    void slot(const INSData& data);

private:
    mutable std::mutex mutex_;
    PositionGeographic origin_;
    std::unique_ptr<GeographicLib::LocalCartesian> converter_;
};

}  // namespace ins
}  // namespace varnello::localization::redesign
