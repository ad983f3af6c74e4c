/*
 * Turns a target's position, velocity and size into one camera move. pointCamera brings the
 * position into the camera's frame, derives pan, tilt and zoom there, may add a lead for the
 * target's motion, and hands the result to continuousMove or internalPointCamera. The last angles,
 * target position and time are members shared between requests: the interval check, the lead and
 * the redundancy test compare against them. Apart from the starting angles asked of the camera,
 * they are overwritten after the last check that can drop a request.
 */
#include <camera_ptz/camera/CameraModelKeys.h>

#include <cmath>
#include <limits>

#include <camera_ptz/camera/CameraLogger.h>

namespace ptz_camera {

namespace {

using Record = ControlInterface::CameraModelData;
using std::chrono::milliseconds;

const double DEGREES_PER_RADIAN = 180.0 / std::acos(-1.0);
constexpr double PI_OF_SPEEDS = 3.141592653589793;
constexpr double DEGREES_OF_LEAD = 57.29577951308232;
constexpr milliseconds RECENT_WINDOW{5000};

// The largest double is finite and passes; zoomFor reads it in height as size 1.0.
bool finiteTarget(const PellinPointCameraTaskData& t) {
    for (const double value : {t.x, t.y, t.z, t.vx, t.vy, t.vz, t.width, t.height}) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

// The whole-degree pan change, remainder after division by 360 with the dividend's sign; a change
// that is no number (a camera reporting garbage) counts as none.
int panStep(double change) {
    // fmod of an infinite or NaN change is NaN, and casting that to int would be undefined. A
    // change of -370.9 is cut to -370 and gives -10.
    const double step = std::fmod(std::trunc(change), 360.0);
    return std::isfinite(step) ? static_cast<int>(step) : 0;
}

double zoomFor(const PellinPointCameraTaskData& target, double distance, double zoomGain) {
    const double size =
        target.height == std::numeric_limits<double>::max() ? 1.0 : std::max(target.width, target.height);
    // Size 1.0 gives 0.025 / sqrt(4) = 0.0125; at distance 16 with gain 1 the far branch adds 10 *
    // 0.004, so 0.0525.
    const double zoom = 0.025 / std::sqrt((size + 4.0) * 0.5 + 1.5);
    return distance < 6.0 ? zoom * (6.0 - distance) / 6.0 : zoom + (distance - 6.0) * 0.004 * zoomGain;
}

}  // namespace

struct ControlInterface::PointAngles {
    double pan;
    double tilt;
};

void ControlInterface::transformCoordinates(double x, double y, double z, double& xc, double& yc, double& zc) const {
    // The pose leads from the camera's frame to "world", so its inverse is needed here. The
    // arithmetic runs in float.
    const Eigen::Affine3f toCamera = varnello::poseToAffine3f(configCopy().pose.toInversePose());
    const Eigen::Vector3f p =
        toCamera * Eigen::Vector3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    xc = p.x();
    yc = p.y();
    zc = p.z();
}

bool ControlInterface::acceptedByInterval(std::chrono::system_clock::time_point now, const ModelData& model) const {
    if (pan_step_last_ == -1 || !model || !model->request_interval) {
        return true;
    }
    // 64 bits: a camera left alone for weeks is not taken for one asked a moment ago.
    const std::int64_t elapsed = std::chrono::duration_cast<milliseconds>(now - last_point_time_).count();
    const std::int64_t interval = static_cast<std::int64_t>(*model->request_interval);
    if (elapsed >= interval) {
        return true;
    }
    ptzLogger().debugStream() << "pointCamera: ignored the redundant request ms. == " << interval
                              << " passed ms. == " << elapsed;
    return false;
}

// Shifts each angle by its change since the last stored one, scaled by the speed: panSpeed 0.1 and
// pan going from 10 to 30 give 0.3 * 0.1 * 57.3 * 20 / 10 = 3.4, so 33.4. pan_last_ and tilt_last_
// must still hold the earlier angles.
void ControlInterface::applyLead(PointAngles& angles, double panSpeed, double tiltSpeed) {
    const double dPan = 0.3 * panSpeed * DEGREES_OF_LEAD * (angles.pan - pan_last_) / 10.0;
    const double dTilt = 0.2 * tiltSpeed * DEGREES_OF_LEAD * (angles.tilt - tilt_last_) / 10.0;
    if (std::abs(dPan) < 100.0) {
        angles.pan += dPan;
    } else {
        ptzLogger().debugStream() << "pointCamera: >max correction for pan_diff == " << dPan << " pan == " << angles.pan
                                  << " pan_last_ == " << pan_last_ << " pan_speed = " << panSpeed;
        // The lead is cut to 100 degrees but keeps its direction: 250 becomes 100, -250 becomes
        // -100.
        angles.pan += std::copysign(100.0, dPan);
    }
    if (std::abs(dTilt) < 50.0) {
        angles.tilt += dTilt;
    } else {
        ptzLogger().debugStream() << "pointCamera: >max correction for tilt_diff == " << dTilt
                                  << " tilt == " << angles.tilt << " tilt_last_ == " << tilt_last_
                                  << " tilt_speed = " << tiltSpeed;
        angles.tilt += std::copysign(50.0, dTilt);
    }
}

void ControlInterface::pointCamera(const PellinPointCameraTaskData& target, const Done& done, bool force) {
    if (!finiteTarget(target)) {
        ptzLogger().debugStream() << "pointCamera: dropped a target with a non-finite position, velocity or size";
        return;
    }
    // One snapshot for the whole request, whatever another thread sets meanwhile.
    const std::shared_ptr<const ModelData> snapshot = modelData();
    // The reference stays valid because snapshot shares ownership of the data until the method
    // ends.
    const ModelData& model = *snapshot;
    // A forced request skips the interval check and, further down, the lead and the redundancy
    // test. A request dropped here or later returns without calling done.
    if (!force && !acceptedByInterval(clock_(), model)) {
        return;
    }
    double xc = 0.0;
    double yc = 0.0;
    double zc = 0.0;
    transformCoordinates(target.x, target.y, target.z, xc, yc, zc);
    bool continuous = model && model->continuous_move && *model->continuous_move;
    bool leadAllowed = !force && !continuous;

    const double fallbackTurn = varnello::json::counter_clockwise_rotation_default ? 1.0 : 0.0;
    PointAngles angles{DEGREES_PER_RADIAN * std::atan2(yc, xc), 0.0};
    // A nonzero value mirrors the pan: xc = 1, yc = 1 gives 45, then -45.
    if (modelValue(model, &Record::counter_clockwise, fallbackTurn) != 0.0) {
        angles.pan = -angles.pan;
    }
    // 1e-5 keeps h, and with it l, above zero for a target straight above or below the camera; the
    // speeds divide by both.
    const double h = std::sqrt(yc * yc + xc * xc + 1e-5);
    angles.tilt = DEGREES_PER_RADIAN * std::atan2(zc, h);
    const double l = std::sqrt(h * h + zc * zc);

    // With no earlier angles to compare with, the camera's reported position becomes the starting
    // point for the lead, the mean tilt and the pan step.
    if (pan_last_ == NOTHING_ACCEPTED) {
        MoveStatus panTiltStatus = UNKNOWN;
        MoveStatus zoomStatus = UNKNOWN;
        PanTilt position{0.0, 0.0, 1.0};
        ptzInfo(panTiltStatus, zoomStatus, position);
        pan_last_ = position.pan;
        tilt_last_ = position.tilt;
        zoom_last_ = 0.0;
    }
    const bool recent = clock_() - last_point_time_ < RECENT_WINDOW;
    // A continuous move gives way to internalPointCamera when the last accepted request is 5 s old
    // or more, or when the request count is a multiple of 10.
    if (continuous && (!recent || requestCount() % 10 == 0)) {
        continuous = false;
        // A forced request keeps going without lead and filter, whichever move it becomes.
        leadAllowed = !force;
    }
    const bool lead = recent && leadAllowed;
    // Horizontal speed over the circumference at distance h, a fraction of a full circle: speed 5
    // at h = 10 gives 5 / 62.8 = 0.08 before the gain.
    const double panSpeed = std::sqrt(target.vx * target.vx + target.vy * target.vy) / (h * PI_OF_SPEEDS * 2.0) *
                            modelValue(model, &Record::pan_gain, varnello::json::pan_gain_default);
    const double tiltSpeed = (target.vz * 0.5) / (l * PI_OF_SPEEDS * 2.0) *
                             modelValue(model, &Record::tilt_gain, varnello::json::tilt_gain_default);
    if (lead) {
        applyLead(angles, panSpeed, tiltSpeed);
        // Small steps add up because a dropped request does not move the stored target: steps of
        // 0.2 in x are dropped at 0.2 and 0.4 and pass at 0.6.
        const bool changes = std::abs(tilt_last_ - angles.tilt) >= 2.0 || std::abs(pan_last_ - angles.pan) >= 2.0 ||
                             std::abs(target.x - target_x_last_) >= 0.5 || std::abs(target.y - target_y_last_) >= 0.5;
        if (!changes) {
            ptzLogger().debugStream()
                << "pointCamera: ignored the redundant move request for <2 degrees and <0.5 meter in <1 sec";
            return;
        }
    }
    // Must come before tilt_last_ is overwritten: last 10 and new 20 aim at 15. The pan step
    // likewise needs the old pan_last_.
    const double pointTilt = (tilt_last_ + angles.tilt) * 0.5;
    pan_step_last_ = panStep(angles.pan - pan_last_);
    pan_last_ = angles.pan;
    tilt_last_ = angles.tilt;
    target_x_last_ = target.x;
    target_y_last_ = target.y;
    const double zoom = zoomFor(target, l, modelValue(model, &Record::zoom_gain, varnello::json::zoom_gain_default));
    zoom_last_ = zoom;
    last_point_time_ = clock_();
    if (continuous) {
        MoveStatus panTiltStatus = UNKNOWN;
        MoveStatus zoomStatus = UNKNOWN;
        PanTilt current{0.0, 0.0, 1.0};
        ptzInfo(panTiltStatus, zoomStatus, current);
        // The differences are taken from the position just asked of the camera, not from the last
        // request.
        continuousMove({angles.pan - current.pan, angles.tilt - current.tilt, (zoom - current.zoom) * 0.5}, done,
                       boost::none);
    } else {
        internalPointCamera(angles.pan, panSpeed, pointTilt, tiltSpeed, zoom, 1.0, done);
    }
}

}  // namespace ptz_camera
