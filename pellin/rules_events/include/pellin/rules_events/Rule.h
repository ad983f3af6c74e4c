#pragma once

// One user rule: a source (an event zone by its UUID, or a counter line by its name) tied to one
// kind of action, with its class filter, its start and stop conditions, per-type data and a time
// window; and the table the rules keep them in.
//
// Reading a rule from a property tree throws: the tree's own missing-node and conversion errors,
// and the JSON parser error (no file, line 0) for the checks of this file. Zone ids are kept in
// lower case, the form in which violations look them up.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <boost/property_tree/ptree.hpp>

#include <pellin_types/Classification.h>
#include <rule_constraint/TimeConstraint.h>

namespace varnello {
namespace pellin {

enum class RuleType : std::int32_t { Recording = 0, PtzCamera = 1, NetworkAction = 2, Stitching = 3 };
enum class SourceType : std::int32_t { Zone = 0, CounterLine = 1 };
enum class TrackStart : std::int32_t { None = 0, Enter = 1 };
enum class TrackStop : std::int32_t { None = 0, Exit = 1, Disappear = 2, TriggerByNew = 3 };

// What the rules tell the PTZ processor with a zone violation.
enum class CameraFollow : std::int32_t { Start = 0, Stop = 1, TakeOver = 2 };

// The four types in the order in which the rules visit them.
constexpr RuleType ALL_RULE_TYPES[] = {RuleType::Recording, RuleType::PtzCamera, RuleType::NetworkAction,
                                       RuleType::Stitching};

// "Recording", "PtzCamera", "NetworkAction", "Stitching"; "Recording" for any other value.
std::string ruleTypeName(RuleType type);
// "Zone", "CounterLine"; "Zone" for any other value.
std::string sourceTypeName(SourceType type);

struct Rule {
    RuleType type = RuleType::Recording;
    std::int32_t order = 0;
    std::string name;
    SourceType source_type = SourceType::Zone;
    std::string source_id;
    bool enabled = true;
    Classification track_type;
    TrackStart track_start = TrackStart::Enter;
    TrackStop track_stop = TrackStop::Exit;
    // Per-type data: NetworkAction rules keep "entry_urls" and "exit_urls", nodes whose children
    // hold one URL each.
    std::map<std::string, boost::property_tree::ptree> Polymorphic;
    TimeConstraint timeConstraint;

    // Fills this rule from the tree; throws as the file comment says.
    void deserialize(const boost::property_tree::ptree& tree);
    // Writes the keys in their fixed order; "zone_id" only with `withZoneId` (command replies).
    void serialize(boost::property_tree::ptree& tree, bool withZoneId) const;
};

// The source of a rule tree (the keys "source_type", "source_id" and "zone_id"), checked as rules
// read it; zone ids in lower case.
std::pair<std::string, SourceType> readRuleSource(const boost::property_tree::ptree& tree);
// "type" as a rule type; throws for any other text.
RuleType readRuleType(const boost::property_tree::ptree& tree);
// Throws "zone_id empty" or "zone_id invalid" unless the text is a UUID in 8-4-4-4-12 form; returns
// it in lower case.
std::string checkedZoneId(const std::string& text);

using RuleKey = std::pair<std::string, SourceType>;
using RuleMap = std::map<RuleKey, std::shared_ptr<Rule>>;
using RuleTable = std::map<RuleType, RuleMap>;

}  // namespace pellin
}  // namespace varnello
