#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <core/Pose.h>
#include <localization/VehicleState.h>
#include <ytl/Cloud.h>
#include <ytl/Identifiers.h>
#include <ytl/Meta.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>

namespace varnello {
namespace sensor_manager {

/// An image of a named sensor; nothing in the system makes or reads one.
struct NamedImage {
    std::string name;
};

/// The callbacks through which a sensor program receives what the sensor application produces:
/// the application time, static transforms, each LiDAR's clouds and poses, the localization's
/// pose and the vehicle state (and per-sensor image callbacks, which the application never calls).
/// Every slot is empty until set.
///
/// Threads: no lock. Fill it before handing it to the application; the application then calls the
/// slots on its own threads, so no slot may change while it runs.
class SensorInterface {
public:
    using Cloud = ytl::Cloud<ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>, ytl::SoA,
                             ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>;
    using TimeSlot = std::function<void(std::uint64_t)>;  // nanoseconds
    using StaticTransformSlot = std::function<void(Pose, std::string, std::string)>;
    using ImageSlot = std::function<void(NamedImage)>;
    using LidarSlot = std::function<void(Cloud)>;
    using PoseSlot = std::function<void(Pose)>;
    using StateSlot = std::function<void(localization::redesign::estimation::VehicleState)>;

    SensorInterface() = default;
    virtual ~SensorInterface() = default;

    void setTimeSlot(TimeSlot slot) { timeSlot_ = std::move(slot); }
    void setStaticTransformSlot(StaticTransformSlot slot) { staticTransformSlot_ = std::move(slot); }
    void setLocalizationSlot(PoseSlot slot) { localizationSlot_ = std::move(slot); }
    void setStateSlot(StateSlot slot) { stateSlot_ = std::move(slot); }
    void setImageSlot(const std::string& name, ImageSlot slot) { imageSlots_[name] = std::move(slot); }
    void setLidarSlot(const std::string& name, LidarSlot slot) { lidarSlots_[name] = std::move(slot); }
    void setPoseSlot(const std::string& name, PoseSlot slot) { poseSlots_[name] = std::move(slot); }

    TimeSlot& timeSlot() { return timeSlot_; }
    StaticTransformSlot& staticTransformSlot() { return staticTransformSlot_; }
    PoseSlot& localizationSlot() { return localizationSlot_; }
    StateSlot& stateSlot() { return stateSlot_; }
    /// The entry of the name; an absent name gets an empty entry first.
    ImageSlot& lookupImageSlot(const std::string& name) { return imageSlots_[name]; }
    LidarSlot& lookupLidarSlot(const std::string& name) { return lidarSlots_[name]; }
    PoseSlot& lookupPoseSlot(const std::string& name) { return poseSlots_[name]; }

private:
    TimeSlot timeSlot_;
    StaticTransformSlot staticTransformSlot_;
    std::map<std::string, ImageSlot> imageSlots_;
    std::map<std::string, LidarSlot> lidarSlots_;
    std::map<std::string, PoseSlot> poseSlots_;
    PoseSlot localizationSlot_;
    StateSlot stateSlot_;
};

}  // namespace sensor_manager
}  // namespace varnello
