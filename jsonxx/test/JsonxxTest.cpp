/*
 * Pins the exact text jsonObjectToXml prints and the input it refuses. Both tests walk a table of
 * named cases: the first compares whole strings, so a changed tab or line feed fails, and the
 * second expects ParseError for each row, whatever the cause. The depth limit is tried from both
 * sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <jsonxx/Jsonxx.h>

using varnello::jsonxx::jsonObjectToXml;
using varnello::jsonxx::MAX_DEPTH;
using varnello::jsonxx::ParseError;

namespace {
const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
}

TEST(Jsonxx, PrintsTheTaggedFormLineByLine) {
    struct Case {
        const char* name;
        std::string json;
        std::string xml;
    };
    // B (0x42) sorts before a (0x61), so the capital comes first. An empty array still gets an
    // opening and a closing tag on separate lines, unlike null. 18446744073709551615 is rounded to
    // 16 digits, giving 1.844674407370955e+19.
    const std::vector<Case> cases = {
        {"members in byte order of their keys", R"({"b": 1, "a": 2, "B": 3})",
         "<item>\n\t<B>3</B>\n\t<a>2</a>\n\t<b>1</b>\n</item>\n"},
        {"an empty map of the trackables message", R"({"timestamp":"5","trackable":[]})",
         "<item>\n\t<timestamp>5</timestamp>\n\t<trackable>\n\t</trackable>\n</item>\n"},
        {"nested objects and arrays indent one tab per level", R"({"o": {"k": [1, {"z": true}]}})",
         "<item>\n\t<o>\n\t\t<k>\n\t\t\t<item>1</item>\n\t\t\t<item>\n\t\t\t\t<z>true</z>\n\t\t\t</item>\n"
         "\t\t</k>\n\t</o>\n</item>\n"},
        {"strings escaped, null self-closing, false", R"({"s": "a<b>&c\"", "n": null, "f": false})",
         "<item>\n\t<f>false</f>\n\t<n />\n\t<s>a&lt;b&gt;&amp;c\"</s>\n</item>\n"},
        {"numbers with 16 significant digits", R"({"a": 0.1, "b": 1e20, "c": -3, "d": 18446744073709551615})",
         "<item>\n\t<a>0.1</a>\n\t<b>1e+20</b>\n\t<c>-3</c>\n\t<d>1.844674407370955e+19</d>\n</item>\n"},
        {"an empty object", "{}", "<item>\n</item>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonObjectToXml(c.json), DECLARATION + c.xml);
    }
}

TEST(Jsonxx, RefusesWhatIsNotAJsonObjectOrTooDeep) {
    // With the root object around them these 255 arrays make 256 levels, exactly MAX_DEPTH.
    const std::string deepest = std::string(MAX_DEPTH - 1, '[');
    struct Case {
        const char* name;
        std::string json;
    };
    // The 100000 brackets are also unclosed, but their depth ends the parse first.
    const std::vector<Case> cases = {
        {"not JSON", "{\"a\":"},
        {"an array at the root", "[1, 2]"},
        {"a scalar at the root", "7"},
        {"nested beyond the cap", "{\"a\":" + std::string(MAX_DEPTH + 1, '[') + std::string(MAX_DEPTH + 1, ']') + "}"},
        {"far beyond the cap", std::string(100000, '[')},
        {"ill-formed UTF-8", "{\"a\": \"\xff\"}"},
        {"empty text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(jsonObjectToXml(c.json), ParseError);
    }
    // At the cap itself the text is still read.
    const std::string atCap = "{\"a\":" + deepest + std::string(MAX_DEPTH - 1, ']') + "}";
    EXPECT_NO_THROW(jsonObjectToXml(atCap));
}
