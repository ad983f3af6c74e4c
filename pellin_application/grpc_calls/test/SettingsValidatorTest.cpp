// The settings validator against a template: paths, each value type, bounds, options, the get
// command and decoration.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin_application/grpc_calls/settings_validation/SettingsValidator.h>

#include "TemplateFile.h"

namespace {

using namespace varnello::pellin::modules;
namespace pt = boost::property_tree;

// The tests load this template into a SettingsValidator, hand it small property trees as requests
// and check the result, the last error text or the exception. A template leaf limits its value by
// type, by min and max, or by a list of options; a bound left out falls back to a limit of the
// type. Refusals come back as false with a text in getLastError(), while values that do not
// convert leave validate() as exceptions. The same template also drives decorate(), which turns
// the leaves of a response into nodes with value, type and text.
const char VALIDATOR_TEMPLATE[] = R"(<Settings><S>
    <i><min>1</min><max>10</max><type>int</type></i>
    <iAny><type>int</type></iAny>
    <f><max>1</max><type>float</type></f>
    <d><min>0</min><type>double</type></d>
    <s><type>string</type></s>
    <ab><option>a</option><option>b</option></ab>
    <b><type>bool</type></b>
    <!-- the amount -->
    <n><type>int</type></n>
</S></Settings>)";

// Builds a document with a single leaf. The dots in the path separate levels, so "S.i" with "10"
// becomes Settings, S, i with the value 10.
pt::ptree settings(const std::string& path, const std::string& value) {
    pt::ptree tree;
    tree.put("Settings." + path, value);
    return tree;
}

// Gives each test a fresh template file and a validator loaded from it. The file's name contains
// the running test's name, which is available because gtest builds the fixture object within that
// test.
class SettingsValidatorTest : public ::testing::Test {
protected:
    void SetUp() override { validator_.reset(file_.path()); }

    // Command 1 stands for a request whose values are checked; the get test passes GET_COMMAND
    // instead. Exceptions from the validator are not caught here, as one test relies on them.
    bool validate(const pt::ptree& tree, std::int64_t command = 1) {
        RequestMessage request(tree);
        request.command = command;
        return validator_.validate(request);
    }

    TemplateFile file_{"settings_validator", VALIDATOR_TEMPLATE};
    SettingsValidator validator_;
};

TEST_F(SettingsValidatorTest, ChecksEachValueByItsDeclaredType) {
    struct Case {
        const char* path;
        const char* value;
        bool passes;
        const char* error;  // the text after a failure
    };
    // "5x" passes because the conversion stops after the leading 5. The int default range starts
    // at -2147483647, so the lowest int, one below, is refused. 1.00000005 lies nearer to 1 than
    // to the next float and so rounds to the maximum, while 1.001 stays above it. NaN fails
    // although no bound is crossed. A string leaf without options accepts the empty text and
    // refuses "x", and the bool texts are case-sensitive.
    const Case cases[] = {
        {"S.i", "10", true, ""},
        {"S.i", "11", false, "Invalid parameter: S.i Value: 11 Range(min/max): 1/10"},
        {"S.i", "5x", true, ""},
        {"S.iAny", "2147483647", true, ""},
        {"S.iAny", "-2147483648", false,
         "Invalid parameter: S.iAny Value: -2147483648 Range(min/max): -2147483647/2147483647"},
        {"S.f", "1.00000005", true, ""},
        {"S.f", "1.001", false, "Invalid parameter: S.f Value: 1.001 Range(min/max): -3.40282e+38/1"},
        {"S.f", "nan", false, "Invalid parameter: S.f Value: nan Range(min/max): -3.40282e+38/1"},
        {"S.d", "1e300", true, ""},
        {"S.d", "-0.5", false, "Invalid parameter: S.d Value: -0.5 Range(min/max): 0/1.79769e+308"},
        {"S.d", "nan", false, "Invalid parameter: S.d Value: nan Range(min/max): 0/1.79769e+308"},
        {"S.s", "", true, ""},
        {"S.s", "x", false, "Invalid parameter: S.s Value: x Range(min/max): /"},
        {"S.ab", "a", true, ""},
        {"S.ab", "c", false, "Could not find value from options for parameter S.ab"},
        {"S.b", "true", true, ""},
        {"S.b", "false", true, ""},
        {"S.b", "True", false, "Could not find value from options for parameter S.b"},
        {"S.b", "1", false, "Could not find value from options for parameter S.b"},
        {"Other.x", "1", false, "Path Not Found: Settings.Other.x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate(settings(c.path, c.value)), c.passes) << c.path << "=" << c.value;
        if (!c.passes) {
            EXPECT_EQ(validator_.getLastError(), c.error) << c.path << "=" << c.value;
        }
    }
}

// An unknown parent, such as Other.x above, is an ordinary refusal, but an unknown last element
// under the known S throws. Callers of validate() therefore need to handle both ways of failing.
TEST_F(SettingsValidatorTest, ConversionFailuresAndUnknownLastElementsLeaveValidate) {
    struct Case {
        const char* path;
        const char* value;
        const char* what;
    };
    // "abc" throws because it has no leading digit at all, unlike "5x"; 99999999999 does not fit
    // an int, nor 1e999 a double.
    const Case cases[] = {
        {"S.i", "abc", "invalid stoi argument"},
        {"S.i", "99999999999", "stoi argument out of range"},
        {"S.f", "x", "invalid stof argument"},
        {"S.d", "1e999", "stod argument out of range"},
        {"S.unknown", "1", "Settings node could not found from ValidationMap:S.unknown"},
    };
    for (const Case& c : cases) {
        try {
            validate(settings(c.path, c.value));
            // Reached when validate() returned instead of throwing, with either result.
            ADD_FAILURE() << c.path << ": no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.what) << c.path;
        }
    }
}

TEST_F(SettingsValidatorTest, EmptyDocumentsPassAndTheFirstFailureStops) {
    EXPECT_TRUE(validate(pt::ptree()));
    pt::ptree empty;
    empty.put("Settings", "");
    EXPECT_TRUE(validate(empty));
    pt::ptree two = settings("S.i", "0");
    // add() appends to the S that already exists, so both bad leaves are in one document. The
    // error names S.i, the first of them, which shows that the walk ended before ab.
    two.add("Settings.S.ab", "c");
    EXPECT_FALSE(validate(two));
    EXPECT_EQ(validator_.getLastError(), "Invalid parameter: S.i Value: 0 Range(min/max): 1/10");
}

// The text would make the int conversion throw if it were looked at, so passing proves that a get
// skips the values. The unknown path is still refused.
TEST_F(SettingsValidatorTest, AGetChecksPathsOnly) {
    EXPECT_TRUE(validate(settings("S.i", "not even a number"), SettingsValidator::GET_COMMAND));
    EXPECT_FALSE(validate(settings("Nowhere.i", ""), SettingsValidator::GET_COMMAND));
}

TEST_F(SettingsValidatorTest, AnUnreadableTemplateRefusesEveryPath) {
    // Replaces the template loaded in SetUp. The failed load does not throw and does not keep the
    // old entries: S.i, known before, is now refused.
    validator_.reset("/nonexistent/template.xml");
    EXPECT_FALSE(validate(settings("S.i", "1")));
    EXPECT_EQ(validator_.getLastError(), "Path Not Found: Settings.S.i");
}

// The comment in front of n in the template becomes its text, with its surrounding blanks. "free"
// is not in the template and still gets a type, double for 2.5, with an empty min. The comment
// node keeps its plain value instead of becoming a decorated leaf.
TEST_F(SettingsValidatorTest, DecoratesKnownAndUnknownLeavesAndSkipsComments) {
    pt::ptree tree = settings("S.n", "4");
    tree.add("Settings.S.free", "2.5");
    tree.add("Settings.S.<xmlcomment>", "note");
    ResponseMessage response(tree);
    validator_.decorate(response);
    const pt::ptree& out = response.tree();
    EXPECT_EQ(out.get<std::string>("Settings.S.n.value"), "4");
    EXPECT_EQ(out.get<std::string>("Settings.S.n.type"), "int");
    EXPECT_EQ(out.get<std::string>("Settings.S.n.text"), " the amount ");
    EXPECT_EQ(out.get<std::string>("Settings.S.free.type"), "double");
    EXPECT_EQ(out.get<std::string>("Settings.S.free.min"), "");
    EXPECT_EQ(out.get<std::string>("Settings.S.<xmlcomment>"), "note");
}

// Uses a validator on which reset() was never called, so the paths come from what the default
// constructor provides and not from VALIDATOR_TEMPLATE.
TEST(SettingsValidatorBuiltInTest, ForwardsChildPathsOfItsMap) {
    SettingsValidator validator;
    EXPECT_EQ(validator.getChildPaths("EventZones", false), std::vector<std::string>{"EventZones.enabled"});
    EXPECT_EQ(validator.getLastError(), "");
}

}  // namespace
