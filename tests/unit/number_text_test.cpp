// The one number parser and formatter every tab and the register layer use: same answers whatever the locale.
#include <gtest/gtest.h>

#include <utility>

#include <clocale>
#include <limits>
#include <optional>
#include <string>

#include "link/number_text.h"

namespace tamris {
namespace number_text_test {

struct ParseRow {
    const char* name;
    const char* text;
    std::optional<long long> whole;
    std::optional<double> number;
};
void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

class NumberParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(NumberParse, AgreesForWholeAndDecimalNumbers) {
    // A comma-decimal locale must change nothing (installed by install-deps; the C locale otherwise).
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    EXPECT_EQ(parse_whole(GetParam().text), GetParam().whole);
    EXPECT_EQ(parse_number(GetParam().text), GetParam().number);
    std::setlocale(LC_ALL, "C");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NumberParse,
    ::testing::Values(
        ParseRow{"Plain", "42", 42, 42.0}, ParseRow{"Blanks", " \t-7 ", -7, -7.0}, ParseRow{"PlusSign", "+5", 5, 5.0},
        ParseRow{"TwoSigns", "+-1", std::nullopt, std::nullopt},
        ParseRow{"MinusPlus", "-+1", std::nullopt, std::nullopt},
        ParseRow{"DoubleMinus", "--1", std::nullopt, std::nullopt}, ParseRow{"Fraction", "1.5", std::nullopt, 1.5},
        ParseRow{"Comma", "1,5", std::nullopt, std::nullopt}, ParseRow{"Exponent", "1e3", std::nullopt, 1000.0},
        ParseRow{"Empty", "", std::nullopt, std::nullopt}, ParseRow{"OnlyBlanks", "   ", std::nullopt, std::nullopt},
        ParseRow{"SignAlone", "+", std::nullopt, std::nullopt},
        ParseRow{"InnerBlank", "1 2", std::nullopt, std::nullopt}, ParseRow{"Hex", "0x10", std::nullopt, std::nullopt},
        ParseRow{"Infinity", "inf", std::nullopt, std::nullopt},
        ParseRow{"NotANumber", "nan", std::nullopt, std::nullopt},
        ParseRow{"BeyondLongLong", "9223372036854775808", std::nullopt, 9223372036854775808.0},
        ParseRow{"LongLongMax", "9223372036854775807", std::numeric_limits<long long>::max(), 9223372036854775807.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NumberText, WrappedWholeNumbersKeepTheirLowBits) {
    EXPECT_EQ(parse_whole_wrapped("18446744073709551617"), 1u);  // 2^64 + 1
    EXPECT_EQ(parse_whole_wrapped(" -1 "), 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(parse_whole_wrapped("+300"), 300u);
    for (const char* refused : {"", "-", "+-1", "--1", "1.0", "1e3", "12a"})
        EXPECT_EQ(parse_whole_wrapped(refused), std::nullopt) << refused;
}

TEST(NumberText, DeviceValuesMayBeNanOrInfinite) {
    EXPECT_TRUE(parse_number("nan", false).has_value());
    EXPECT_EQ(parse_number("-inf", false), -std::numeric_limits<double>::infinity());
}

TEST(NumberText, SingleIsParsedWithoutRoundingTwice) {
    // Just below the midpoint between 0.1f and the next single up: through a double it becomes the midpoint first,
    // which then rounds to the even neighbour, one single too high.
    EXPECT_EQ(parse_single("0.10000000521540641784667968749999"), 0.1f);
    EXPECT_EQ(parse_single("3.4e38"), 3.4e38f);
    EXPECT_EQ(parse_single("3.5e38"), std::nullopt);  // beyond the single range
    EXPECT_EQ(parse_single("1e-50"), 0.0f);           // too small is zero, as the device would store it
    EXPECT_EQ(parse_single("+-1"), std::nullopt);
}

TEST(NumberText, FormatsWithAPointWhateverTheLocale) {
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    EXPECT_EQ(format_fixed(1234.5678, 2), "1234.57");
    EXPECT_EQ(format_fixed(-0.0001, 3), "-0.000");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::quiet_NaN(), 3), "nan");
    EXPECT_EQ(format_fixed(std::numeric_limits<double>::max(), 1).size(), 311u);  // 309 digits, point, one decimal
    EXPECT_EQ(format_shortest(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(format_shortest(0.1f), "0.1");
    EXPECT_EQ(format_shortest(1234567.0), "1234567");
    std::setlocale(LC_ALL, "C");
}

// A total: the shortest text that reads back the same, never in exponent form, with at least one decimal.
TEST(NumberText, ShortestDecimalOfATotal) {
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    const std::pair<double, const char*> rows[] = {
        {1234.0 + 0.5678, "1234.5678"},
        {12.0, "12.0"},
        {100000.0, "100000.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {-2.5, "-2.5"},
        {1e17, "100000000000000000.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(format_shortest_decimal(value), text);
        EXPECT_EQ(parse_number(format_shortest_decimal(value), false), value) << text;
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace number_text_test
}  // namespace tamris
