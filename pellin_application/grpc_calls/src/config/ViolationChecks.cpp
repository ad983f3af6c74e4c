/*
 * Decides whether a request to change a violation rule may proceed, and with which text it is
 * refused. Both change checks start with the shared zone check, which also fills the caller's
 * `id`, then test the command, and last the numbers that this command uses. The first failing
 * check ends the run, so a default-constructed result means that every check passed.
 */
#include "config/ViolationChecks.h"

#include <varnello/pellin/protobuf/zone_requests.pb.h>

#include "config/ZoneCallBase.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;

namespace {

ViolationRefusal refusal(const std::string& text, bool logged = true) { return {true, text, logged}; }

/// The identifier and the event zone: the checks both change requests start with.
ViolationRefusal checkZone(const std::string& text, const EventZoneExists& eventZoneExists, boost::uuids::uuid& id) {
    if (!parseZoneId(text, id)) {
        return refusal("Invalid zone uuid");
    }
    // The lookup needs a parsed `id`, so it follows the text check; `id` stays set even when the
    // zone turns out to be missing.
    if (!eventZoneExists(id)) {
        return refusal("The event zone with given id does not exist");
    }
    return {};
}

const char INVALID_TRIGGER[] = "Invalid trigger state";
const char INVALID_ACTION[] = "Invalid violation action";

}  // namespace

// A range test: it relies on the enumerators from ENTERED to UNOCCUPIED being numbered without
// gaps and on INVALID lying outside them.
bool isTriggerState(int value) { return value >= pb::ENTERED && value <= pb::UNOCCUPIED; }

bool isViolationAction(int value) { return value == pb::START_RECORD || value == pb::STOP_RECORD; }

ViolationRefusal checkActionChange(const pb::ChangeViolationActionRequest& request,
                                   const EventZoneExists& eventZoneExists, boost::uuids::uuid& id) {
    ViolationRefusal result = checkZone(request.zone_uuid(), eventZoneExists, id);
    if (result.refused) {
        return result;
    }
    const int cmd = request.cmd();
    if (cmd != pb::ADD && cmd != pb::REMOVE && cmd != pb::EDIT) {
        return refusal("Not a valid change action command, valid commands are Add/Remove/Edit", false);
    }
    if (!isTriggerState(request.trigger_state())) {
        return refusal(INVALID_TRIGGER);
    }
    // `old_action` matters only for EDIT; with ADD or REMOVE its number is ignored and cannot
    // cause a refusal.
    if (!isViolationAction(request.action()) || (cmd == pb::EDIT && !isViolationAction(request.old_action()))) {
        return refusal(INVALID_ACTION);
    }
    return {};
}

ViolationRefusal checkTriggerChange(const pb::ChangeViolationTriggerRequest& request,
                                    const EventZoneExists& eventZoneExists, boost::uuids::uuid& id) {
    ViolationRefusal result = checkZone(request.zone_uuid(), eventZoneExists, id);
    if (result.refused) {
        return result;
    }
    const int cmd = request.cmd();
    // ADD is refused here, unlike in the action change.
    if (cmd != pb::REMOVE && cmd != pb::EDIT) {
        return refusal("Not a valid change trigger command, valid commands are Remove/Edit", false);
    }
    if (!isTriggerState(request.trigger_state()) || (cmd == pb::EDIT && !isTriggerState(request.old_trigger_state()))) {
        return refusal(INVALID_TRIGGER);
    }
    return {};
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
