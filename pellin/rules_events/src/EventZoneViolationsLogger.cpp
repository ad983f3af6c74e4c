/*
 * Writes a text line to the violation log when a trackable enters or leaves an event zone. The
 * constructor sets up the log channel, and slotEventZoneViolations later fetches that channel by
 * name, so both must use VIOLATION_CHANNEL. The processor passed with each violation decides
 * whether to log and supplies the zone's name.
 */
#include <pellin/rules_events/EventZoneViolationsLogger.h>

#include <sstream>

#include <pellin/rules_events/FileLoggers.h>
#include <settings_manager/Utf8.h>
#include <string_converter/StringConverter.h>
#include <zone_detector_3d/EventZoneProcessor.h>

namespace varnello {
namespace pellin {

namespace {

const char* const VIOLATION_CHANNEL = "EventZoneViolation";

}  // namespace

// setupFileLogger throws if the log directory cannot be made, and construction then fails with it.
// Copies do not repeat the setup; they find the channel by its name.
EventZoneViolationsLogger::EventZoneViolationsLogger() : LoggedComponent("EventZoneViolationsLogger") {
    setupFileLogger(VIOLATION_CHANNEL, toUtf8(detail::zoneViolationLogFilename(), InvalidCharacters::Replace),
                    LogLevel::info);
}

EventZoneViolationsLogger::EventZoneViolationsLogger(const EventZoneViolationsLogger& other) = default;

EventZoneViolationsLogger& EventZoneViolationsLogger::operator=(const EventZoneViolationsLogger& other) = default;

EventZoneViolationsLogger::~EventZoneViolationsLogger() = default;

// Gives, for example, class:Car id:7, the trigger state, then zone:"Dock" at position:(1.5, 2, 0).
// Without a position the line ends after the closing quote. The zone name is escaped so that a
// line break in it does not split the entry.
std::string EventZoneViolationsLogger::violationLine(const EventZoneViolation& violation, const std::string& zoneName) {
    std::ostringstream line;
    line << "class:" << violation.classification().name() << " id:" << violation.getViolatingTrackId().value() << ' '
         << EventZoneViolation::triggerStateEnumToString(violation.getZoneTriggerState()) << " zone:\""
         << string_converter::escapeControlCharacters(zoneName) << '"';
    if (const auto position = violation.getViolatingTrackablePosition()) {
        line << " at position:(" << (*position)(0) << ", " << (*position)(1) << ", " << (*position)(2) << ')';
    }
    return line.str();
}

template <class Point>
void EventZoneViolationsLogger::slotEventZoneViolations(const EventZoneViolation& violation,
                                                        const modules::EventZoneProcessor<Point>& processor) {
    const auto state = violation.getZoneTriggerState();
    if (!processor.logToFile() || (state != EventZoneViolation::Entered && state != EventZoneViolation::Exited)) {
        return;
    }
    const auto zone = processor.getEventZone(violation.getViolatedZoneId());
    // A zone the processor no longer finds is logged with an empty name, so the violation itself
    // is still recorded.
    const std::string line = violationLine(violation, zone ? zone->getName() : std::string());
    fileLogger(VIOLATION_CHANNEL).info(line);
    logger.debug(line);
}

// The template's body is visible only in this source file, so another point type needs its own
// instantiation here or its callers will not link.
template void EventZoneViolationsLogger::slotEventZoneViolations<ytl::Cart<float, frames::World>>(
    const EventZoneViolation&, const modules::EventZoneProcessor<ytl::Cart<float, frames::World>>&);
template void EventZoneViolationsLogger::slotEventZoneViolations<ytl::Cart<float, frames::Vehicle>>(
    const EventZoneViolation&, const modules::EventZoneProcessor<ytl::Cart<float, frames::Vehicle>>&);

}  // namespace pellin
}  // namespace varnello
