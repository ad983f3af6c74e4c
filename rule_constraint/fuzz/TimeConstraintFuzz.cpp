// The time constraint of a rule read from a settings tree that comes from outside (a settings
// file or a rule command). The first byte picks how the tree is read ('X' XML, anything else
// JSON), the rest is the document. A constraint that reads must be valid, and its JSON form and
// its tree form must read back to the same constraint.

#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fuzz/FuzzSupport.h>
#include <rule_constraint/TimeConstraint.h>
#include <settings_manager/DocumentReader.h>

namespace {

namespace pt = boost::property_tree;
using varnello::TimeConstraint;

bool readTree(const std::uint8_t* data, std::size_t size, pt::ptree& tree) {
    std::istringstream input(fuzz::text(data + 1, size - 1));
    try {
        if (data[0] == 'X') {
            settings_manager::readXml(input, tree, pt::xml_parser::trim_whitespace);
        } else {
            settings_manager::readJson(input, tree);
        }
        return true;
    } catch (const pt::file_parser_error&) {
        return false;
    }
}

bool same(const TimeConstraint& a, const TimeConstraint& b) {
    return a.enabled == b.enabled && a.days == b.days && a.intervalStart == b.intervalStart &&
           a.intervalEnd == b.intervalEnd;
}

// Every day at midnight, at both ends of the window and at the last minute of the day.
void checkTriggered(const TimeConstraint& constraint) {
    for (int day = 0; day < static_cast<int>(TimeConstraint::DAYS_PER_WEEK); ++day) {
        for (std::uint32_t minute : {0u, constraint.intervalStart, constraint.intervalEnd, 1439u}) {
            std::tm time{};
            time.tm_wday = day;
            time.tm_hour = static_cast<int>(minute / 60);
            time.tm_min = static_cast<int>(minute % 60);
            const bool inside =
                !constraint.enabled || (constraint.days.test(static_cast<std::size_t>(day)) &&
                                        constraint.intervalStart <= minute && minute <= constraint.intervalEnd);
            fuzz::check(constraint.triggered(&time) == inside, "the window holds exactly its minutes");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pt::ptree tree;
    if (size == 0 || !readTree(data, size, tree)) {
        return 0;
    }
    TimeConstraint constraint;
    try {
        constraint.deserialize(tree);
    } catch (const std::exception&) {
        fuzz::check(same(constraint, TimeConstraint()), "a failed read keeps the former constraint");
        return 0;
    }
    constraint.validate();
    checkTriggered(constraint);

    TimeConstraint fromJson;
    fromJson.from_json(constraint.to_json().str());
    fuzz::check(same(fromJson, constraint), "the JSON form reads back to the same constraint");
    pt::ptree written;
    constraint.serialize(written);
    TimeConstraint fromTree;
    fromTree.deserialize(written);
    fuzz::check(same(fromTree, constraint), "the tree form reads back to the same constraint");
    return 0;
}
