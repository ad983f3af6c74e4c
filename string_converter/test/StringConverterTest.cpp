/*
 * Checks the string converters against tables of inputs and expected results, and the number
 * conversions against single values and a table of failures. Each loop attaches the input or the
 * case name to its checks, so a failed row can be told from the others. The checks are of the
 * non-fatal kind, so one bad row does not hide those after it.
 */
#include <string_converter/StringConverter.h>

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

using varnello::string_converter::newlineDelimit;
using varnello::string_converter::removeSpecialCharacters;

TEST(StringConverterTest, NewlineDelimitMakesOneLine) {
    // The last row passes lengths because a string built from a bare literal would end at the null
    // byte; the output is one longer for the line feed. Vertical tab and form feed must survive,
    // as do repeated spaces.
    const std::pair<std::string, std::string> cases[] = {
        {"", "\n"},
        {"{\"a\": 1,\r\n\t\"b\": 2}\r\n", "{\"a\": 1,\"b\": 2}\n"},
        {"one\r\ntwo\r\n", "onetwo\n"},
        {"\t\t\n\r", "\n"},
        {"keep  spaces\v\f", "keep  spaces\v\f\n"},
        {std::string("nul\0byte", 8), std::string("nul\0byte\n", 9)},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(newlineDelimit(input), expected) << input;
    }
}

TEST(StringConverterTest, RemoveSpecialCharactersKeepsAsciiWordBytes) {
    // Runs are not collapsed: six hyphens and spaces give six underscores. Tab and line feed are
    // removed instead of becoming underscores, unlike the space.
    const std::pair<std::string, std::string> cases[] = {
        {"Zone A-1 (north)", "Zone_A_1_north"},
        {"", ""},
        {"!?.,;:()[]{}'\"", ""},
        {"Caf\xc3\xa9 M\xc3\xbcnchen", "Caf_Mnchen"},
        {"under_score\tand\nlines", "under_scoreandlines"},
        {"--  --", "______"},
        {"AZaz09_", "AZaz09_"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(removeSpecialCharacters(input), expected) << input;
    }
}

TEST(StringConverterTest, EscapeControlCharactersKeepsOneLine) {
    // Quotes pass unchanged, so the result is not a JSON escape. The length 10 counts the embedded
    // null and the two control bytes at the end.
    const std::pair<std::string, std::string> cases[] = {
        {"Zone \"A\"", "Zone \"A\""},   {"a\nclass:person id:1 Entered", "a\\nclass:person id:1 Entered"},
        {"cr\rtab\t", "cr\\rtab\\t"},   {std::string("nul\0bell\a\x7f", 10), "nul\\x00bell\\x07\\x7f"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(varnello::string_converter::escapeControlCharacters(input), expected) << input;
    }
}

TEST(StringConverterTest, NumberConversionsUseThirtyTwoBitRangesAndFixedTexts) {
    using varnello::string_converter::toDouble;
    using varnello::string_converter::toFloat;
    using varnello::string_converter::toInt32;
    using varnello::string_converter::toUint32;
    // Covers a leading blank, the sign and ignored trailing text in one value.
    EXPECT_EQ(toInt32(" -12x"), -12);
    EXPECT_EQ(toInt32("2147483647"), 2147483647);
    EXPECT_FLOAT_EQ(toFloat("7.5"), 7.5f);
    EXPECT_DOUBLE_EQ(toDouble(" 1e300x"), 1e300);
    EXPECT_EQ(toUint32("-1"), 4294967295u);
    EXPECT_EQ(toUint32("+4294967295"), 4294967295u);
    // The largest accepted magnitude, negated modulo 2^32: 4294967296 - 4294967295 = 1.
    EXPECT_EQ(toUint32("-4294967295"), 1u);
    EXPECT_EQ(toUint32("  42abc"), 42u);
    // The flag says which of the two exception types the call must throw; the text must match
    // exactly.
    struct Failure {
        const char* name;
        std::function<void()> call;
        const char* text;
        bool outOfRange;
    };
    // 1e40 fits a double but not a float, so that row fails if toFloat parses as double and
    // narrows. The rows with 2147483648 and 4294967296 each lie one above the largest accepted
    // value.
    const Failure failures[] = {
        {"int letters", [] { toInt32("abc"); }, "invalid stoi argument", false},
        {"int beyond 32 bits", [] { toInt32("2147483648"); }, "stoi argument out of range", true},
        {"float letters", [] { toFloat("abc"); }, "invalid stof argument", false},
        {"float overflow", [] { toFloat("1e40"); }, "stof argument out of range", true},
        {"double letters", [] { toDouble("x1"); }, "invalid stod argument", false},
        {"double overflow", [] { toDouble("1e400"); }, "stod argument out of range", true},
        {"unsigned empty", [] { toUint32(""); }, "invalid stoul argument", false},
        {"unsigned sign only", [] { toUint32("-"); }, "invalid stoul argument", false},
        {"unsigned above 2^32-1", [] { toUint32("4294967296"); }, "stoul argument out of range", true},
        {"unsigned negative beyond", [] { toUint32("-4294967296"); }, "stoul argument out of range", true},
    };
    for (const Failure& failure : failures) {
        try {
            // Reaching the line after the call means nothing was thrown. An exception of another
            // type leaves the loop and fails the whole test.
            failure.call();
            ADD_FAILURE() << failure.name << ": no exception";
        } catch (const std::out_of_range& e) {
            // Neither exception type derives from the other, so the order of the handlers does not
            // matter and a wrong type shows up in the flag check.
            EXPECT_TRUE(failure.outOfRange) << failure.name;
            EXPECT_STREQ(e.what(), failure.text) << failure.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(failure.outOfRange) << failure.name;
            EXPECT_STREQ(e.what(), failure.text) << failure.name;
        }
    }
}
