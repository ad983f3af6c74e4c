/*
 * Predicts a 14-value vehicle state over one time step, maps such a state to 17 expected
 * measurements, and gives the analytic derivatives of both by the state. The functions build a
 * Rotation from the raw quaternion, so a value and its derivative rest on the same unnormalised
 * formulas; a change to one of a pair has to be carried into the other. The state holds position
 * at 0-2, vx 3, vz 4, ax 5, az 6, the quaternion w, x, y, z at 7-10 and the angular rate at 11-13.
 * The Jacobian functions write some entries and leave the rest alone, so the caller must pass
 * zero-filled arrays.
 */
#include <localization/AutomotiveModelFunctions.h>

#include <cmath>

namespace {

constexpr double GRAVITY = 9.81;
constexpr int STATE = 14;
constexpr int QUATERNION = 7;  // index of w in the state

/// The heading direction divides by the horizontal length h of the body x
/// axis; h is kept away from zero so that a vertical axis (h = 0) yields a
/// finite result (no horizontal motion from the forward speed) instead of
/// NaN, and the Jacobian stays the exact derivative of what is computed.
constexpr double HORIZONTAL_REGULARIZER = 1e-12;

/// Rotation entries from the quaternion as written, without normalisation,
/// and their derivatives by w, x, y, z.
struct Rotation {
    // For a quaternion that is not of unit length, R is not a rotation: (0, 0, 0, 2) gives R[0][0]
    // = 1 - 2 * 4 = -7. The table of derivatives below belongs to these very expressions, so the
    // two must be edited together.
    Rotation(double w, double x, double y, double z) {
        R[0][0] = 1 - 2 * (y * y + z * z);
        R[0][1] = 2 * (x * y - w * z);
        R[0][2] = 2 * (x * z + w * y);
        R[1][0] = 2 * (x * y + w * z);
        R[1][1] = 1 - 2 * (x * x + z * z);
        R[1][2] = 2 * (y * z - w * x);
        R[2][0] = 2 * (x * z - w * y);
        R[2][1] = 2 * (y * z + w * x);
        R[2][2] = 1 - 2 * (x * x + y * y);

        const double d[4][3][3] = {
            // by w
            {{0, -2 * z, 2 * y}, {2 * z, 0, -2 * x}, {-2 * y, 2 * x, 0}},
            // by x
            {{0, 2 * y, 2 * z}, {2 * y, -4 * x, -2 * w}, {2 * z, 2 * w, -4 * x}},
            // by y
            {{-4 * y, 2 * x, 2 * w}, {2 * x, 0, 2 * z}, {-2 * w, 2 * z, -4 * y}},
            // by z
            {{-4 * z, -2 * w, 2 * x}, {2 * w, -4 * z, 2 * y}, {2 * x, 2 * y, 0}},
        };
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    dR[k][i][j] = d[k][i][j];
                }
            }
        }
    }

    double R[3][3];
    // dR[k][i][j] is the derivative of R[i][j] by quaternion component k, in the order w, x, y, z
    // that state columns 7 to 10 also use.
    double dR[4][3][3];
};

// Row-major with a stride of 14, so row 1, column 3 is out[17]. The stride fits the 17-row
// measurement Jacobian too, as both matrices have one column per state value.
inline double& at(double* out, int row, int column) { return out[row * STATE + column]; }

}  // namespace

void automotiveProcessModel(double px, double py, double pz, double vx, double vz, double ax, double az, double qw,
                            double qx, double qy, double qz, double wx, double wy, double wz, double dt, double* out) {
    const Rotation rot(qw, qx, qy, qz);
    const auto& R = rot.R;
    const double h = std::sqrt(R[0][0] * R[0][0] + R[1][0] * R[1][0] + HORIZONTAL_REGULARIZER);
    const double half = 0.5 * dt * dt;
    // The forward speed is spent entirely along the horizontal heading, because (R[0][0], R[1][0])
    // / h has length one apart from the regulariser. Pitched by 60 degrees with heading along x,
    // R[0][0] = 0.5 and h = 0.5, so vx = 10 and dt = 0.1 still move px by the full 1 m. The
    // acceleration term is not rescaled this way.
    out[0] = px + dt * vx * R[0][0] / h + half * (R[0][0] * ax + R[0][2] * az);
    out[1] = py + dt * vx * R[1][0] / h + half * (R[1][0] * ax + R[1][2] * az);
    out[2] = pz + dt * vz + half * (R[2][0] * ax + R[2][2] * az);
    out[3] = vx + dt * ax;
    out[4] = vz + dt * az;
    out[5] = ax;
    out[6] = az;
    // The second-order term of the rotation: cos(|ω|dt/2) is about 1 - dt²|ω|²/8. With wz = 2 and
    // dt = 0.1, s = 0.005 and the identity quaternion becomes (0.995, 0, 0, 0.1). Its length is
    // slightly above one, so callers that need a unit quaternion must normalise the result.
    const double s = dt * dt * (wx * wx + wy * wy + wz * wz) / 8.0;
    const double hdt = dt / 2.0;
    out[7] = qw - hdt * (qx * wx + qy * wy + qz * wz) - s * qw;
    out[8] = qx + hdt * (qw * wx + qy * wz - qz * wy) - s * qx;
    out[9] = qy + hdt * (qw * wy - qx * wz + qz * wx) - s * qy;
    out[10] = qz + hdt * (qw * wz + qx * wy - qy * wx) - s * qz;
    out[11] = wx;
    out[12] = wy;
    out[13] = wz;
}

// Position and vz are not parameters because they enter the process model linearly with
// coefficients that do not depend on them, so no derivative needs their values.
void automotiveProcessModelJacobian(double vx, double ax, double az, double qw, double qx, double qy, double qz,
                                    double wx, double wy, double wz, double dt, double* out) {
    const Rotation rot(qw, qx, qy, qz);
    const auto& R = rot.R;
    const double h2 = R[0][0] * R[0][0] + R[1][0] * R[1][0] + HORIZONTAL_REGULARIZER;
    const double h = std::sqrt(h2);
    const double half = 0.5 * dt * dt;

    // Position rows.
    for (int row = 0; row < 3; ++row) {
        at(out, row, row) = 1.0;
    }
    at(out, 0, 3) = dt * R[0][0] / h;
    at(out, 1, 3) = dt * R[1][0] / h;
    at(out, 2, 4) = dt;
    for (int row = 0; row < 3; ++row) {
        at(out, row, 5) = half * R[row][0];
        at(out, row, 6) = half * R[row][2];
    }
    for (int k = 0; k < 4; ++k) {
        const auto& dR = rot.dR[k];
        // Derivative of h by quaternion component k; the regulariser is constant and drops out.
        // The next two lines apply the quotient rule to R[0][0] / h and R[1][0] / h, which is why
        // h2 must include the regulariser as well.
        const double dh = (R[0][0] * dR[0][0] + R[1][0] * dR[1][0]) / h;
        const double dUx = dR[0][0] / h - R[0][0] * dh / h2;
        const double dUy = dR[1][0] / h - R[1][0] * dh / h2;
        at(out, 0, QUATERNION + k) = dt * vx * dUx + half * (dR[0][0] * ax + dR[0][2] * az);
        at(out, 1, QUATERNION + k) = dt * vx * dUy + half * (dR[1][0] * ax + dR[1][2] * az);
        at(out, 2, QUATERNION + k) = half * (dR[2][0] * ax + dR[2][2] * az);
    }

    // Velocity and acceleration rows.
    at(out, 3, 3) = 1.0;
    at(out, 3, 5) = dt;
    at(out, 4, 4) = 1.0;
    at(out, 4, 6) = dt;
    // Accelerations are carried over unchanged by the process model, hence plain identity rows;
    // the angular rates at the end follow the same pattern.
    at(out, 5, 5) = 1.0;
    at(out, 6, 6) = 1.0;

    // Quaternion rows: q' = q + (dt/2)·Ω(ω)·q − s·q with s = dt²|ω|²/8.
    const double s = dt * dt * (wx * wx + wy * wy + wz * wz) / 8.0;
    const double hdt = dt / 2.0;
    const double q[4] = {qw, qx, qy, qz};
    // Coefficient matrix of (dt/2)·Ω(ω) acting on (w, x, y, z).
    const double omega[4][4] = {
        {0, -wx, -wy, -wz},
        {wx, 0, wz, -wy},
        {wy, -wz, 0, wx},
        {wz, wy, -wx, 0},
    };
    // Derivative of Ω(ω)·q by ωx, ωy, ωz.
    const double dOmegaQ[4][3] = {
        {-qx, -qy, -qz},
        {qw, -qz, qy},
        {qz, qw, -qx},
        {-qy, qx, qw},
    };
    const double w[3] = {wx, wy, wz};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The diagonal of omega is zero, so the diagonal here is 1 - s alone: the old
            // component plus the shrinkage from the second-order term.
            at(out, QUATERNION + i, QUATERNION + j) = hdt * omega[i][j] + (i == j ? 1.0 - s : 0.0);
        }
        for (int a = 0; a < 3; ++a) {
            // The second part comes from s, which also depends on the rate: the derivative of -s *
            // q[i] by w[a] is -q[i] * dt² * 2 * w[a] / 8.
            at(out, QUATERNION + i, 11 + a) = hdt * dOmegaQ[i][a] - q[i] * dt * dt * w[a] / 4.0;
        }
    }

    for (int row = 11; row < 14; ++row) {
        at(out, row, row) = 1.0;
    }
}

// Fills 17 values: position 0-2, vx 3, quaternion 4-7, angular rate 8-10, velocity in global axes
// 11-13 and specific force in body axes 14-16. automotiveMeasurementModelJacobian uses the same
// row numbers.
void automotiveMeasurementModel(double px, double py, double pz, double vx, double vz, double ax, double az, double qw,
                                double qx, double qy, double qz, double wx, double wy, double wz, double* out) {
    const Rotation rot(qw, qx, qy, qz);
    const auto& R = rot.R;
    out[0] = px;
    out[1] = py;
    out[2] = pz;
    out[3] = vx;
    out[4] = qw;
    out[5] = qx;
    out[6] = qy;
    out[7] = qz;
    out[8] = wx;
    out[9] = wy;
    out[10] = wz;
    double g[3];
    for (int i = 0; i < 3; ++i) {
        out[11 + i] = R[i][0] * vx + R[i][2] * vz;
        g[i] = R[i][0] * ax + R[i][2] * az;
    }
    // Gravity is added in global axes, before the transposed rotation takes the sum back to the
    // body. A level vehicle at rest therefore expects (0, 0, 9.81), not zero.
    g[2] += GRAVITY;
    for (int i = 0; i < 3; ++i) {
        out[14 + i] = R[0][i] * g[0] + R[1][i] * g[1] + R[2][i] * g[2];
    }
}

void automotiveMeasurementModelJacobian(double vx, double vz, double ax, double az, double qw, double qx, double qy,
                                        double qz, double* out) {
    const Rotation rot(qw, qx, qy, qz);
    const auto& R = rot.R;
    // Direct observations.
    for (int i = 0; i < 3; ++i) {
        at(out, i, i) = 1.0;
    }
    at(out, 3, 3) = 1.0;
    for (int i = 0; i < 4; ++i) {
        at(out, 4 + i, QUATERNION + i) = 1.0;
    }
    for (int i = 0; i < 3; ++i) {
        at(out, 8 + i, 11 + i) = 1.0;
    }

    // Rebuilds the global acceleration including gravity exactly as the measurement model does.
    // The quaternion derivatives below multiply it by dR, so leaving gravity out would lose the
    // dependence of the specific force on tilt.
    double g[3];
    for (int j = 0; j < 3; ++j) {
        g[j] = R[j][0] * ax + R[j][2] * az;
    }
    g[2] += GRAVITY;

    for (int i = 0; i < 3; ++i) {
        // Global velocity R·(vx, 0, vz).
        at(out, 11 + i, 3) = R[i][0];
        at(out, 11 + i, 4) = R[i][2];
        // Specific force Rᵀ·(R·(ax, 0, az) + gravity).
        double byAx = 0.0;
        double byAz = 0.0;
        for (int j = 0; j < 3; ++j) {
            byAx += R[j][i] * R[j][0];
            byAz += R[j][i] * R[j][2];
        }
        at(out, 14 + i, 5) = byAx;
        at(out, 14 + i, 6) = byAz;
    }
    for (int k = 0; k < 4; ++k) {
        const auto& dR = rot.dR[k];
        for (int i = 0; i < 3; ++i) {
            at(out, 11 + i, QUATERNION + k) = dR[i][0] * vx + dR[i][2] * vz;
            double sum = 0.0;
            for (int j = 0; j < 3; ++j) {
                const double dg = dR[j][0] * ax + dR[j][2] * az;
                // Product rule on Rᵀ·g: the quaternion changes both the transposed rotation and,
                // through dg, the global acceleration it acts on. Gravity is constant and so does
                // not appear in dg.
                sum += dR[j][i] * g[j] + R[j][i] * dg;
            }
            at(out, 14 + i, QUATERNION + k) = sum;
        }
    }
}
