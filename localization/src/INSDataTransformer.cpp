/*
 * Moves inertial navigation records from the INS mounting point to another vehicle frame, and
 * converts geographic positions to local Cartesian ones. INSDataTransformer computes each quantity
 * on first request and keeps it until the record or the transformation changes, so every setter
 * has to clear the caches. Velocity and acceleration include the effect of the lever arm between
 * the two points, while rates and angular accelerations are merely rotated. CartesianProducer
 * measures positions from a fixed origin, taken from the first usable record if none was set, and
 * passes each record on together with its converted position.
 */
#include <localization/INSDataTransformer.h>

#include <cmath>
#include <stdexcept>

#include <GeographicLib/LocalCartesian.hpp>

namespace varnello::localization::redesign {
namespace ins {

// The covariance must be flagged valid as well, so a position with good coordinates but no
// covariance counts as invalid.
bool isPositionValid(const PositionGeographic& position) {
    return position.latitude.valid && position.longitude.valid && position.altitude.valid && position.covariance.valid;
}

// Adds the numeric conditions for a conversion to the validity flags. Latitude is limited to ±90,
// whereas longitude only has to be finite.
bool isPositionConvertible(const PositionGeographic& position) {
    return isPositionValid(position) && std::isfinite(position.latitude.value) &&
           std::isfinite(position.longitude.value) && std::isfinite(position.altitude.value) &&
           std::fabs(position.latitude.value) <= 90.0;
}

namespace {

template <class Record>
Record rotated(const Record& source, const Eigen::Matrix3d& r) {
    // Starting from a copy keeps the validity flags and other fields of the source. Values are
    // rotated whether valid or not, so the flags still decide whether the result may be used.
    Record result = source;
    Eigen::Vector3d const v = r * Eigen::Vector3d(source.x.value, source.y.value, source.z.value);
    result.x.value = v.x();
    result.y.value = v.y();
    result.z.value = v.z();
    // Covariance follows the vector it belongs to: for v' = r·v it becomes r·C·rᵀ.
    result.covariance.value = r * source.covariance.value * r.transpose();
    return result;
}

Eigen::Vector3d vectorOf(const Vector3Record& record) {
    return Eigen::Vector3d(record.x.value, record.y.value, record.z.value);
}

std::unique_ptr<GeographicLib::LocalCartesian> converterAt(const PositionGeographic& position) {
    return std::make_unique<GeographicLib::LocalCartesian>(position.latitude.value, position.longitude.value,
                                                           position.altitude.value, GeographicLib::Geocentric::WGS84());
}

}  // namespace

INSDataTransformer::INSDataTransformer(const INSData& data, const Pose& transformation)
    : data_(data), transformation_(poseToAffine3f(transformation).cast<double>()) {}

INSDataTransformer::~INSDataTransformer() = default;

// Has to name each cached quantity; one left out would keep returning the value of the previous
// record or transformation.
void INSDataTransformer::clearCaches() {
    position_.reset();
    velocity_.reset();
    acceleration_.reset();
    orientation_.reset();
    rate_.reset();
    angularAcceleration_.reset();
}

// Copies the record, so the caller's object may go away afterwards. viewINSData is the variant
// without the copy.
void INSDataTransformer::setINSData(const INSData& data) {
    data_ = data;
    record_ = &data_;
    converterStale_ = true;
    clearCaches();
}

// Keeps only a pointer. The caller must keep the record alive while this object uses it, and must
// call again after changing it, since cached results would not notice the change.
void INSDataTransformer::viewINSData(const INSData& data) {
    record_ = &data;
    converterStale_ = true;
    clearCaches();
}

// The converter is not marked stale here: it depends on the record's position, not on the
// transformation.
void INSDataTransformer::setTransformation(const Pose& transformation) {
    transformation_ = poseToAffine3f(transformation).cast<double>();
    clearCaches();
}

Pose INSDataTransformer::getTransformation() const {
    return Pose(Eigen::Affine3f(transformation_.matrix().cast<float>()), 0);
}

// With target = R·ins + t, the target's origin solves 0 = R·x + t, so x = -R⁻¹·t: the offset from
// INS to target in INS axes. For no rotation and t = (-2, 0, 0) the lever arm is (2, 0, 0).
Eigen::Vector3d INSDataTransformer::leverArm() const { return -(rotation().inverse() * transformation_.translation()); }

PositionGeographic INSDataTransformer::getPositionGeographic() const {
    if (!position_) {
        PositionGeographic result = record_->position;
        Eigen::Vector3d const t = transformation_.translation();
        // Placed at the record's position only when asked: most consumers never ask, and the
        // placement costs as much trigonometry as the record's own conversion.
        if (!converter_) {
            converter_ = converterAt(record_->position);
        } else if (converterStale_) {
            // Moves the existing converter to the new record instead of allocating another one for
            // each record.
            converter_->Reset(record_->position.latitude.value, record_->position.longitude.value,
                              record_->position.altitude.value);
        }
        converterStale_ = false;
        // Takes the translation as an east, north, up offset in metres from the record's position
        // and writes the resulting latitude, longitude and altitude over the copied values. Flags
        // and covariance stay those of the record.
        converter_->Reverse(t.x(), t.y(), t.z(), result.latitude.value, result.longitude.value, result.altitude.value);
        position_ = result;
    }
    return *position_;
}

VelocityENU INSDataTransformer::getVelocityENU() const {
    if (!velocity_) {
        VelocityENU result = record_->velocity;
        // The correction needs both the rate and the attitude. If either is invalid, the recorded
        // velocity is returned as it is, still with its own validity flags.
        if (record_->angularRate.allValid() && record_->orientation.orientation.valid) {
            // w x r is in INS axes; the record's attitude takes it into ENU before it is added.
            Eigen::Vector3d const term =
                record_->orientation.orientation.value.normalized() * vectorOf(record_->angularRate).cross(leverArm());
            result.x.value += term.x();
            result.y.value += term.y();
            result.z.value += term.z();
        }
        velocity_ = result;
    }
    return *velocity_;
}

LinearAcceleration INSDataTransformer::getLinearAcceleration() const {
    if (!acceleration_) {
        Eigen::Vector3d a = vectorOf(record_->linearAcceleration);
        Eigen::Vector3d const r = leverArm();
        if (record_->angularRate.allValid()) {
            Eigen::Vector3d const w = vectorOf(record_->angularRate);
            // Centripetal part, in INS axes. With w = (0, 0, 0.5) and r = (2, 0, 0), w x r is (0,
            // 1, 0) and the added term is (-0.5, 0, 0), pointing back to the axis of rotation.
            a += w.cross(w.cross(r));
        }
        if (record_->angularAcceleration.allValid()) {
            a += vectorOf(record_->angularAcceleration).cross(r);
        }
        LinearAcceleration source = record_->linearAcceleration;
        source.x.value = a.x();
        source.y.value = a.y();
        source.z.value = a.z();
        // The rotation comes last because the record's acceleration, the rates and the lever arm
        // are all in INS axes up to this point. An invalid rate or angular acceleration just drops
        // its own term.
        acceleration_ = rotated(source, rotation());
    }
    return *acceleration_;
}

OrientationENU INSDataTransformer::getOrientationENU() const {
    if (!orientation_) {
        Eigen::Quaterniond qr(rotation());
        if (qr.norm() > 0.0) {
            qr.normalize();
        }
        const double squared = qr.squaredNorm();
        // A zero quaternion cannot be inverted, so the result then stays all zero instead of
        // becoming NaN through a division by zero.
        Eigen::Quaterniond inverse(0.0, 0.0, 0.0, 0.0);
        if (squared > 0.0) {
            Eigen::Quaterniond const c = qr.conjugate();
            inverse = Eigen::Quaterniond(c.w() / squared, c.x() / squared, c.y() / squared, c.z() / squared);
        }
        OrientationENU result = record_->orientation;
        // The record's attitude takes INS axes to ENU; multiplying by the inverse mounting
        // rotation on the right makes it take target axes to ENU. The covariance is passed on
        // unrotated.
        result.orientation.value = record_->orientation.orientation.value * inverse;
        orientation_ = result;
    }
    return *orientation_;
}

AngularRate INSDataTransformer::getAngularRate() const {
    if (!rate_) {
        rate_ = rotated(record_->angularRate, rotation());
    }
    return *rate_;
}

AngularAcceleration INSDataTransformer::getAngularAcceleration() const {
    if (!angularAcceleration_) {
        angularAcceleration_ = rotated(record_->angularAcceleration, rotation());
    }
    return *angularAcceleration_;
}

CartesianProducer::CartesianProducer() = default;

// Rejects an unusable origin with an exception. The constructor from plain numbers and the reset
// overloads make no such check, so their callers have to supply usable values.
CartesianProducer::CartesianProducer(const PositionGeographic& origin) {
    if (!isPositionConvertible(origin)) {
        throw std::runtime_error("Cannot construct CartesianProducer with an invalid position.");
    }
    reset(origin);
}

CartesianProducer::CartesianProducer(const INSData& data) : CartesianProducer(data.position) {}

CartesianProducer::CartesianProducer(double latitude, double longitude, double altitude,
                                     const Eigen::Matrix3d* covariance) {
    reset(latitude, longitude, altitude, covariance);
}

CartesianProducer::~CartesianProducer() = default;

void CartesianProducer::reset(const INSData& data) { reset(data.position); }

void CartesianProducer::reset(const PositionGeographic& origin) {
    reset(origin.latitude.value, origin.longitude.value, origin.altitude.value, &origin.covariance.value);
}

// The other overloads end up here. It locks the mutex itself, and std::mutex is not recursive, so
// it must not be called with the mutex held. A null covariance leaves the one already stored in
// the origin.
void CartesianProducer::reset(double latitude, double longitude, double altitude, const Eigen::Matrix3d* covariance) {
    std::lock_guard<std::mutex> lock(mutex_);
    converter_ = std::make_unique<GeographicLib::LocalCartesian>(latitude, longitude, altitude,
                                                                 GeographicLib::Geocentric::WGS84());
    origin_.latitude.set(latitude);
    origin_.longitude.set(longitude);
    origin_.altitude.set(altitude);
    if (covariance != nullptr) {
        origin_.covariance.set(*covariance);
    }
}

PositionGeographic CartesianProducer::getOrigin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return origin_;
}

bool CartesianProducer::hasOrigin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(converter_);
}

void CartesianProducer::slot(const INSData& data) {
    // A latitude beyond ±90° or a non-finite value would give NaN coordinates with valid flags.
    if (!isPositionConvertible(data.position)) {
        logger.debugStream() << "CartesianProducer slot received an invalid position.";
        return;
    }
    // The first convertible record becomes the origin, so its own Cartesian position comes out at
    // about (0, 0, 0). Later records are measured from there until reset is called.
    if (!converter_) {
        reset(data.position);
    }
    PositionCartesian position;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    converter_->Forward(data.position.latitude.value, data.position.longitude.value, data.position.altitude.value, x, y,
                        z);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        logger.debugStream() << "CartesianProducer slot received an invalid position.";
        return;
    }
    // The origin travels with the coordinates so that a receiver can tell what they are relative
    // to, even after a reset.
    position.origin = origin_;
    position.x.set(x);
    position.y.set(y);
    position.z.set(z);
    position.covariance = data.position.covariance;
    produce(data, position);
}

}  // namespace ins
}  // namespace varnello::localization::redesign
