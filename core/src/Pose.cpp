/*
 * Converts rigid poses between position plus quaternion, 4x4 transforms and yaw-pitch-roll angles
 * in radians. Angles travel as a vector in the order yaw, pitch, roll and come in two conventions:
 * extrinsic means Rx(roll) * Ry(pitch) * Rz(yaw), intrinsic means Rz(yaw) * Ry(pitch) * Rx(roll).
 * A change to a convention must be made alike in the matrix builders, the quaternion builders and
 * the angle extraction. The setters store a quaternion as given, and the transforms rely on it
 * having unit length.
 */
#include <core/Pose.h>

#include <cmath>

namespace varnello {

namespace {

// Leaves a zero quaternion as it is, since dividing by its norm would give NaN; a NaN norm also
// fails the test and passes through.
Eigen::Quaternionf normalisedIfNonZero(Eigen::Quaternionf q) {
    if (q.squaredNorm() > 0.0f) {
        q.normalize();
    }
    return q;
}

// Through the rotation matrix so that the sign of the result is the canonical one of the matrix
// conversion (w > 0 whenever the trace is positive), not that of the product.
Eigen::Quaternionf canonical(const Eigen::Quaternionf& product) {
    const Eigen::Matrix3f r = product.toRotationMatrix();
    return normalisedIfNonZero(Eigen::Quaternionf(r));
}

struct SinCos {
    float cy, sy, cp, sp, cr, sr;
    explicit SinCos(const Eigen::Vector3f& ypr)
        : cy(std::cos(ypr[0])), sy(std::sin(ypr[0])), cp(std::cos(ypr[1])), sp(std::sin(ypr[1])), cr(std::cos(ypr[2])),
          sr(std::sin(ypr[2])) {}
};

// Rx(roll) * Ry(pitch) * Rz(yaw) multiplied out. The entry at row 0, column 2 is sin(pitch) alone,
// which the angle extraction reads back.
Eigen::Matrix3f extrinsicRotation(const Eigen::Vector3f& ypr) {
    const SinCos a(ypr);
    Eigen::Matrix3f r;
    r << a.cp * a.cy, -a.cp * a.sy, a.sp, a.cr * a.sy + a.sr * a.sp * a.cy, a.cr * a.cy - a.sr * a.sp * a.sy,
        -a.sr * a.cp, a.sr * a.sy - a.cr * a.sp * a.cy, a.sr * a.cy + a.cr * a.sp * a.sy, a.cr * a.cp;
    return r;
}

// Rz(yaw) * Ry(pitch) * Rx(roll) multiplied out. Negating all three angles gives the transpose of
// extrinsicRotation for the original ones.
Eigen::Matrix3f intrinsicRotation(const Eigen::Vector3f& ypr) {
    const SinCos a(ypr);
    Eigen::Matrix3f r;
    r << a.cp * a.cy, a.sr * a.sp * a.cy - a.cr * a.sy, a.cr * a.sp * a.cy + a.sr * a.sy, a.cp * a.sy,
        a.sr * a.sp * a.sy + a.cr * a.cy, a.cr * a.sp * a.sy - a.sr * a.cy, -a.sp, a.sr * a.cp, a.cr * a.cp;
    return r;
}

Eigen::Matrix4f transformOf(const Eigen::Matrix3f& r, const Eigen::Vector3f& p) {
    Eigen::Matrix4f t = Eigen::Matrix4f::Identity();
    t.block<3, 3>(0, 0) = r;
    t.block<3, 1>(0, 3) = p;
    return t;
}

// Uses the transpose as the inverse, which holds just for a pure rotation. A point x maps to R^T *
// (x - p): with a yaw of 90 degrees and p = (1, 0, 0) the translation becomes (0, 1, 0).
Eigen::Matrix4f inverseTransformOf(const Eigen::Matrix3f& r, const Eigen::Vector3f& p) {
    const Eigen::Matrix3f rt = r.transpose();
    return transformOf(rt, -rt * p);
}

}  // namespace

Pose::Pose() : position_(Eigen::Vector3f::Zero()), orientation_(Eigen::Quaternionf::Identity()), stamp_(0) {}

Pose::Pose(const Eigen::Vector3f& position, const Eigen::Quaternionf& orientation, const int64_t& stamp)
    : position_(position), orientation_(orientation), stamp_(stamp) {}

// The linear part is converted directly, so it must be a pure rotation without scale or shear.
Pose::Pose(const Eigen::Affine3f& transform, const int64_t& stamp)
    : position_(transform.translation()), orientation_(Eigen::Matrix3f(transform.linear())), stamp_(stamp) {}

void Pose::operator=(const Pose& other) {
    position_ = other.position_;
    orientation_ = other.orientation_;
    stamp_ = other.stamp_;
}

void Pose::setPosition(const Eigen::Vector3f& position) { position_ = position; }
void Pose::setPosition(float x, float y, float z) { position_ = Eigen::Vector3f(x, y, z); }
void Pose::setOrientation(const Eigen::Quaternionf& orientation) { orientation_ = orientation; }
void Pose::setOrientation(float w, float x, float y, float z) { orientation_ = Eigen::Quaternionf(w, x, y, z); }

void Pose::setOrientationFromExtrinsicYPR(const Eigen::Vector3f& ypr) {
    orientation_ = rotationExtrinsicYPRToQuaternion(ypr);
}

void Pose::setOrientationFromExtrinsicYPR(float yaw, float pitch, float roll) {
    setOrientationFromExtrinsicYPR(Eigen::Vector3f(yaw, pitch, roll));
}

void Pose::setOrientationFromIntrinsicYPR(const Eigen::Vector3f& ypr) {
    orientation_ = rotationIntrinsicYPRToQuaternion(ypr);
}

void Pose::setOrientationFromIntrinsicYPR(float yaw, float pitch, float roll) {
    setOrientationFromIntrinsicYPR(Eigen::Vector3f(yaw, pitch, roll));
}

void Pose::setStamp(int64_t stamp) { stamp_ = stamp; }

void Pose::reset() { *this = Pose(); }

Eigen::Matrix4f Pose::toTransform() const { return transformOf(orientation_.toRotationMatrix(), position_); }

Eigen::Matrix4f Pose::toInverseTransform() const {
    return inverseTransformOf(orientation_.toRotationMatrix(), position_);
}

Pose Pose::toInversePose() const {
    const Eigen::Affine3f inverse(toInverseTransform());
    // rotation() takes the orthonormal part of the matrix, so small rounding errors in its scale
    // do not reach the quaternion conversion.
    return Pose(inverse.translation(), Eigen::Quaternionf(inverse.rotation()), stamp_);
}

Eigen::Vector3f Pose::toRotationExtrinsicYPR() const { return quaternionToRotationExtrinsicYPR(orientation_); }
Eigen::Vector3f Pose::toRotationIntrinsicYPR() const { return quaternionToRotationIntrinsicYPR(orientation_); }

Eigen::Quaternionf rotationExtrinsicYPRToQuaternion(const Eigen::Vector3f& ypr) {
    const Eigen::Quaternionf product = Eigen::Quaternionf(Eigen::AngleAxisf(ypr[2], Eigen::Vector3f::UnitX())) *
                                       Eigen::Quaternionf(Eigen::AngleAxisf(ypr[1], Eigen::Vector3f::UnitY())) *
                                       Eigen::Quaternionf(Eigen::AngleAxisf(ypr[0], Eigen::Vector3f::UnitZ()));
    return canonical(product);
}

Eigen::Quaternionf rotationIntrinsicYPRToQuaternion(const Eigen::Vector3f& ypr) {
    const Eigen::Quaternionf product = Eigen::Quaternionf(Eigen::AngleAxisf(ypr[0], Eigen::Vector3f::UnitZ())) *
                                       Eigen::Quaternionf(Eigen::AngleAxisf(ypr[1], Eigen::Vector3f::UnitY())) *
                                       Eigen::Quaternionf(Eigen::AngleAxisf(ypr[2], Eigen::Vector3f::UnitX()));
    return canonical(product);
}

Eigen::Vector3f quaternionToRotationExtrinsicYPR(Eigen::Quaternionf q) {
    const Eigen::Matrix3f r = q.toRotationMatrix();
    // With R = Rx * Ry * Rz, r(1, 2) is -sin(roll) * cos(pitch) and r(2, 2) is cos(roll) *
    // cos(pitch), so c is |cos(pitch)| and the pitch stays within +-90 degrees.
    const float c = std::sqrt(r(1, 2) * r(1, 2) + r(2, 2) * r(2, 2));
    const float pitch = std::atan2(r(0, 2), c);
    // Near c = 0 the entries that give yaw and roll vanish, and atan2 would return noise. Yaw 30,
    // pitch 90, roll 20 degrees comes back as yaw 0, pitch 90, roll 50; at pitch -90 the roll
    // would be 20 - 30 = -10.
    if (std::fabs(c) > Pose::ROTATION_AMBIGUITY_LIMIT) {
        return Eigen::Vector3f(std::atan2(-r(0, 1), r(0, 0)), pitch, std::atan2(-r(1, 2), r(2, 2)));
    }
    // Pitch at +-90 degrees: yaw and roll turn about the same axis; report the whole turn as roll.
    return Eigen::Vector3f(0.0f, pitch, std::atan2(r(2, 1), r(1, 1)));
}

Eigen::Vector3f quaternionToRotationIntrinsicYPR(Eigen::Quaternionf q) {
    // The inverse of Rz(y) Ry(p) Rx(r) is Rx(-r) Ry(-p) Rz(-y): extract extrinsic angles of the inverse.
    const float n = q.squaredNorm();
    // The inverse is the conjugate divided by the squared norm. A zero quaternion stays zero, and
    // Eigen turns that into the identity matrix, so the angles come out as zero.
    Eigen::Quaternionf inverse(0.0f, 0.0f, 0.0f, 0.0f);
    if (n > 0.0f) {
        inverse = Eigen::Quaternionf(q.w() / n, -q.x() / n, -q.y() / n, -q.z() / n);
    }
    return -quaternionToRotationExtrinsicYPR(normalisedIfNonZero(inverse));
}

Eigen::Matrix4f toTransformFromExtrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr) {
    return transformOf(extrinsicRotation(ypr), position);
}

Eigen::Matrix4f toTransformFromIntrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr) {
    return transformOf(intrinsicRotation(ypr), position);
}

Eigen::Matrix4f toInverseTransformFromExtrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr) {
    return inverseTransformOf(extrinsicRotation(ypr), position);
}

Eigen::Matrix4f toInverseTransformFromIntrinsicYPR(const Eigen::Vector3f& position, const Eigen::Vector3f& ypr) {
    return inverseTransformOf(intrinsicRotation(ypr), position);
}

Eigen::Matrix4f poseToTransform(const Pose& pose) { return pose.toTransform(); }
Eigen::Matrix4f poseToInverseTransform(const Pose& pose) { return pose.toInverseTransform(); }

Eigen::Affine3f poseToAffine3f(const Pose& pose) {
    Eigen::Affine3f affine;
    affine.matrix() = pose.toTransform();
    return affine;
}

Eigen::Vector3f poseToRotationExtrinsicYPR(const Pose& pose) {
    return quaternionToRotationExtrinsicYPR(pose.orientation());
}

Eigen::Vector3f poseToRotationIntrinsicYPR(const Pose& pose) {
    return quaternionToRotationIntrinsicYPR(pose.orientation());
}

// Takes x, y, z, w while Eigen's constructor wants w first. The result is the extrinsic yaw in
// radians, and 0 when the pitch is close to +-90 degrees.
extern "C" float getYawFromQuaternion(float x, float y, float z, float w) {
    return quaternionToRotationExtrinsicYPR(Eigen::Quaternionf(w, x, y, z))[0];
}

}  // namespace varnello
