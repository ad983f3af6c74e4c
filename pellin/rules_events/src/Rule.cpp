/*
 * Reads a rule from a property tree and writes it back. `Rule::deserialize` takes the type and the
 * source through `readRuleType` and `readRuleSource`, which refuse invalid names and ids with a
 * json_parser_error, while an unknown track start or stop falls back to None. Enum values and
 * their texts are tied by position in the name tables, in both directions.
 */
#include <pellin/rules_events/Rule.h>

#include <boost/property_tree/json_parser/error.hpp>

#include <settings_manager/AsciiCase.h>
#include <settings_manager/TreeRead.h>

namespace varnello {
namespace pellin {

namespace {

// The position is the enum value: `enumByName` casts the index and `nameOf` indexes with the
// value, so an entry moved or inserted here must be matched in the enum. "PtzCamera" at index 1
// reads as the RuleType of value 1.
const char* const RULE_TYPE_NAMES[] = {"Recording", "PtzCamera", "NetworkAction", "Stitching"};
const char* const SOURCE_TYPE_NAMES[] = {"Zone", "CounterLine"};
const char* const TRACK_START_NAMES[] = {"None", "Enter"};
const char* const TRACK_STOP_NAMES[] = {"None", "Exit", "Disappear", "TriggerByNew"};

[[noreturn]] void failReading(const std::string& message) {
    throw boost::property_tree::json_parser::json_parser_error(message, "", 0);
}

template <class E, std::size_t N>
E enumByName(const char* const (&names)[N], const boost::optional<std::string>& text, E otherwise) {
    // Exact, case-sensitive match. A missing text and an unknown one both give `otherwise`, so a
    // caller that must refuse the unknown passes a value outside the table.
    if (text) {
        for (std::size_t i = 0; i < N; ++i) {
            if (*text == names[i]) {
                return static_cast<E>(i);
            }
        }
    }
    return otherwise;
}

template <class E, std::size_t N>
std::string nameOf(const char* const (&names)[N], E value) {
    // A value of -1 becomes a huge index here, fails the bound and gives the first name instead of
    // a read outside the table.
    const auto index = static_cast<std::size_t>(value);
    return index < N ? names[index] : names[0];
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string ruleTypeName(RuleType type) { return nameOf(RULE_TYPE_NAMES, type); }

std::string sourceTypeName(SourceType type) { return nameOf(SOURCE_TYPE_NAMES, type); }

std::string checkedZoneId(const std::string& text) {
    if (text.empty()) {
        failReading("zone_id empty");
    }
    bool valid = text.size() == 36;
    for (std::size_t i = 0; valid && i < text.size(); ++i) {
        // The dashes of a UUID text in the 8-4-4-4-12 form: at 8, then 8+1+4 = 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        valid = dash ? text[i] == '-' : isHex(text[i]);
    }
    if (!valid) {
        failReading("zone_id invalid");
    }
    // One spelling per zone: the id becomes part of the rule's key, where "AB" and "ab" would be
    // two sources.
    return asciiLowerCase(text);
}

RuleType readRuleType(const boost::property_tree::ptree& tree) {
    const std::string text = tree.get<std::string>("type");
    const auto type = enumByName(RULE_TYPE_NAMES, boost::optional<std::string>(text), static_cast<RuleType>(-1));
    if (static_cast<std::int32_t>(type) < 0) {
        failReading("'" + text + "' is not a valid rule type, expecting Recording, PtzCamera, or NetworkAction");
    }
    return type;
}

std::pair<std::string, SourceType> readRuleSource(const boost::property_tree::ptree& tree) {
    const boost::optional<std::string> zoneId = tree.get_optional<std::string>("zone_id");
    const boost::optional<std::string> sourceTypeText = tree.get_optional<std::string>("source_type");
    std::string sourceId;
    SourceType sourceType = SourceType::Zone;
    // With a source type, source_id is required and zone_id goes unused; without one, the source
    // is the zone named by zone_id.
    if (sourceTypeText) {
        sourceId = tree.get<std::string>("source_id");
        if (sourceId.empty()) {
            failReading("source_id is empty");
        }
        sourceType = enumByName(SOURCE_TYPE_NAMES, sourceTypeText, static_cast<SourceType>(-1));
        if (static_cast<std::int32_t>(sourceType) < 0) {
            failReading("'" + *sourceTypeText + "' is not a valid source type, expecting Zone or CounterLine");
        }
    }
    // A counter line's id is taken as it stands; a zone's must be a UUID text.
    if (sourceType == SourceType::CounterLine) {
        return {sourceId, sourceType};
    }
    if (sourceId.empty()) {
        if (!zoneId) {
            failReading("zone_id is missing");
        }
        sourceId = *zoneId;
    }
    return {checkedZoneId(sourceId), SourceType::Zone};
}

void Rule::deserialize(const boost::property_tree::ptree& tree) {
    // The fields are set one after another, so a throw leaves the rule half read;
    // `Rules::loadSettings` reads into a new rule and drops it on failure.
    type = readRuleType(tree);
    name = tree.get<std::string>("name");
    order = tree.get_optional<std::int32_t>("order").value_or(-1);
    std::tie(source_id, source_type) = readRuleSource(tree);
    track_type = Classification(settings::readValue<std::uint64_t>(tree, "track_type"));
    track_start = enumByName(TRACK_START_NAMES, tree.get_optional<std::string>("track_start"), TrackStart::None);
    track_stop = enumByName(TRACK_STOP_NAMES, tree.get_optional<std::string>("track_stop"), TrackStop::None);
    enabled = settings::readValue<bool>(tree, "enabled");
    Polymorphic.clear();
    if (const auto data = tree.get_child_optional("Polymorphic")) {
        for (const auto& entry : *data) {
            Polymorphic[entry.first] = entry.second;
        }
    }
    timeConstraint.deserialize(tree);
}

void Rule::serialize(boost::property_tree::ptree& tree, bool withZoneId) const {
    tree.put("type", ruleTypeName(type));
    tree.put("order", order);
    tree.put("name", name);
    tree.put("source_type", sourceTypeName(source_type));
    tree.put("source_id", source_id);
    // Replies carry zone_id and saved settings don't; a saved rule reads back without it, from
    // source_type and source_id.
    if (withZoneId) {
        tree.put("zone_id", source_type == SourceType::Zone ? source_id : std::string());
    }
    tree.put("track_type", track_type.to_ulong());
    tree.put("track_start", nameOf(TRACK_START_NAMES, track_start));
    tree.put("track_stop", nameOf(TRACK_STOP_NAMES, track_stop));
    tree.put("enabled", enabled);
    if (!Polymorphic.empty()) {
        boost::property_tree::ptree data;
        for (const auto& [key, node] : Polymorphic) {
            data.push_back({key, node});
        }
        tree.push_back({"Polymorphic", data});
    }
    timeConstraint.serialize(tree);
}

}  // namespace pellin
}  // namespace varnello
