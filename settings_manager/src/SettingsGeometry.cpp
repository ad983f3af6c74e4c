/*
 * Reads and writes Eigen vectors, quaternions and yaw-pitch-roll angles as plain keys of a
 * settings store. The keys are bare names such as "x", so they belong to whichever node the store
 * resolves them against, and the caller has to position it first. Vectors and quaternions share
 * "x", "y" and "z", so writing both at one node leaves only the later values.
 */
#include <settings_manager/SettingsGeometry.h>

#include <string>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace utils {

namespace {
// 180 / pi rounded to float.
constexpr float RADIANS_TO_DEGREES = 57.29578f;
}  // namespace

Eigen::Vector3f getVector3f(const SettingsManager& settings) {
    const float x = settings.get<float>("x");
    const float y = settings.get<float>("y");
    const float z = settings.get<float>("z");
    return Eigen::Vector3f(x, y, z);
}

Eigen::Quaternionf getQuaternion(const SettingsManager& settings) {
    const float w = settings.get<float>("w");
    const float x = settings.get<float>("x");
    const float y = settings.get<float>("y");
    const float z = settings.get<float>("z");
    // Eigen's constructor takes w first, although its coefficient storage keeps w last.
    return Eigen::Quaternionf(w, x, y, z);
}

void setVector3f(SettingsManager& settings, const Eigen::Vector3f& vector) {
    settings.set<float>("x", vector.x());
    settings.set<float>("y", vector.y());
    settings.set<float>("z", vector.z());
}

void setQuaternionf(SettingsManager& settings, const Eigen::Quaternionf& quaternion) {
    settings.set<float>("w", quaternion.w());
    settings.set<float>("x", quaternion.x());
    settings.set<float>("y", quaternion.y());
    settings.set<float>("z", quaternion.z());
}

// Angles come in radians, ordered yaw, pitch, roll. DEGREES converts them, so 1.0 is written as
// about 57.296; the other cases write them unchanged.
void setYPR(SettingsManager& settings, const Eigen::Vector3f& angles, EAngleUnits units) {
    Eigen::Vector3f written = angles;
    switch (units) {
    case RADIANS:
        settings.set<std::string>("units", "radians");
        break;
    case DEGREES:
        settings.set<std::string>("units", "degrees");
        written = angles * RADIANS_TO_DEGREES;
        break;
    default:
        settings.set<std::string>("units", "unknown");
        break;
    }
    settings.set<double>("yaw", static_cast<double>(written[0]));
    settings.set<double>("pitch", static_cast<double>(written[1]));
    settings.set<double>("roll", static_cast<double>(written[2]));
}

}  // namespace utils
}  // namespace varnello
