/*
 * Exercises a weekly time window (a set of days plus an inclusive interval in minutes since
 * midnight) through its trigger decision, its validation and its JSON and property-tree forms. The
 * helpers build times and constraints without checking them, so the tests can hand over impossible
 * values and compare the exact error text. Table-driven cases name their input in the failure
 * output. The tests share no state, as each builds its own constraints. Together they pin down
 * that a disabled constraint triggers at every time tried, and that a read which fails leaves the
 * constraint as it was.
 */
#include <rule_constraint/TimeConstraint.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <functional>

using varnello::TimeConstraint;
using varnello::TimeConstraintDay;
namespace pt = boost::property_tree;

namespace {

// Fills the four fields directly and never normalizes them through mktime, so values such as
// weekday 9 or hour 24 reach the constraint unchanged. The weekday counts from Sunday as 0.
std::tm at(int weekDay, int hour, int minute, int second = 0) {
    std::tm time{};
    time.tm_wday = weekDay;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// Assigns the interval without calling validate(), so a caller may build a window that validation
// would refuse. An empty day list gives an enabled constraint that has no day at all.
TimeConstraint window(std::uint32_t start, std::uint32_t end, std::initializer_list<TimeConstraintDay> days) {
    TimeConstraint constraint;
    constraint.enabled = true;
    constraint.intervalStart = start;
    constraint.intervalEnd = end;
    for (const auto day : days) {
        constraint.insert(day);
    }
    return constraint;
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs and the calling
// loops carry on with their next case.
void expectSame(const TimeConstraint& a, const TimeConstraint& b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.days, b.days);
    EXPECT_EQ(a.intervalStart, b.intervalStart);
    EXPECT_EQ(a.intervalEnd, b.intervalEnd);
}

// Returns the exception's text, or an empty string when the call went through, which lets tables
// use "" for "no error". Property-tree errors derive from std::runtime_error and are caught here
// as well; an exception of another type leaves the helper and fails the test.
std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Parses outside the constraint, so that a test can tell an error of deserialize() from one of the
// JSON parser.
pt::ptree treeOf(const std::string& json) {
    std::istringstream stream(json);
    pt::ptree tree;
    pt::read_json(stream, tree);
    return tree;
}

}  // namespace

// A disabled constraint answers true before it looks at the time: neither the null pointer nor
// weekday 9 at 30:99 raises an error here, though an enabled one rejects such input. Both text
// forms leave out the interval and the days. The string form starts with a comma and has no outer
// braces, so it fits behind another member of an object, while to_json() gives a whole document
// with a final newline.
TEST(TimeConstraintTest, DefaultIsDisabledAndAlwaysTriggered) {
    TimeConstraint constraint;
    EXPECT_FALSE(constraint.enabled);
    EXPECT_TRUE(constraint.none());
    EXPECT_TRUE(constraint.triggered());
    EXPECT_TRUE(constraint.triggered(nullptr));
    const std::tm outOfRange = at(9, 30, 99);
    EXPECT_TRUE(constraint.triggered(&outOfRange));
    EXPECT_EQ(constraint.to_json().str(), "{\"timeConstraint\":{\"enabled\":\"false\"}}\n");
    EXPECT_EQ(constraint.to_json_string(), ",\"timeConstraint\":{\"enabled\":\"false\"}");
}

// Minutes are hour * 60 + minute: 480 is 8:00 and 1020 is 17:00. At 17:00:59 the value is still
// 1020 and triggers, 17:01 gives 1021 and does not, and 7:59:59 stays at 479, just below the
// start.
TEST(TimeConstraintTest, WindowBordersAreInclusiveAndSecondsIgnored) {
    const TimeConstraint monday = window(480, 1020, {TimeConstraintDay::Monday});
    // Equal borders leave a window of exactly one minute: 10:00:59 counts as 600 and is inside,
    // while 9:59 (599) and 10:01 (601) are outside.
    const TimeConstraint tenOClock = window(600, 600, {TimeConstraintDay::Sunday, TimeConstraintDay::Saturday});
    // The upper border 1440 is one more than the last ordinary minute, 23:59 = 1439. It lets hour
    // 24 with minute 0 count as the end of the same day.
    const TimeConstraint wholeDay = window(0, 1440, {TimeConstraintDay::Wednesday});
    struct Case {
        // A reference, so the constraints must be named objects that outlive the table; a
        // temporary put here would dangle once the array is built.
        const TimeConstraint& constraint;
        std::tm time;
        bool expected;
    };
    const Case cases[] = {
        {monday, at(1, 8, 0), true},         {monday, at(1, 17, 0), true},     {monday, at(1, 17, 0, 59), true},
        {monday, at(1, 17, 1), false},       {monday, at(1, 7, 59), false},    {monday, at(1, 7, 59, 59), false},
        {monday, at(2, 12, 0), false},       {monday, at(0, 12, 0), false},    {tenOClock, at(0, 10, 0), true},
        {tenOClock, at(6, 10, 0, 59), true}, {tenOClock, at(6, 9, 59), false}, {tenOClock, at(6, 10, 1), false},
        {wholeDay, at(3, 0, 0), true},       {wholeDay, at(3, 23, 59), true},  {wholeDay, at(3, 24, 0), true},
        {wholeDay, at(4, 12, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.constraint.triggered(&c.time), c.expected)
            << "day " << c.time.tm_wday << " " << c.time.tm_hour << ":" << c.time.tm_min << ":" << c.time.tm_sec;
    }
}

// The call without a time leaves the moment out of the test's hands, so it is asserted only where
// the answer is the same at any moment: with no day set, or with all days and the interval 0 to
// 1440.
TEST(TimeConstraintTest, EnabledWithoutDaysIsNeverTriggeredAndAllDaysAlwaysAre) {
    TimeConstraint constraint = window(0, 1440, {});
    const std::tm noon = at(3, 12, 0);
    EXPECT_FALSE(constraint.triggered(&noon));
    EXPECT_FALSE(constraint.triggered());
    constraint.setAll();
    EXPECT_TRUE(constraint.triggered());
    // The noon value has weekday 3, which is Wednesday, so removing that single day is enough to
    // turn its answer to false.
    constraint.erase(TimeConstraintDay::Wednesday);
    EXPECT_FALSE(constraint.triggered(&noon));
    constraint.unsetAll();
    EXPECT_TRUE(constraint.none());
}

// The constraint has to be enabled, since a disabled one accepts any time. Weekdays are refused on
// both sides of 0..6, and 24:01 gives 24 * 60 + 1 = 1441, one minute past the largest accepted
// value.
TEST(TimeConstraintTest, TriggeredRejectsTimesOutOfRange) {
    const TimeConstraint constraint = window(0, 1440, {TimeConstraintDay::Sunday});
    const std::tm badDay = at(7, 0, 0);
    const std::tm negativeDay = at(-1, 0, 0);
    const std::tm pastMidnight = at(0, 24, 1);
    EXPECT_EQ(failureOf([&] { constraint.triggered(nullptr); }), "ERROR - localtime failed");
    EXPECT_EQ(failureOf([&] { constraint.triggered(&badDay); }), "day must be in [0..6], not equal to:7");
    EXPECT_EQ(failureOf([&] { constraint.triggered(&negativeDay); }), "day must be in [0..6], not equal to:-1");
    EXPECT_EQ(failureOf([&] { constraint.triggered(&pastMidnight); }),
              "A day time in minutes=1441 does not belong to the interval:[0, 1440] tm_hour=24 tm_min=1");
}

// The enum can carry any integer through a cast, so insert and erase check the index themselves. 7
// is the first value past Saturday (6), and the refused calls leave the day set empty.
TEST(TimeConstraintTest, DayIndexOutsideTheWeekIsRefused) {
    TimeConstraint constraint;
    const std::string text = "A given day index:7 does not belong to the interval:[0, 7)";
    EXPECT_EQ(failureOf([&] { constraint.insert(static_cast<TimeConstraintDay>(7)); }), text);
    EXPECT_EQ(failureOf([&] { constraint.erase(static_cast<TimeConstraintDay>(7)); }), text);
    EXPECT_TRUE(constraint.none());
}

// The table also fixes the order of the checks: with 1441 for both borders the error names the
// start. Equal borders pass, 601 to 600 does not, and a disabled constraint passes even with 5000
// to 1, because its interval is not looked at.
TEST(TimeConstraintTest, ValidateChecksTheIntervalOfAnEnabledConstraint) {
    struct Case {
        bool enabled;
        std::uint32_t start;
        std::uint32_t end;
        const char* error;
    };
    const Case cases[] = {
        {true, 0, 1440, ""},
        {true, 600, 600, ""},
        {true, 1441, 1441, "\"intervalStart\"=1441 does not belong to the interval:[0, 1440]"},
        {true, 0, 1441, "\"intervalEnd\"=1441 does not belong to the interval:[0, 1440]"},
        {true, 601, 600, "\"intervalStart\"=601 is greater than \"intervalEnd\"=600"},
        {false, 5000, 1, ""},
    };
    for (const auto& c : cases) {
        TimeConstraint constraint;
        constraint.enabled = c.enabled;
        constraint.intervalStart = c.start;
        constraint.intervalEnd = c.end;
        EXPECT_EQ(failureOf([&] { constraint.validate(); }), c.error) << c.start << " " << c.end;
    }
}

// Values are stored as text and all seven days are written, the unset ones as "false".
TEST(TimeConstraintTest, SerializeWritesTheSettingsLayout) {
    const TimeConstraint constraint = window(480, 1020, {TimeConstraintDay::Monday, TimeConstraintDay::Friday});
    pt::ptree tree;
    constraint.serialize(tree);
    const pt::ptree& node = tree.get_child("timeConstraint");
    EXPECT_EQ(node.get<std::string>("enabled"), "true");
    EXPECT_EQ(node.get<std::string>("intervalStart"), "480");
    EXPECT_EQ(node.get<std::string>("intervalEnd"), "1020");
    // A vector of pairs keeps the order of the children, so the comparison checks the Sunday-first
    // order along with the values.
    std::vector<std::pair<std::string, std::string>> days;
    for (const auto& day : node.get_child("days")) {
        days.emplace_back(day.first, day.second.data());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Sunday", "false"},   {"Monday", "true"}, {"Tuesday", "false"}, {"Wednesday", "false"},
        {"Thursday", "false"}, {"Friday", "true"}, {"Saturday", "false"}};
    EXPECT_EQ(days, expected);

    // A second serialize adds a second child.
    constraint.serialize(tree);
    EXPECT_EQ(tree.count("timeConstraint"), 2u);
}

// The disabled default writes nothing but its flag, so it comes back equal only because the reader
// starts from the same default interval and empty day set. The enabled window without days shows
// that an empty set survives too.
TEST(TimeConstraintTest, JsonRoundTripGivesAnEqualConstraint) {
    for (const auto& original :
         {TimeConstraint{}, window(480, 1020, {TimeConstraintDay::Monday}), window(0, 1440, {})}) {
        TimeConstraint read;
        read.from_json(original.to_json().str());
        expectSame(read, original);
    }
    const std::string fragment = window(1, 2, {TimeConstraintDay::Sunday}).to_json_string();
    EXPECT_EQ(fragment, ",\"timeConstraint\":{\"enabled\":\"true\",\"intervalStart\":\"1\",\"intervalEnd\":\"2\","
                        "\"days\":{\"Sunday\":\"true\",\"Monday\":\"false\",\"Tuesday\":\"false\",\"Wednesday\":"
                        "\"false\",\"Thursday\":\"false\",\"Friday\":\"false\",\"Saturday\":\"false\"}}");
}

// The JSON parser of the property tree keeps every scalar as text, so 480 and "480" arrive alike.
// Flags are accepted as true/false and as 1/0, quoted or not; here Monday, Tuesday and Saturday
// end up set.
TEST(TimeConstraintTest, DeserializeAcceptsStringsNumbersAndBooleans) {
    TimeConstraint constraint;
    constraint.from_json(R"({"timeConstraint":{"enabled":true,"intervalStart":480,"intervalEnd":"1020",)"
                         R"("days":{"Sunday":0,"Monday":1,"Tuesday":"true","Wednesday":false,"Thursday":"0",)"
                         R"("Friday":"false","Saturday":"1"}}})");
    expectSame(constraint,
               window(480, 1020, {TimeConstraintDay::Monday, TimeConstraintDay::Tuesday, TimeConstraintDay::Saturday}));

    // Without the child the constraint becomes the default; a disabled one reads nothing more.
    constraint.deserialize(pt::ptree());
    expectSame(constraint, TimeConstraint{});
    // Starts from a non-default constraint, so that equality with the default proves a reset. The
    // unreadable interval start does no harm, as a disabled constraint stops after its flag.
    constraint = window(3, 4, {TimeConstraintDay::Monday});
    constraint.from_json(R"({"timeConstraint":{"enabled":"false","intervalStart":"oops"}})");
    expectSame(constraint, TimeConstraint{});

    // Without "days" an enabled constraint has no day, and its interval is still validated.
    constraint.from_json(R"({"timeConstraint":{"enabled":"true","intervalStart":"10","intervalEnd":"20"}})");
    expectSame(constraint, window(10, 20, {}));
}

// Each case starts from a fresh copy of the same non-default constraint, so any field written
// before the error would show up in the final comparison.
TEST(TimeConstraintTest, FailedReadKeepsTheFormerConstraint) {
    struct Case {
        const char* json;
        const char* error;  // runtime_error text, or null for a property-tree error
    };
    // Beside bad intervals the table covers flags and numbers that do not parse, and absent
    // required members. "days" may be left out as a whole, but once present it must name all
    // seven: the case with Sunday alone throws a property-tree error. The case with seven valid
    // days and a bad interval shows that good days are not kept either.
    const Case cases[] = {
        {R"({"timeConstraint":{"enabled":"true","intervalStart":"700","intervalEnd":"600"}})",
         "\"intervalStart\"=700 is greater than \"intervalEnd\"=600"},
        {R"({"timeConstraint":{"enabled":"true","intervalStart":"700","intervalEnd":"600","days":{"Sunday":"true",)"
         R"("Monday":"true","Tuesday":"true","Wednesday":"true","Thursday":"true","Friday":"true","Saturday":"true"}}})",
         "\"intervalStart\"=700 is greater than \"intervalEnd\"=600"},
        {R"({"timeConstraint":{"enabled":"true","intervalStart":"0","intervalEnd":"2000"}})",
         "\"intervalEnd\"=2000 does not belong to the interval:[0, 1440]"},
        {R"({"timeConstraint":{"enabled":"true","intervalStart":"1","intervalEnd":"2","days":{"Sunday":"true"}}})",
         nullptr},
        {R"({"timeConstraint":{"enabled":"yes"}})", nullptr},
        {R"({"timeConstraint":{"intervalStart":"1"}})", nullptr},
        {R"({"timeConstraint":{"enabled":"true","intervalStart":"x","intervalEnd":"2"}})", nullptr},
        {R"({"timeConstraint":{"enabled":"true","intervalStart":"1"}})", nullptr},
    };
    const TimeConstraint former = window(100, 200, {TimeConstraintDay::Thursday});
    for (const auto& c : cases) {
        TimeConstraint constraint = former;
        const pt::ptree tree = treeOf(c.json);
        if (c.error) {
            EXPECT_EQ(failureOf([&] { constraint.deserialize(tree); }), c.error) << c.json;
        } else {
            EXPECT_THROW(constraint.deserialize(tree), pt::ptree_error) << c.json;
        }
        expectSame(constraint, former);
    }
    // Text that is no JSON fails in the parser, before there is a tree to read, and must leave the
    // constraint just as untouched.
    TimeConstraint constraint = former;
    EXPECT_THROW(constraint.from_json("{not json"), pt::json_parser_error);
    expectSame(constraint, former);
}
