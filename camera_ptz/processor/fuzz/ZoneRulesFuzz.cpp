// The zone rule table of a rules update on any source ids: one id per input line, a line starting
// with '#' a counter-line source. Nothing throws; every zone id that is a uuid is kept once, the
// first of equal uuids winning; counter lines and other ids are left out.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <camera_ptz/processor/AssignmentInputs.h>
#include <fuzz/FuzzSupport.h>

using varnello::pellin::Rule;
using varnello::pellin::RuleType;
using varnello::pellin::SourceType;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    std::istringstream lines(fuzz::text(data, size));
    varnello::pellin::RuleMap rules;
    std::string line;
    int order = 0;
    while (std::getline(lines, line)) {
        const bool counterLine = !line.empty() && line[0] == '#';
        auto rule = std::make_shared<Rule>();
        rule->order = order++;
        rules.emplace(varnello::pellin::RuleKey(counterLine ? line.substr(1) : line,
                                                counterLine ? SourceType::CounterLine : SourceType::Zone),
                      rule);
    }
    // The expected table: the first rule in key order of each uuid among the zone sources.
    std::map<boost::uuids::uuid, std::shared_ptr<Rule>> expected;
    for (const auto& entry : rules) {
        boost::uuids::uuid id;
        if (entry.first.second == SourceType::Zone && boost::conversion::try_lexical_convert(entry.first.first, id)) {
            expected.emplace(id, entry.second);
        }
    }
    const boost::optional<ptz_camera::ZoneRules> table = ptz_camera::zoneRuleTable({{RuleType::PtzCamera, rules}});
    fuzz::check(table.has_value(), "a PTZ camera entry gives a table", "");
    fuzz::check(*table == expected, "the table holds the uuid zone sources, the first of equal uuids",
                std::to_string(table->size()) + " kept, " + std::to_string(expected.size()) + " expected");
    fuzz::check(!ptz_camera::zoneRuleTable({{RuleType::Recording, rules}}), "no PTZ camera entry, no table", "");
    return 0;
}
