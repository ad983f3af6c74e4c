#pragma once

// Writes one line per entry into or exit from an event zone whose processor logs to file, through
// the channel "EventZoneViolation" (its rolling file under the root folder) and, at debug level,
// through its own logger. Texts from clients (zone names) have their control characters escaped,
// so a name cannot break or forge lines.
//
// Threading: the slot keeps no state and runs on the thread that emits the violations; the loggers
// serialise their output. Failure mode: the constructor throws when the violations folder cannot
// be created; a zone the processor no longer holds is written with an empty name.

#include <logging_manager/LoggedComponent.h>
#include <pellin_types/EventZoneViolation.h>
#include <ytl/Frames.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {
namespace modules {
template <class Point>
class EventZoneProcessor;
}

class EventZoneViolationsLogger : public LoggedComponent {
public:
    // Sets up the violations sink.
    EventZoneViolationsLogger();
    // Copies share the sink: no set-up.
    EventZoneViolationsLogger(const EventZoneViolationsLogger& other);
    EventZoneViolationsLogger& operator=(const EventZoneViolationsLogger& other);
    ~EventZoneViolationsLogger() override;

    // Instantiated for ytl::Cart<float, frames::World> and ytl::Cart<float, frames::Vehicle>.
    template <class Point>
    void slotEventZoneViolations(const EventZoneViolation& violation,
                                 const modules::EventZoneProcessor<Point>& processor);

    // "class:<name> id:<id> <Entered|Exited> zone:"<name>"[ at position:(x, y, z)]"
    static std::string violationLine(const EventZoneViolation& violation, const std::string& zoneName);
};

extern template void EventZoneViolationsLogger::slotEventZoneViolations<ytl::Cart<float, frames::World>>(
    const EventZoneViolation&, const modules::EventZoneProcessor<ytl::Cart<float, frames::World>>&);
extern template void EventZoneViolationsLogger::slotEventZoneViolations<ytl::Cart<float, frames::Vehicle>>(
    const EventZoneViolation&, const modules::EventZoneProcessor<ytl::Cart<float, frames::Vehicle>>&);

}  // namespace pellin
}  // namespace varnello
