/*
 * Turns requests about zone violations into calls on the pipeline manager. The two change handlers
 * first run a check that either refuses or lets the zone id through, then convert the request's
 * numbers to the manager's enums and choose the operation by command. The listing parses its id
 * itself, and the on/off settings go to the manager directly. Response fields are filled only
 * after the manager's call has returned.
 */
#include "config/ViolationCalls.h"

#include <varnello/pellin/protobuf/zone_requests.pb.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "config/ViolationChecks.h"
#include "config/ZoneCallBase.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;
using modules::PipelineManager;

namespace {

// The lambda refers to the manager itself, not to this function's parameter, so it stays usable
// after the return for as long as the manager lives.
EventZoneExists eventZoneOf(PipelineManager& manager) {
    return [&manager](const boost::uuids::uuid& id) {
        return manager.getEventZoneProcessor().getEventZone(id) != nullptr;
    };
}

// The cast keeps the number, so 2 in a request becomes the manager's enumerator of value 2; both
// enums have to be numbered alike.
PipelineManager::TriggerState trigger(int value) { return static_cast<PipelineManager::TriggerState>(value); }
PipelineManager::ViolationAction action(int value) { return static_cast<PipelineManager::ViolationAction>(value); }

}  // namespace

void ChangeEventZoneViolationActionCall::handle(PipelineManager& manager) {
    boost::uuids::uuid id{};
    // The id used below comes out of this check, so it has to run before any change.
    const ViolationRefusal refused = checkActionChange(request(), eventZoneOf(manager), id);
    if (refused.refused) {
        refused.logged ? refuse(refused.text) : setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, refused.text);
        return;
    }
    const auto state = trigger(request().trigger_state());
    if (request().cmd() == pb::ADD) {
        manager.addEventZoneViolationAction(id, state, action(request().action()));
    } else if (request().cmd() == pb::REMOVE) {
        manager.removeEventZoneViolationAction(id, state, action(request().action()));
    } else {
        // Replaces old_action by action under the same trigger state; a command other than ADD or
        // REMOVE ends here.
        manager.updateEventZoneViolationAction(id, state, action(request().old_action()), action(request().action()));
    }
    // True means only that the manager's call came back without an exception.
    response().set_result(true);
}

void ChangeEventZoneViolationTriggerCall::handle(PipelineManager& manager) {
    boost::uuids::uuid id{};
    const ViolationRefusal refused = checkTriggerChange(request(), eventZoneOf(manager), id);
    if (refused.refused) {
        refused.logged ? refuse(refused.text) : setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, refused.text);
        return;
    }
    // A command other than REMOVE is handled as an update, so the check decides which commands may
    // come this far.
    if (request().cmd() == pb::REMOVE) {
        manager.removeEventZoneViolationTrigger(id, trigger(request().trigger_state()));
    } else {
        manager.updateEventZoneViolationTrigger(id, trigger(request().old_trigger_state()),
                                                trigger(request().trigger_state()));
    }
    response().set_result(true);
}

void GetEventZoneViolationActionsCall::handle(PipelineManager& manager) {
    boost::uuids::uuid id{};
    if (!parseZoneId(request().uuid(), id)) {
        refuse("Invalid zone uuid");
        return;
    }
    for (const auto& entry : manager.getEventZoneViolationActions(id)) {
        // The index operator creates the entry, so a trigger state with no actions still appears,
        // with an empty list. State 1 with actions 0 and 2 becomes key 1 with the list 0, 2.
        pb::ViolationActionList& list = (*response().mutable_action_map())[static_cast<int>(entry.first)];
        for (const auto value : entry.second) {  // a set: ascending
            list.add_violation_actions(static_cast<pb::ViolationAction>(value));
        }
    }
}

void SetEventZoneViolationRecordingEnabledCall::handle(PipelineManager& manager) {
    manager.setEventZoneViolationRecordEnabled(request().enable());
    response().set_result(true);
}

void GetEventZoneViolationRecordingEnabledCall::handle(PipelineManager& manager) {
    // The setting is in enable; result just says that it was read, so false with a true result is
    // an ordinary answer.
    response().set_enable(manager.getEventZoneViolationRecordEnabled());
    response().set_result(true);
}

void GetRulesEnabledCall::handle(PipelineManager& manager) {
    response().set_enable(manager.getRulesEnabled());
    response().set_result(true);
}

void GetPTZEnabledCall::handle(PipelineManager& manager) {
    response().set_enable(manager.getPTZEnabled());
    response().set_result(true);
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
