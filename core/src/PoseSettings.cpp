#include <core/Pose.h>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsGeometry.h>
#include <settings_manager/SettingsManager.h>

#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

namespace varnello {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A stored quaternion scaled by mistake would scale every transformed point: use its unit form,
// and refuse one that has no direction at all.
Eigen::Quaternionf unitQuaternion(Eigen::Quaternionf q) {
    const float n = q.squaredNorm();
    if (!(n > 0.0f) || !std::isfinite(n)) {
        throw std::runtime_error("Invalid pose quaternion: its norm is zero or not finite");
    }
    q.normalize();
    return q;
}

}  // namespace

Pose getPose(const SettingsManager& settings) {
    SettingsManager store(settings);
    store.pathPush("Position");
    const Eigen::Vector3f position = utils::getVector3f(store);
    store.pathPop();

    const std::string method = store.get<std::string>("orientationMethod");
    const std::string lowered = lowerCase(method);
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
    if (lowered == "quaternion") {
        store.pathPush("Quaternion");
        orientation = unitQuaternion(utils::getQuaternion(store));
        store.pathPop();
    } else if (lowered == "eulerypr") {
        store.pathPush("EulerYPR");
        orientation = getQuaternionFromYPR(store);
        store.pathPop();
    } else {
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
    Eigen::Quaternionf q(Eigen::Matrix3f(transform.block<3, 3>(0, 0)));
    if (q.squaredNorm() > 0.0f) {
        q.normalize();
    }
    settings.pathPush("Position");
    utils::setVector3f(settings, Eigen::Vector3f(transform.block<3, 1>(0, 3)));
    settings.pathPop();
    settings.set<std::string>("orientationMethod", "quaternion");
    settings.pathPush("Quaternion");
    utils::setQuaternionf(settings, q);
    settings.pathPop();
    const Eigen::Vector3f angles = quaternionToRotationExtrinsicYPR(pose.orientation());
    settings.pathPush("EulerYPR");
    utils::setYPR(settings, angles, utils::DEGREES);
    settings.pathPop();
}

}  // namespace varnello
