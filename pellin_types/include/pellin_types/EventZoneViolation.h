#pragma once

#include <string>

#include <Eigen/Core>
#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>

#include <pellin_types/Classification.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Identifiers.h>

namespace varnello {
namespace pellin {

/// The record an event zone emits when a trackable triggers it.
class EventZoneViolation {
public:
    /// The values are fixed: the zone-request messages number the trigger states the same way.
    enum EventZoneTriggerState : int {
        Invalid = 0,
        Entered = 1,
        Exited = 2,
        Appearance = 3,
        Disappearance = 4,
        Occupied = 5,
        Unoccupied = 6,
    };

    using Position = Eigen::Matrix<float, 3, 1, 0, 3, 1>;

    EventZoneViolation(boost::uuids::uuid violatedZoneId, TrackableID violatingTrackId,
                       EventZoneTriggerState zoneTriggerState, ytl::TimeStamp timeStamp,
                       boost::optional<Position> violatingTrackablePosition, const Classification& classification);
    virtual ~EventZoneViolation();

    boost::uuids::uuid getViolatedZoneId() const { return violatedZoneId; }
    TrackableID getViolatingTrackId() const { return violatingTrackId; }
    EventZoneTriggerState getZoneTriggerState() const { return zoneTriggerState; }
    ytl::TimeStamp getTimeStamp() const { return timeStamp; }
    boost::optional<Position> getViolatingTrackablePosition() const { return violatingTrackablePosition; }
    const Classification& classification() const { return classification_; }

    void setViolatedZoneId(const boost::uuids::uuid& id) { violatedZoneId = id; }
    void setViolatingTrackId(const TrackableID& id) { violatingTrackId = id; }
    void setZoneTriggerState(EventZoneTriggerState state) { zoneTriggerState = state; }
    void setTimeStamp(const ytl::TimeStamp& stamp) { timeStamp = stamp; }
    void setClassification(const Classification& value) { classification_ = value; }

    /// "entered" ... "unoccupied" in any letter case; every other text gives Invalid.
    static EventZoneTriggerState getTriggerStateFromString(const std::string& text);
    /// "Entered" ... "Unoccupied"; every other value gives "Invalid".
    static std::string triggerStateEnumToString(EventZoneTriggerState state);

private:
    boost::uuids::uuid violatedZoneId;
    TrackableID violatingTrackId;
    EventZoneTriggerState zoneTriggerState;
    ytl::TimeStamp timeStamp;
    boost::optional<Position> violatingTrackablePosition;
    Classification classification_;
};

}  // namespace pellin
}  // namespace varnello
