// Any bytes as one of the two violation-rule change requests (the first byte chooses which)
// through the calls' checks, against two event zones: a request that passes names one of them,
// a command the call serves, and only trigger states and actions that are enumerators, so the
// manager never receives a number outside its enumerations.

#include <array>
#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>
#include <fuzz/FuzzSupport.h>
#include <varnello/pellin/protobuf/zone_requests.pb.h>

#include "config/ViolationChecks.h"
#include "config/ZoneCallBase.h"

namespace {

namespace pb = varnello::pellin::protobuf;
namespace config = varnello::pellin::grpc_server::config;

/// The two event zones the manager's settings hold.
bool isEventZone(const boost::uuids::uuid& id) {
    static const std::array<boost::uuids::uuid, 2> zones = [] {
        std::array<boost::uuids::uuid, 2> ids{};
        config::parseZoneId("1b4e28ba-2fa1-11d2-883f-0016d3cca427", ids[0]);
        config::parseZoneId("1b4e28ba-2fa1-11d2-883f-0016d3cca428", ids[1]);
        return ids;
    }();
    return id == zones[0] || id == zones[1];
}

void checkPassed(const config::ViolationRefusal& refusal, const boost::uuids::uuid& id) {
    fuzz::check(!refusal.refused || !refusal.text.empty(), "a refusal has a text");
    if (!refusal.refused) {
        fuzz::check(isEventZone(id), "a passed request names an event zone");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size == 0) {
        return 0;
    }
    boost::uuids::uuid id{};
    if (data[0] % 2 == 0) {
        pb::ChangeViolationActionRequest request;
        if (!request.ParseFromArray(data + 1, static_cast<int>(size - 1))) {
            return 0;
        }
        const config::ViolationRefusal refusal = config::checkActionChange(request, isEventZone, id);
        checkPassed(refusal, id);
        if (!refusal.refused) {
            fuzz::check(request.cmd() >= pb::ADD && request.cmd() <= pb::EDIT, "a served action command");
            fuzz::check(config::isTriggerState(request.trigger_state()) && config::isViolationAction(request.action()),
                        "named trigger state and action");
            fuzz::check(request.cmd() != pb::EDIT || config::isViolationAction(request.old_action()),
                        "a named old action");
        }
        return 0;
    }
    pb::ChangeViolationTriggerRequest request;
    if (!request.ParseFromArray(data + 1, static_cast<int>(size - 1))) {
        return 0;
    }
    const config::ViolationRefusal refusal = config::checkTriggerChange(request, isEventZone, id);
    checkPassed(refusal, id);
    if (!refusal.refused) {
        fuzz::check(request.cmd() == pb::REMOVE || request.cmd() == pb::EDIT, "a served trigger command");
        fuzz::check(config::isTriggerState(request.trigger_state()), "a named trigger state");
        fuzz::check(request.cmd() != pb::EDIT || config::isTriggerState(request.old_trigger_state()),
                    "a named old trigger state");
    }
    return 0;
}
