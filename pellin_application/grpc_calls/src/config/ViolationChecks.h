#pragma once

// The checks of the two violation-rule change requests, in the order the calls run them: the
// identifier text, the event zone's existence, the command, then the trigger-state and action
// numbers the command uses (an enumerator of the handler, INVALID and unknown numbers refused),
// so that the manager only ever receives named values.
// Threading: pure functions; `eventZoneExists` is asked once, on the caller's thread.

#include <functional>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace varnello {
namespace pellin {
namespace protobuf {
class ChangeViolationActionRequest;
class ChangeViolationTriggerRequest;
}  // namespace protobuf

namespace grpc_server {
namespace config {

struct ViolationRefusal {
    bool refused = false;
    std::string text;
    bool logged = true;  // the refusal of an unknown command is not logged
};

using EventZoneExists = std::function<bool(const boost::uuids::uuid&)>;

bool isTriggerState(int value);
bool isViolationAction(int value);

ViolationRefusal checkActionChange(const protobuf::ChangeViolationActionRequest& request,
                                   const EventZoneExists& eventZoneExists, boost::uuids::uuid& id);
ViolationRefusal checkTriggerChange(const protobuf::ChangeViolationTriggerRequest& request,
                                    const EventZoneExists& eventZoneExists, boost::uuids::uuid& id);

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
