/*
 * Checks the register layer's conversions. register_index turns a documented six-digit reference
 * into a zero-based index within its table. format_cells joins two 16-bit cells, high first, into
 * an IEEE single and prints a fixed number of decimals, rounded from the single's exact binary
 * value, and must do so under a comma-decimal locale too. A concept pins write_discrete to
 * whole-number arguments at compile time, and the reading types print their value or "error".
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "link/registers.h"

namespace tamris {
namespace registers_format_test {

// reference is the documented register; index is what register_index must return for it.
struct IndexRow {
    const char* name;
    int reference;
    int index;
};

class RegisterIndex : public ::testing::TestWithParam<IndexRow> {};

TEST_P(RegisterIndex, IsTheFiveDigitsAfterTheTableMinusOne) {
    EXPECT_EQ(register_index(GetParam().reference), GetParam().index);
}

// The leading digit names the table and is dropped: 449485 → 49485 − 1 = 49484.
INSTANTIATE_TEST_SUITE_P(Registers, RegisterIndex,
                         ::testing::Values(IndexRow{"first_holding", 400001, 0}, IndexRow{"input", 332771, 32770},
                                           IndexRow{"holding_kpr", 449485, 49484},
                                           IndexRow{"holding_high", 449153, 49152}, IndexRow{"first_input", 300001, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// high and low are the two cells of one single, high first: 0x3F80 then 0x0000 is 1.0f.
struct FormatRow {
    const char* name;
    std::uint16_t high, low;
    Format format;
    const char* text;
};

class CellFormat : public ::testing::TestWithParam<FormatRow> {};

TEST_P(CellFormat, RoundsTheExactSingleCorrectly) {
    const FormatRow& row = GetParam();
    EXPECT_EQ(format_cells(row.high, row.low, row.format), row.text);
}

// Rounding starts from the single's exact value, and exact ties go to the even digit. A negative
// value that rounds to zero keeps its minus, as negative zero does.
INSTANTIATE_TEST_SUITE_P(
    Registers, CellFormat,
    ::testing::Values(FormatRow{"one", 0x3F80, 0x0000, format_float2, "1.00"},
                      FormatRow{"exact_value_of_a_tenth", 0x3DCC, 0xCCCD, format_float9, "0.100000001"},
                      FormatRow{"single_below_the_decimal", 0x402B, 0x3333, format_float2, "2.67"},  // 2.674999952...
                      FormatRow{"tie_rounds_to_even_down", 0x3E00, 0x0000, format_float2, "0.12"},   // 0.125 exactly
                      FormatRow{"tie_rounds_to_even_up", 0x3EC0, 0x0000, format_float2, "0.38"},     // 0.375 exactly
                      FormatRow{"flow", 0x3B23, 0xD70A, format_float7, "0.0025000"},
                      FormatRow{"negative", 0xC2F6, 0xE979, format_float3, "-123.456"},
                      FormatRow{"negative_rounding_to_zero", 0xB8D1, 0xB717, format_float3, "-0.000"},
                      FormatRow{"negative_zero", 0x8000, 0x0000, format_float4, "-0.0000"},
                      FormatRow{"largest_single_without_exponent", 0x7F7F, 0xFFFF, format_float1,
                                "340282346638528859811704183484516925440.0"},
                      FormatRow{"smallest_subnormal", 0x0000, 0x0001, format_float9, "0.000000000"},
                      FormatRow{"next_after_one", 0x3F80, 0x0001, format_float7, "1.0000001"},
                      FormatRow{"whole_number", 0x4B80, 0x0000, format_float6, "16777216.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the C locale and the C++ global locale are switched, then restored before any assertion, so
// a failure leaves neither changed. The snprintf probe shows a decimal comma really was in force.
TEST(CellFormat, IgnoresACommaDecimalLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr)
        GTEST_SKIP() << "ru_RU.UTF-8 is not generated (scripts/install-deps.sh makes it)";
    const std::locale global_before = std::locale::global(std::locale("ru_RU.UTF-8"));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string c_library_text = probe;

    const std::string text = format_cells(0xC2F6, 0xE979, format_float3);

    std::locale::global(global_before);
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_EQ(c_library_text, "1,5") << "the locale in force does not use a decimal comma";
    EXPECT_EQ(text, "-123.456");
}

// True when write_discrete(value, 400001) compiles. The static_asserts below fix which argument
// types its overloads accept.
template <class T>
concept writable_as_whole_number = requires(T value) {
    write_discrete(value, 400001);
};
static_assert(writable_as_whole_number<long long> && writable_as_whole_number<int>);
static_assert(!writable_as_whole_number<double>, "a fraction must not be truncated into a whole-number write");

// A default-made reading has no value: its text is "error" and ok() is false.
TEST(Reading, TextIsTheValueOrError) {
    EXPECT_EQ(IntReading(-2).text(), "-2");
    EXPECT_EQ(TextReading("1.00").text(), "1.00");
    EXPECT_EQ(IntReading().text(), "error");
    EXPECT_FALSE(TextReading().ok());
}

}  // namespace registers_format_test
}  // namespace tamris
