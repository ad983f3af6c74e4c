/*
 * Checks the text valueText gives for doubles, floats and integers. Tables fix the exact text of
 * chosen edge values, and a wider set of numbers is parsed back and must give the same value
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <logging_manager/ValueText.h>

namespace {

using varnello::valueText;

struct DoubleCase {
    const char* name;
    double value;
    const char* text;
};

TEST(ValueText, DoublesReadAsTheirShortestForm) {
    const std::vector<DoubleCase> cases = {
        {"tiny negative, six fixed decimals would show zero", -1e-7, "-1e-07"},
        {"whole number has no decimals", 3.0, "3"},
        {"tenth is not 0.1000000000000000055", 0.1, "0.1"},
        {"sum that is not 0.3", 0.1 + 0.2, "0.30000000000000004"},
        {"negative zero keeps its sign", -0.0, "-0"},
        {"large radius", 1e21, "1e+21"},
        {"positive infinity", std::numeric_limits<double>::infinity(), "inf"},
        {"negative infinity", -std::numeric_limits<double>::infinity(), "-inf"},
        {"largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
        {"longest form", -2.2250738585072014e-308, "-2.2250738585072014e-308"},
    };
    for (const DoubleCase& c : cases) {
        EXPECT_EQ(valueText(c.value), c.text) << c.name;
    }
    EXPECT_EQ(valueText(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(ValueText, FloatsAreNotWidenedBeforeWriting) {
    // Widened to double, 0.1f would read 0.10000000149011612. The third value is 2^24 + 1, which a
    // float cannot hold, so the literal itself is already 16777216.
    const std::vector<std::pair<float, const char*>> cases = {{0.1f, "0.1"},
                                                              {-1e-7f, "-1e-07"},
                                                              {16777217.0f, "16777216"},
                                                              {std::numeric_limits<float>::max(), "3.4028235e+38"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(valueText(value), text);
    }
}

TEST(ValueText, EveryFiniteTextReadsBackToTheSameValue) {
    std::vector<double> values = {std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::epsilon(),
                                  1.0 / 3.0,
                                  -123456.789e-200,
                                  2.5e-9};
    double walk = 0.7;
    for (int i = 0; i < 200; ++i) {
        // Stepping to the neighbouring double towards zero varies the low bits, so the values need
        // many digits. 200 steps take walk from 0.7 to about 1.5e27, still within float range.
        walk = std::nextafter(walk * 1.37, 0.0);
        values.push_back(walk);
        values.push_back(-1.0 / walk);
    }
    for (const double value : values) {
        const std::string text = valueText(value);
        // Compared without tolerance: a single lost digit that changes the value fails.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        const std::string single = valueText(static_cast<float>(value));
        // Doubles too large for a float, such as lowest(), turn infinite and are skipped; tiny
        // ones turn into zero and are still checked.
        if (std::isfinite(static_cast<float>(value))) {
            EXPECT_EQ(std::strtof(single.c_str(), nullptr), static_cast<float>(value)) << single;
        }
    }
}

TEST(ValueText, IntegersAreWrittenExactly) {
    EXPECT_EQ(valueText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    // A detour through double would lose digits here, rounding 2^64 - 1 up to
    // 18446744073709551616.
    EXPECT_EQ(valueText(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    // A character type is written as its number, not as the character with that code.
    EXPECT_EQ(valueText(static_cast<unsigned char>(200)), "200");
}

}  // namespace
