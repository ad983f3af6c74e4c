/*
 * Turns a transformed INS record and its Cartesian position into a pose and a vehicle state with
 * covariances, and signals both. Nothing is signalled unless the object has been started and the
 * timestamp, position and orientation are valid. The pose goes out first, then the state, in which
 * velocity, acceleration and angular rate are filled in only if their records are valid. Velocity
 * arrives in ENU axes and is turned into vehicle axes, of which the state keeps x and z.
 */
#include <localization/INSLocalization.h>

namespace varnello::localization::redesign::estimation {

namespace {

// The rotation matrix formed from a quaternion's components, not divided by its squared norm.
Eigen::Matrix3d rotationOf(const Eigen::Quaterniond& q) {
    const double w = q.w();
    const double x = q.x();
    const double y = q.y();
    const double z = q.z();
    Eigen::Matrix3d m;
    m << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
    return m;
}

// Picks the x and z rows and columns of a 3x3 covariance, dropping y and its correlations, to
// match the two-component velocity and acceleration of the state.
Eigen::Matrix2d xz(const Eigen::Matrix3d& m) {
    Eigen::Matrix2d r;
    r << m(0, 0), m(0, 2), m(2, 0), m(2, 2);
    return r;
}

// Callers name N explicitly, so the arguments need no deduction and may be Eigen expressions that
// convert to the fixed-size types.
template <int N>
Gaussian<double, N> gaussian(const Eigen::Matrix<double, N, 1>& mean, const Eigen::Matrix<double, N, N>& covariance) {
    Gaussian<double, N> g{mean, covariance};
    return g;
}

}  // namespace

INSLocalization::INSLocalization() = default;
INSLocalization::~INSLocalization() = default;

void INSLocalization::start() { running_ = true; }
void INSLocalization::stop() { running_ = false; }

void INSLocalization::slotINS(const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position) {
    if (!running_) {
        return;
    }
    const INSData& data = transformer.getINSData();
    ins::OrientationENU const orientation = transformer.getOrientationENU();
    if (!data.timestamp.valid || !position.x.valid || !position.y.valid || !position.z.valid ||
        !orientation.orientation.valid) {
        logger.warnStream() << "Invalid INS data slotted, not signaling pose. A possible cause of this issue is a "
                               "lack of GPS fix.";
        return;
    }
    std::uint64_t const t = data.timestamp.value;
    const Eigen::Quaterniond& q = orientation.orientation.value;
    Eigen::Vector3d const p(position.x.value, position.y.value, position.z.value);
    // The pose is rounded to float, while the state below keeps double. At 100 km from the origin
    // neighbouring floats are about 8 mm apart, so the state is the more precise of the two.
    poseSignal(Pose(p.cast<float>(), q.cast<float>(), static_cast<std::int64_t>(t)));

    VehicleState state;
    state.timestamp = t;
    state.position = gaussian<3>(p, position.covariance.value);
    // The order is w, x, y, z, as in the filter's state, whereas Eigen stores x, y, z, w
    // internally. A covariance flagged invalid is replaced by zeros; eval() makes that branch a
    // real matrix, so both sides of the conditional have the same type.
    state.orientation =
        gaussian<4>(Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()),
                    orientation.covariance.valid ? orientation.covariance.value : Eigen::Matrix4d::Zero().eval());

    ins::VelocityENU const velocity = transformer.getVelocityENU();
    if (velocity.allValid()) {
        const double squared = q.squaredNorm();
        Eigen::Quaterniond inverse(0, 0, 0, 0);
        if (squared > 0) {
            // The conjugate divided by the squared norm, which inverts the ENU attitude even if it
            // is not of unit length. A zero quaternion leaves the inverse at zero.
            inverse = Eigen::Quaterniond(q.w() / squared, -q.x() / squared, -q.y() / squared, -q.z() / squared);
        }
        const double c = inverse.w();
        Eigen::Vector3d const u = inverse.vec();
        Eigen::Vector3d const v(velocity.x.value, velocity.y.value, velocity.z.value);
        // Rotates v by the inverse attitude without building a matrix. Facing north, q is (0.707,
        // 0, 0, 0.707), and v = (0, 5, 0) gives b = (0, 5, 0) + (5, 0, 0) + (0, -5, 0) = (5, 0,
        // 0): pure forward speed.
        Eigen::Vector3d const b = v + 2 * c * u.cross(v) + 2 * u.cross(u.cross(v));
        Eigen::Matrix3d const m = rotationOf(inverse);
        // The full 3x3 covariance is rotated before x and z are picked, because the rotation mixes
        // all three axes; reducing it first would lose the share that comes from y.
        state.velocity = gaussian<2>(Eigen::Vector2d(b.x(), b.z()),
                                     velocity.covariance.valid ? xz(m * velocity.covariance.value * m.transpose())
                                                               : Eigen::Matrix2d::Zero().eval());
    }
    ins::LinearAcceleration const acceleration = transformer.getLinearAcceleration();
    if (acceleration.allValid()) {
        // No rotation is needed here or for the angular rate, as the transformer already returns
        // both in the target frame's axes.
        state.acceleration = gaussian<2>(Eigen::Vector2d(acceleration.x.value, acceleration.z.value),
                                         acceleration.covariance.valid ? xz(acceleration.covariance.value)
                                                                       : Eigen::Matrix2d::Zero().eval());
    }
    ins::AngularRate const rate = transformer.getAngularRate();
    if (rate.allValid()) {
        state.angularVelocity =
            gaussian<3>(Eigen::Vector3d(rate.x.value, rate.y.value, rate.z.value),
                        rate.covariance.valid ? rate.covariance.value : Eigen::Matrix3d::Zero().eval());
    }
    stateSignal(state);
}

}  // namespace varnello::localization::redesign::estimation
