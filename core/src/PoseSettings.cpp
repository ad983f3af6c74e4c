/*
 * Reads a pose from the settings and writes one back. Reading takes the position, then picks the
 * orientation source by the orientationMethod value; writing stores both the quaternion and the
 * angles and marks the quaternion as the one to read. Section objects are scoped so that each ends
 * before the next key outside it is used. The stamp is not stored, so a pose read back has stamp
 * 0.
 */
#include <core/Pose.h>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsGeometry.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

namespace varnello {

namespace {

// A stored quaternion scaled by mistake would scale every transformed point: use its unit form,
// and refuse one that has no direction at all.
Eigen::Quaternionf unitQuaternion(Eigen::Quaternionf q) {
    const float n = q.squaredNorm();
    // The negated comparison also catches NaN. The finiteness test refuses squares that overflow:
    // a component of 1e20 squares to 1e40, beyond the range of float.
    if (!(n > 0.0f) || !std::isfinite(n)) {
        throw std::runtime_error("Invalid pose quaternion: its norm is zero or not finite");
    }
    q.normalize();
    return q;
}

}  // namespace

Pose getPose(const SettingsManager& settings) {
    SettingsManager store(settings);
    const Eigen::Vector3f position = [&store] {
        const utils::SettingsPathManager section(store, "Position");
        return utils::getVector3f(store);
    }();

    const std::string method = store.get<std::string>("orientationMethod");
    const std::string lowered = asciiLowerCase(method);
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
    if (lowered == "quaternion") {
        const utils::SettingsPathManager section(store, "Quaternion");
        orientation = unitQuaternion(utils::getQuaternion(store));
    } else if (lowered == "eulerypr") {
        const utils::SettingsPathManager section(store, "EulerYPR");
        orientation = getQuaternionFromYPR(store);
    } else {
        // An unknown method is not an error: the position read above is kept.
        Logger logger = LoggingManager::getInstance().getLogger("Pose");
        logger.warn("Unknown orientationMethod \"" + method + "\" at " + store.path() +
                    "; using the identity orientation");
    }
    return Pose(position, orientation, 0);
}

Eigen::Quaternionf getQuaternionFromYPR(const SettingsManager& settings) {
    float yaw = settings.get<float>("yaw");
    float pitch = settings.get<float>("pitch");
    float roll = settings.get<float>("roll");
    const std::string units = settings.get<std::string>("units");
    // Any text but exactly "radians" is read as degrees: 90 becomes 90 * PI / 180 = 1.5708.
    if (units != "radians") {
        constexpr float PI = 3.14159274f;
        yaw = yaw * PI / 180.0f;
        pitch = pitch * PI / 180.0f;
        roll = roll * PI / 180.0f;
    }
    return rotationExtrinsicYPRToQuaternion(Eigen::Vector3f(yaw, pitch, roll));
}

void setPose(SettingsManager& settings, Pose pose) {
    const Eigen::Matrix4f transform = pose.toTransform();
    // Going through the matrix gives the quaternion the sign of the matrix conversion, so q and -q
    // are stored alike.
    Eigen::Quaternionf q(Eigen::Matrix3f(transform.block<3, 3>(0, 0)));
    if (q.squaredNorm() > 0.0f) {
        q.normalize();
    }
    {
        const utils::SettingsPathManager section(settings, "Position");
        utils::setVector3f(settings, Eigen::Vector3f(transform.block<3, 1>(0, 3)));
    }
    settings.set<std::string>("orientationMethod", "quaternion");
    {
        const utils::SettingsPathManager section(settings, "Quaternion");
        utils::setQuaternionf(settings, q);
    }
    // Taken from the same orientation as the quaternion; getPose does not read them while
    // orientationMethod says quaternion.
    const Eigen::Vector3f angles = quaternionToRotationExtrinsicYPR(pose.orientation());
    const utils::SettingsPathManager section(settings, "EulerYPR");
    utils::setYPR(settings, angles, utils::DEGREES);
}

}  // namespace varnello
