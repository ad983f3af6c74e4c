/*
 * Exercises the conversion between wide strings and UTF-8 in both directions, with one code point
 * per wchar_t, and the handling of input that is not valid Unicode.
 */
#include <settings_manager/Utf8.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace varnello {
namespace {

TEST(Utf8, ConvertsEveryEncodedLengthBothWays) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    // The cases cover encodings of one to four bytes and end at 0x10FFFF, the highest code point.
    const std::vector<Case> cases = {
        {L"", ""},
        {L"frame A", "frame A"},
        {L"\u00e9", "\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {std::wstring(1, static_cast<wchar_t>(0x1F600)), "\xf0\x9f\x98\x80"},
        {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toUtf8(c.wide), c.utf8);
        EXPECT_EQ(fromUtf8(c.utf8), c.wide);
    }
}

TEST(Utf8, InvalidWideValuesThrowOrAreReplaced) {
    // The first two are the ends of the surrogate range, and the third is the first value past the
    // last code point.
    for (const wchar_t bad :
         {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000)}) {
        const std::wstring text = std::wstring(L"a") + bad + L"b";
        try {
            toUtf8(text);
            ADD_FAILURE() << "accepted " << static_cast<unsigned>(bad);
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
        // The replacement is U+FFFD, the bytes ef bf bd, and the neighbours stay. The literal is
        // split because a following b would be read as one more hex digit.
        EXPECT_EQ(toUtf8(text, InvalidCharacters::Replace), "a\xef\xbf\xbd"
                                                            "b");
    }
}

TEST(Utf8, InvalidUtf8Throws) {
    // Some of these look well formed by length alone: c0 af spells a slash in two bytes, ed a0 80
    // would be U+D800, and f4 90 80 80 would be U+110000.
    const std::vector<std::string> invalid = {
        "\xff",              // no lead byte
        "\xc3",              // truncated
        "\xe2\x82",          // truncated
        "\xc0\xaf",          // overlong
        "\xed\xa0\x80",      // surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "a\x80",             // lone continuation byte
    };
    for (const std::string& text : invalid) {
        EXPECT_THROW(fromUtf8(text), std::range_error) << text.size();
    }
}

}  // namespace
}  // namespace varnello
