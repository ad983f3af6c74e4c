/*
 * Carries a pose with yaw, pitch and roll angles into a frame whose x and y axes are exchanged and
 * whose orientation is a quaternion. The overload taking plain numbers turns degrees into radians
 * and hands over to the struct overload, which exchanges the axes of the rotation matrix and reads
 * the quaternion from it. No state is kept between calls.
 */
#include <multi_lidar_cal/TazmelVistrelConversions.h>

#include <cmath>

#include <core/Pose.h>

namespace varnello {
namespace calibration {
namespace TazmelVistrelConversions {

namespace {

// acos(-1) as a constant expression: no static initialiser of another library can read it early.
constexpr double CONVERSION_PI = 3.141592653589793238462643383279502884;
constexpr double DEGREES_TO_RADIANS = CONVERSION_PI / 180.0;

// The quaternion of a rotation matrix by the trace method, normalised.
Eigen::Quaternionf quaternionByTrace(const Eigen::Matrix3f& r) {
    Eigen::Quaternionf q;
    const float trace = r.trace();
    if (trace > 0.0f) {
        const float root = std::sqrt(trace + 1.0f);
        q.w() = 0.5f * root;
        const float half = 0.5f / root;
        q.x() = (r(2, 1) - r(1, 2)) * half;
        q.y() = (r(0, 2) - r(2, 0)) * half;
        q.z() = (r(1, 0) - r(0, 1)) * half;
    } else {
        // Here w may be near zero, so the largest diagonal element picks the component to divide
        // by. A half turn about x, diag(1, -1, -1), has trace -1 and gives i = 0, root = 2 and x =
        // 1.
        int i = 0;
        if (r(1, 1) > r(0, 0)) {
            i = 1;
        }
        if (r(2, 2) > r(i, i)) {
            i = 2;
        }
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        const float root = std::sqrt(r(i, i) - r(j, j) - r(k, k) + 1.0f);
        const float half = 0.5f / root;
        q.coeffs()(i) = 0.5f * root;  // coeffs() holds x, y, z, w
        q.w() = (r(k, j) - r(j, k)) * half;
        q.coeffs()(j) = (r(j, i) + r(i, j)) * half;
        q.coeffs()(k) = (r(k, i) + r(i, k)) * half;
    }
    if (q.squaredNorm() > 0.0f) {
        q.normalize();
    }
    return q;
}

}  // namespace

VistrelTransform convertTazmelToVistrel(const TazmelTransform& transform) {
    const Eigen::Matrix3f r = rotationIntrinsicYPRToQuaternion(transform.yawPitchRoll).toRotationMatrix();
    Eigen::Matrix3f exchanged;
    // Permuting both rows and columns keeps the determinant at 1 but reverses the sense of
    // turning: 90 degrees about z becomes -90.
    const int axis[3] = {1, 0, 2};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            exchanged(i, j) = r(axis[i], axis[j]);
        }
    }
    VistrelTransform result;
    result.orientation = quaternionByTrace(exchanged);
    // Swapping x and y is its own inverse, so the function for the other direction serves here
    // too.
    result.position = convertVistrelVectorToTazmel(transform.position);
    return result;
}

VistrelTransform convertTazmelToVistrel(double x, double y, double z, double roll, double pitch, double yaw) {
    TazmelTransform transform;
    transform.position = Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    // Yaw is stored first, the reverse of the argument order.
    transform.yawPitchRoll =
        Eigen::Vector3f(static_cast<float>(yaw * DEGREES_TO_RADIANS), static_cast<float>(pitch * DEGREES_TO_RADIANS),
                        static_cast<float>(roll * DEGREES_TO_RADIANS));
    return convertTazmelToVistrel(transform);
}

Eigen::Vector3f convertVistrelVectorToTazmel(const Eigen::Vector3f& vector) {
    return Eigen::Vector3f(vector.y(), vector.x(), vector.z());
}

}  // namespace TazmelVistrelConversions
}  // namespace calibration
}  // namespace varnello
