/*
 * Turns rules, zone contents and trackable states into the inputs of a camera assignment.
 * zoneRuleTable reduces a rule update to rules keyed by zone uuid; optimalCandidates joins such a
 * table with the contained trackables and their states to find who may receive a camera;
 * closestCamera picks one free camera for a single trackable. The functions keep no state between
 * calls: tables come in as arguments and results go out by value.
 */
#include <camera_ptz/processor/AssignmentInputs.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <algorithm>
#include <exception>
#include <limits>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

using varnello::pellin::RuleType;
using varnello::pellin::SourceType;
using varnello::pellin::TrackableID;

namespace {

const Logger& logicLogger() { return LoggingManager::getInstance().getLogger("PTZ Logic"); }

}  // namespace

// None means the update has no PTZ camera entry, so the caller can keep its table; an entry
// without zone sources gives an empty table instead.
boost::optional<ZoneRules> zoneRuleTable(const varnello::pellin::RuleTable& rules) {
    const auto ptz = rules.find(RuleType::PtzCamera);
    if (ptz == rules.end()) {
        return boost::none;
    }
    ZoneRules table;
    for (const auto& entry : ptz->second) {
        if (entry.first.second != SourceType::Zone) {
            continue;
        }
        // Caught per entry, so one malformed id costs only its own rule.
        try {
            table.emplace(boost::lexical_cast<boost::uuids::uuid>(entry.first.first), entry.second);
        } catch (const boost::bad_lexical_cast&) {
            logicLogger().warnStream() << "PTZ camera rule of the zone \"" << loggedText(entry.first.first)
                                       << "\" skipped: its source id is no uuid";
        }
    }
    return table;
}

OptimalCandidates optimalCandidates(const ZoneRules& rules, const ContainedTrackables& contained,
                                    const std::set<TrackableID>& assigned, const TrackableStates& states) {
    OptimalCandidates result;
    result.candidates.reserve(states.size());
    // The candidates' ids in ascending order: a lookup and an insertion without a node each.
    std::vector<TrackableID> taken;
    taken.reserve(states.size());
    for (const auto& zone : rules) {
        const varnello::pellin::Rule* rule = zone.second.get();
        if (!rule || !rule->enabled) {
            continue;
        }
        // Raised before the contents lookup, so an enabled rule counts even when its zone holds
        // nothing.
        result.maxOrder = std::max(result.maxOrder, rule->order);
        const auto inside = contained.find(zone.first);
        if (inside == contained.end()) {
            continue;
        }
        for (const TrackableID id : inside->second) {
            const auto state = states.find(id);
            if (state == states.end() || assigned.count(id) != 0 || !hasFiniteCentroid(state->second)) {
                continue;
            }
            // Zones can share a trackable, and the first one in table order supplies its order:
            // with 1 there and 5 in a later zone, it stays a single candidate of order 1.
            const auto slot = std::lower_bound(taken.begin(), taken.end(), id);
            if (slot != taken.end() && *slot == id) {
                continue;
            }
            taken.insert(slot, id);
            result.candidates.push_back({id, state->second, rule->order});
        }
    }
    return result;
}

boost::optional<std::size_t> closestCamera(const varnello::core::StateValues& state,
                                           const std::vector<const ControlInterface*>& cameras) {
    if (!hasFiniteCentroid(state)) {
        return boost::none;
    }
    boost::optional<std::size_t> chosen;
    float best = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const ControlInterface& camera = *cameras[i];
        // Id 0 marks a camera that follows nothing.
        if (camera.trackableId() != TrackableID(0) || outsideFov(state, camera)) {
            continue;
        }
        const float distance = cameraDistance(state, camera);
        // The strict comparison keeps the earlier camera on a tie: distances 12, 7, 7 choose index
        // 1.
        if (distance < best) {
            best = distance;
            chosen = i;
        }
    }
    return chosen;
}

}  // namespace ptz_camera
