/*
 * Carries the facts of one zone event and converts its trigger state to and from text. Both
 * conversions use tables indexed by the numeric value of the state, so the order of the strings
 * must match the enumerators. Parsing ignores case, while printing gives the capitalised form.
 */
#include <pellin_types/EventZoneViolation.h>

#include <locale>
#include <utility>

namespace varnello {
namespace pellin {

namespace {
const char* const STATE_NAMES[] = {"Invalid",       "Entered",  "Exited",    "Appearance",
                                   "Disappearance", "Occupied", "Unoccupied"};
// Entries must stay in lower case, because the input is lowered before it is compared.
const char* const STATE_TEXTS[] = {"", "entered", "exited", "appearance", "disappearance", "occupied", "unoccupied"};
constexpr int STATE_COUNT = 7;
}  // namespace

EventZoneViolation::EventZoneViolation(boost::uuids::uuid violatedZoneId, TrackableID violatingTrackId,
                                       EventZoneTriggerState zoneTriggerState, ytl::TimeStamp timeStamp,
                                       boost::optional<Position> violatingTrackablePosition,
                                       const Classification& classification)
    : violatedZoneId(violatedZoneId), violatingTrackId(violatingTrackId), zoneTriggerState(zoneTriggerState),
      timeStamp(timeStamp), violatingTrackablePosition(std::move(violatingTrackablePosition)),
      classification_(classification) {}

EventZoneViolation::~EventZoneViolation() = default;

EventZoneViolation::EventZoneTriggerState EventZoneViolation::getTriggerStateFromString(const std::string& text) {
    const std::locale locale;
    std::string lower = text;
    for (char& c : lower) {
        c = std::tolower(c, locale);
    }
    // Starts at 1, so the text "Invalid" matches no entry and gets its result from the final
    // return.
    for (int state = 1; state < STATE_COUNT; ++state) {
        if (lower == STATE_TEXTS[state]) {
            return static_cast<EventZoneTriggerState>(state);
        }
    }
    return Invalid;
}

std::string EventZoneViolation::triggerStateEnumToString(EventZoneTriggerState state) {
    const int index = static_cast<int>(state);
    // Values outside the table, such as -1 or 7, print as "Invalid" instead of indexing past its
    // ends.
    return index > 0 && index < STATE_COUNT ? STATE_NAMES[index] : STATE_NAMES[0];
}

}  // namespace pellin
}  // namespace varnello
