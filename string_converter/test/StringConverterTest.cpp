#include <string_converter/StringConverter.h>

#include <gtest/gtest.h>

using varnello::string_converter::newlineDelimit;
using varnello::string_converter::removeSpecialCharacters;

TEST(StringConverterTest, NewlineDelimitMakesOneLine) {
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
