/*
 * Feeds JsonValidator schemas and data written as JSON text and compares exact error strings, log
 * lines and callback order. Boost's read_json turns both into property trees, which store all
 * scalars as text and array elements as children with empty names; several expectations rest on
 * that loss of type. Simple cases go through the fixture's check helper, while tests with
 * callbacks build the validator themselves from a schema tree held in a local. Log assertions read
 * a capture shared between tests, which the fixture empties before each one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include <settings_manager/JsonValidator.h>

#include "SettingsLog.h"

namespace pt = boost::property_tree;
using settings_manager::JsonValidator;

namespace {

// Malformed JSON makes read_json throw, so a typo in a literal ends the test with an exception and
// cannot pass for a validation error. A bare scalar such as 80 becomes a root node with text and
// no children.
pt::ptree parse(const std::string& json) {
    pt::ptree tree;
    std::istringstream in(json);
    pt::read_json(in, tree);
    return tree;
}

// Builds the same shape that parse gives for a JSON scalar, but without quoting, so texts such as
// " 7" or "" reach a check exactly as written.
pt::ptree scalar(const std::string& text) {
    pt::ptree tree;
    tree.put_value(text);
    return tree;
}

// This is the what() text of boost::bad_lexical_cast, which the integer and float checks append to
// their own message. The wording belongs to Boost, not to the validator.
const std::string BAD_CAST = "bad lexical cast: source type value could not be interpreted as target";

class JsonValidatorTest : public ::testing::Test {
protected:
    // The captured log outlives the fixture object, so without this the comparisons of whole line
    // lists would also see lines from earlier tests.
    void SetUp() override { varnello::test::settingsLog().clear(); }

    static std::vector<std::string> lines(const std::string& level) {
        return varnello::test::settingsLog().messagesOf(level, "JsonValidator");
    }

    // Validates data against schema; returns the error text, or "OK" when it passes.
    static std::string check(const std::string& schemaJson, const std::string& dataJson) {
        // Held in a named local declared before the validator, so the tree is destroyed after it.
        const pt::ptree schema = parse(schemaJson);
        JsonValidator validator(schema);
        std::string error;
        // A failure that sets no text comes back as "", which differs from "OK";
        // SchemaFaultsWithoutErrorTextAreLogged relies on that difference.
        return validator.validate(parse(dataJson), error) ? "OK" : error;
    }
};

TEST_F(JsonValidatorTest, BadIntegerNamesThePathAndTheValue) {
    const pt::ptree schema = parse(R"({"type":"object","properties":{"port":{"type":"string"}}})");
    JsonValidator validator(schema);
    ASSERT_TRUE(validator.addCustomValidateCallback("#/properties/port", JsonValidator::checkForInteger));
    std::string error;
    // The unquoted 80 is stored as the text "80", so it satisfies "type":"string" and then reaches
    // the callback, which can read it as an integer.
    EXPECT_TRUE(validator.validate(parse(R"({"port":80})"), error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(validator.validate(parse(R"({"port":"80a"})"), error));
    EXPECT_EQ(error, "/port : \"80a\" is not a valid integer value. " + BAD_CAST);
    // The final error, path included, is also the last line logged at debug level.
    EXPECT_EQ(lines("debug").back(), error);
}

TEST_F(JsonValidatorTest, ErrorTextsOfTheBuiltInChecks) {
    struct Case {
        std::string schema, data, expected;
    };
    // Messages begin with the path of the value, which is empty at the root, hence the leading " :
    // ". Empty {} and [] both parse to a node without text or children, so either passes as object
    // or array. With "items":{"type":"string"} the single child of "items" is the node "string",
    // which is taken as the element schema and has no "type" of its own. Array elements add
    // nothing to the path: the bad second element of list is reported as /list.
    const Case cases[] = {
        {"{}", R"({"a":"1"})", R"(Schema at "#" is missing "type" key)"},
        {R"({"type":"integer"})", R"({"a":"1"})", R"(Schema at "#" specifies an unsupported "type": "integer")"},
        {R"({"type":"String"})", R"("x")", R"(Schema at "#" specifies an unsupported "type": "String")"},
        {R"({"type":"object","required":["name"]})", "{}", R"( : Object is missing "name" key which is required.)"},
        {R"({"type":"object"})", R"("text")", R"( : Encountered value "text". Expecting an object.)"},
        {R"({"type":"array","items":[{"type":"string"}]})", R"("text")",
         R"( : Encountered value "text". Expecting an array.)"},
        {R"({"type":"object","properties":{"a":{"type":"string"}}})", R"({"a":{"b":"1"}})",
         "/a : Wrong data type. Expecting a string."},
        {R"({"type":"string","minLength":3})", R"("ab")", " : String has length of 2 but a minimum  of 3 is required."},
        {R"({"type":"string","minLength":3})", R"("abc")", "OK"},
        {R"({"type":"string","maxLength":2})", R"("abc")", " : String has length of 3 but a maximum  of 2 is allowed."},
        {R"({"type":"string","minLength":2})", "\"\xc3\xa9\"", "OK"},  // bytes, not letters
        {R"({"type":"string","maxLength":-1})", R"("anything at all")", "OK"},
        {R"({"type":"string","minLength":-1})", R"("x")",
         " : String has length of 1 but a minimum  of -1 is required."},
        {R"({"type":"string","minLength":"3x"})", R"("x")", "OK"},
        {R"({"type":"string","oneOf":["on","off"]})", R"("On")",
         R"( : "On" is not valid. Must be one of: "on", "off")"},
        {R"({"type":"string","oneOf":["on","off"]})", R"("off")", "OK"},
        {R"({"type":"string","oneOf":[]})", R"("any")", "OK"},
        {R"({"type":"string"})", "80", "OK"},
        {R"({"type":"string"})", "null", "OK"},
        {R"({"type":"array","items":[{"type":"string"}],"minItems":2})", R"(["a"])",
         " : Array contains 1 items but a minimum of 2 items is required."},
        {R"({"type":"array","items":[{"type":"string"}],"maxItems":1})", R"(["a","b"])",
         " : Array contains 2 items but a maximum of 1 items is allowed."},
        {R"({"type":"array","items":{"type":"string"}})", R"(["a"])", R"(Schema at "#" is missing "type" key)"},
        {R"({"type":"array","items":[{"type":"string"}]})", R"({"x":"1","y":"2"})", "OK"},
        {R"({"type":"object"})", R"([])", "OK"},
        {R"({"type":"array","items":[{"type":"string"}]})", R"({})", "OK"},
        {R"({"type":"object"})", R"(["a","b"])", "OK"},
        {R"({"type":"object","properties":{"list":{"type":"array","items":[{"type":"object"}]}}})",
         R"({"list":[{},"2"]})", R"(/list : Encountered value "2". Expecting an object.)"},
    };
    for (const Case& c : cases) {
        // All rows share one assertion, so the trace is what names the failing schema and data.
        SCOPED_TRACE(c.schema + " with " + c.data);
        EXPECT_EQ(check(c.schema, c.data), c.expected);
    }
}

TEST_F(JsonValidatorTest, SchemaFaultsWithoutErrorTextAreLogged) {
    struct Case {
        std::string schema, data, logged;
    };
    // The first two rows fail even though the data array is empty: the schema's "items" is
    // examined before there is an element to apply it to.
    const Case cases[] = {
        {R"({"type":"array"})", "[]", R"(Definition of array in schema is missing array of "items" .)"},
        {R"({"type":"array","items":[{"type":"string"},{"type":"string"}]})", "[]",
         R"(Definition of array in schema currently only handles one type of "items" in array .)"},
        {R"({"$ref":"#/definitions/none"})", "{}", "Reference '#/definitions/none' could not be located in the schema"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.schema);
        // SetUp runs once for the whole table, and each row expects exactly one error line, so the
        // previous row's line has to go first.
        varnello::test::settingsLog().clear();
        // An empty result means validate returned false and left the error text empty; a pass
        // would give "OK".
        EXPECT_EQ(check(c.schema, c.data), "");
        EXPECT_EQ(lines("error"), std::vector<std::string>{c.logged});
    }
}

TEST_F(JsonValidatorTest, UndescribedMembersOnlyWarn) {
    EXPECT_EQ(check(R"({"type":"object","properties":{"a":{"type":"string"}}})", R"({"a":"1","extra":"2"})"), "OK");
    EXPECT_EQ(lines("warn"),
              std::vector<std::string>{"Input key \"extra\" is not described in the JSON schema. Ignoring."});
    varnello::test::settingsLog().clear();
    // A member name is read as a path into "properties": a.b names member b of member a.
    EXPECT_EQ(check(R"({"type":"object","properties":{"a":{"b":{}}}})", R"({"a.b":"1"})"), "OK");
    // An empty schema is an error where it is applied, as the first row of
    // ErrorTextsOfTheBuiltInChecks shows. "OK" therefore means that finding a.b only suppressed
    // the warning and its value was not validated.
    EXPECT_TRUE(lines("warn").empty());
}

TEST_F(JsonValidatorTest, ObjectSchemaWithoutPropertiesDescribesNoMember) {
    // Member b gets one warning and its child c gets none, because the walk does not descend into
    // a member the schema does not describe.
    EXPECT_EQ(check(R"({"type":"object"})", R"({"a":"1","b":{"c":"2"}})"), "OK");
    EXPECT_EQ(lines("warn"), (std::vector<std::string>{
                                 "Input key \"a\" is not described in the JSON schema. Ignoring.",
                                 "Input key \"b\" is not described in the JSON schema. Ignoring.",
                             }));
    // "required" is enforced without "properties": a is merely undescribed, but the absence of x
    // fails the validation.
    EXPECT_EQ(check(R"({"type":"object","required":["x"]})", R"({"a":"1"})"),
              R"( : Object is missing "x" key which is required.)");
}

TEST_F(JsonValidatorTest, ReferencesValidateUnderTheReferencedLocation) {
    const pt::ptree schema = parse(R"({
    "type":"object",
    "properties":{"home":{"$ref":"#/definitions/addr"}},
    "definitions":{"addr":{"type":"object","required":["city"],
                           "properties":{"city":{"type":"string","minLength":2}}}}})");
    JsonValidator validator(schema);
    std::vector<std::string> seen;
    // Following a $ref replaces the schema location, so city is visited as
    // "#/definitions/addr/properties/city", and callbacks must be registered under that name. The
    // data path is unaffected and stays /home/city.
    ASSERT_TRUE(validator.addCustomValidateCallback("#/definitions/addr/properties/city",
                                                    [&](const pt::ptree& value, std::string&) {
                                                        seen.push_back(value.data());
                                                        return true;
                                                    }));
    // The location exists, so registration succeeds, but the walk has moved to
    // "#/definitions/addr" by the time home is validated. If this callback ran, both the returned
    // false and the extra entry in seen would fail the test.
    ASSERT_TRUE(validator.addCustomValidateCallback("#/properties/home", [&](const pt::ptree&, std::string&) {
        seen.push_back("never: the member is validated under the reference");
        return false;
    }));
    std::string error;
    EXPECT_TRUE(validator.validate(parse(R"({"home":{"city":"Oslo"}})"), error)) << error;
    EXPECT_EQ(seen, std::vector<std::string>{"Oslo"});
    EXPECT_FALSE(validator.validate(parse(R"({"home":{"city":"O"}})"), error));
    EXPECT_EQ(error, "/home/city : String has length of 1 but a minimum  of 2 is required.");
    EXPECT_TRUE(varnello::test::settingsLog().contains(
        "debug", "JsonValidator", "Validating against schema at \"#/definitions/addr/properties/city\""));
    EXPECT_TRUE(
        varnello::test::settingsLog().contains("debug", "JsonValidator", "Following $ref to \"#/definitions/addr\""));
    EXPECT_FALSE(validator.validate(parse(R"({"home":{}})"), error));
    EXPECT_EQ(error, "/home : Object is missing \"city\" key which is required.");
}

TEST_F(JsonValidatorTest, ReferenceCyclesEndWithAnError) {
    // The first two schemas loop through references alone, in one step and in two. In the third,
    // the empty member name is an empty tree path, which Boost resolves to the node itself, so "#"
    // is applied to the same value again and again.
    const std::string cycles[] = {
        R"({"$ref":"#"})",
        R"({"$ref":"#/definitions/a","definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}}})",
        R"({"type":"object","properties":{"":{"$ref":"#"}}})",
    };
    for (const std::string& schema : cycles) {
        SCOPED_TRACE(schema);
        const std::string error = check(schema, R"({"a":"1"})");
        EXPECT_NE(error.find("followed more than 32 times for one value; the schema's references form a cycle."),
                  std::string::npos)
            << error;
    }
    // Recursion that the data drives is no cycle, however deep the data.
    const std::string tree = R"({"$ref":"#/definitions/node","definitions":{"node":{"type":"object",
      "properties":{"name":{"type":"string","minLength":1},"child":{"$ref":"#/definitions/node"}}}}})";
    // Wrapping the leaf 100 times makes validation follow the reference 101 times in total, far
    // above 32. It passes because the count applies to one value and each child is a new one.
    std::string data = R"({"name":"leaf"})";
    for (int depth = 0; depth < 100; ++depth) {
        data = R"({"name":"n","child":)" + data + "}";
    }
    EXPECT_EQ(check(tree, data), "OK");
    // Three wrappings put the empty name at /child/child/child/name, so the error path shows one
    // step per level of data, with no trace of the references.
    std::string badLeaf = R"({"name":""})";
    for (int depth = 0; depth < 3; ++depth) {
        badLeaf = R"({"name":"n","child":)" + badLeaf + "}";
    }
    EXPECT_EQ(check(tree, badLeaf),
              "/child/child/child/name : String has length of 0 but a minimum  of 1 is required.");
}

TEST_F(JsonValidatorTest, CallbacksRunBottomUpInRegistrationOrder) {
    const pt::ptree schema = parse(R"({"type":"object","properties":{
      "list":{"type":"array","items":[{"type":"string"}]},"name":{"type":"string"}}})");
    JsonValidator validator(schema);
    std::vector<std::string> calls;
    // Returns a callback that notes its label with the node's text and gives a fixed result. The
    // label and result are copied because the parameters are gone when the callback runs; calls is
    // held by reference and must outlive each validator, including the copied and the moved one.
    auto record = [&](const std::string& label, bool result) {
        return [&calls, label, result](const pt::ptree& value, std::string& error) {
            calls.push_back(label + "=" + value.data());
            if (!result) {
                error = label + " refused";
            }
            return result;
        };
    };
    // Registered first yet called last: children are finished before their parent. Registration
    // order counts only among callbacks at the same location, such as name1 and name2.
    ASSERT_TRUE(validator.addCustomValidateCallback("#", record("root", true)));
    ASSERT_TRUE(validator.addCustomValidateCallback("#/properties/list", record("list", true)));
    ASSERT_TRUE(validator.addCustomValidateCallback("#/properties/name", record("name1", true)));
    ASSERT_TRUE(validator.addCustomValidateCallback("#/properties/name", record("name2", true)));
    std::string error;
    ASSERT_TRUE(validator.validate(parse(R"({"list":["a","b"],"name":"n"})"), error)) << error;
    // Elements of list are visited under the array's own location, so its callback runs for a, for
    // b and then for the array node, whose text is empty: "list=".
    EXPECT_EQ(calls, (std::vector<std::string>{"list=a", "list=b", "list=", "name1=n", "name2=n", "root="}));

    // The copy starts with the callbacks registered so far; the two added next belong to the copy
    // alone.
    JsonValidator copy(validator);
    ASSERT_TRUE(copy.addCustomValidateCallback("#/properties/name", record("refuse", false)));
    ASSERT_TRUE(copy.addCustomValidateCallback("#/properties/name", record("after", true)));
    calls.clear();
    EXPECT_FALSE(copy.validate(parse(R"({"name":"n"})"), error));
    EXPECT_EQ(error, "/name : refuse refused");
    // A refusal ends the validation at once: neither "after" at the same location nor the root
    // callback is reached.
    EXPECT_EQ(calls, (std::vector<std::string>{"name1=n", "name2=n", "refuse=n"}));
    calls.clear();
    EXPECT_TRUE(validator.validate(parse(R"({"name":"n"})"), error));  // the source has no refusing callback
    // The data has no list member, so its callback is skipped, while the root callback runs again.
    EXPECT_EQ(calls, (std::vector<std::string>{"name1=n", "name2=n", "root="}));

    JsonValidator moved(std::move(copy));
    calls.clear();
    // The refusal still works after the move, so the callbacks went along with the validator; copy
    // is not used again.
    EXPECT_FALSE(moved.validate(parse(R"({"name":"n"})"), error));
    EXPECT_EQ(calls, (std::vector<std::string>{"name1=n", "name2=n", "refuse=n"}));
}

TEST_F(JsonValidatorTest, RegisteringNeedsAReferenceInTheSchema) {
    const pt::ptree schema = parse(R"({"type":"object","properties":{"port":{"type":"string"}}})");
    JsonValidator validator(schema);
    EXPECT_FALSE(validator.addCustomValidateCallback("#/properties/missing", JsonValidator::checkForInteger));
    // One failed registration logs two lines, the first from resolving the reference and the
    // second from the registration itself.
    EXPECT_EQ(lines("error"), (std::vector<std::string>{
                                  "Reference '#/properties/missing' could not be located in the schema",
                                  "Reference '#/properties/missing' does not exist in the schema.",
                              }));
    // Resolvable but spelled unlike the walk: accepted, never called.
    EXPECT_TRUE(validator.addCustomValidateCallback("/properties/port", JsonValidator::checkForInteger));
    EXPECT_TRUE(lines("debug").back() == "Adding custom validation function for '/properties/port'");
    std::string error;
    // checkForInteger would refuse this text, so a pass proves that the callback was not called.
    EXPECT_TRUE(validator.validate(parse(R"({"port":"not a number"})"), error));
}

TEST_F(JsonValidatorTest, ReadyMadeNumberChecks) {
    struct Case {
        std::string text;
        bool integer;
        bool floating;
    };
    // The whole text must be a number: spaces on either side, a trailing f or an exponent without
    // digits are refused. 2147483648 is one above the largest 32-bit int, so it fails as integer
    // but passes as float.
    const Case cases[] = {
        {"80", true, true},         {"+7", true, true},    {"-2147483648", true, true}, {"2147483648", false, true},
        {"7.0", false, true},       {" 7", false, false},  {"7 ", false, false},        {"", false, false},
        {"1e5", false, true},       {"-0.5", false, true}, {"INF", false, true},        {"nan", false, true},
        {"-Infinity", false, true}, {"1e", false, false},  {"1.5f", false, false},      {" 1.5", false, false},
        {"1e+", false, false},      {"abc", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        std::string error;
        EXPECT_EQ(JsonValidator::checkForInteger(scalar(c.text), error), c.integer);
        EXPECT_EQ(error, c.integer ? "" : "\"" + c.text + "\" is not a valid integer value. " + BAD_CAST);
        // 2147483648 fails the integer check and passes the float check; text left over from the
        // first would break the comparison with "".
        error.clear();
        EXPECT_EQ(JsonValidator::checkForFloat(scalar(c.text), error), c.floating);
        EXPECT_EQ(error, c.floating ? "" : "\"" + c.text + "\" is not a valid floating point value. " + BAD_CAST);
    }
}

TEST_F(JsonValidatorTest, AsVectorListsTheChildTexts) {
    const pt::ptree tree = parse(R"({"a":{"list":["x","y"]},"b":"scalar"})");
    EXPECT_EQ(settings_manager::asVector<std::string>(tree, "a.list"), (std::vector<std::string>{"x", "y"}));
    // A scalar has no children and a missing path is not an error, so both give an empty vector
    // and a caller cannot tell them apart.
    EXPECT_TRUE(settings_manager::asVector<std::string>(tree, "b").empty());
    EXPECT_TRUE(settings_manager::asVector<std::string>(tree, "missing").empty());
}

}  // namespace
