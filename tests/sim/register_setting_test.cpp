// Register values given from outside ("--set"): what is accepted, what it puts into the registers, what is refused.
#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "sim/register_setting.h"

namespace tamris::test {
namespace register_setting_test {

using Width = sim::RegisterSetting::Width;

// What an accepted text must parse into; bits holds the value as a raw 32-bit pattern, floats
// included, so comparisons are exact.
struct Expected {
    Width width;
    int reference;
    std::uint32_t bits;
    std::uint32_t fractionBits = 0;  // HeatTotal: in the pair 6 registers on
};

// One text for parseSetting, with either the setting it must yield or a piece of the reason it
// must give when refused.
struct SettingRow {
    const char* name;
    const char* text;
    std::optional<Expected> setting;  // none: refused
    const char* says = "";            // part of the reason when refused
};

class RegisterSettingTest : public ::testing::TestWithParam<SettingRow> {};

TEST_P(RegisterSettingTest, ParsesAndPutsTheValueIntoTheRegisters) {
    const SettingRow& row = GetParam();
    std::string error;
    const auto setting = sim::parseSetting(row.text, &error);
    // Accepted against refused is checked first and fatally, because the lines below would read an
    // empty optional otherwise.
    ASSERT_EQ(setting.has_value(), row.setting.has_value()) << error;
    if (!setting) {
        EXPECT_NE(error.find(row.says), std::string::npos) << error;
        // A refusal must quote the typed text as well as the reason, so a user can tell which of
        // several --set options failed.
        EXPECT_NE(error.find(row.text), std::string::npos) << "the reason names what was typed: " << error;
        return;
    }
    EXPECT_EQ(setting->width, row.setting->width);
    EXPECT_EQ(setting->reference, row.setting->reference);
    EXPECT_EQ(setting->bits, row.setting->bits);

    sim::DeviceModel model(1, false);
    // The setting is also applied to a model; false here would mean the parser accepted a
    // reference the model does not hold.
    ASSERT_TRUE(sim::applySetting(model, *setting));
    const int r = row.setting->reference;
    if (row.setting->width == Width::U16) {
        EXPECT_EQ(model.get(r), row.setting->bits);
    } else if (row.setting->width == Width::HeatTotal) {
        // A heat total is split by floor into a whole part at the reference and a fraction six
        // registers on: 12.5 gives 12 and 0.5, and -5.25 gives -6 and 0.75, since -6 + 0.75 =
        // -5.25.
        EXPECT_EQ(model.getFloat(r), std::bit_cast<float>(row.setting->bits));
        EXPECT_EQ(model.getFloat(r + 6), std::bit_cast<float>(row.setting->fractionBits));
        EXPECT_EQ(setting->fractionBits, row.setting->fractionBits);
    } else {
        // U32 and F32 take two registers, high word first: 0x20000 puts 0x0002 in the first and 0
        // in the second.
        EXPECT_EQ(static_cast<std::uint32_t>(*model.get(r)) << 16 | *model.get(r + 1), row.setting->bits)
            << "high word first";
    }
}

// Turns a float into its bit pattern, so rows such as -12.5 or 0.555 are compared bit for bit.
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// f32:449485 is accepted while f32:449486 is refused, so both registers of a pair must be in the
// map; words take 0..65535 with no sign or fraction, and floats refuse a comma or infinity.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegisterSettingTest,
    ::testing::Values(
        SettingRow{"one_register", "400218=3", Expected{Width::U16, 400218, 3}},
        SettingRow{"largest_word", "400218=65535", Expected{Width::U16, 400218, 65535}},
        SettingRow{"hexadecimal", "300002=0x15", Expected{Width::U16, 300002, 0x15}},
        SettingRow{"reply_delay", "400003=60", Expected{Width::U16, 400003, 60}},
        SettingRow{"pair", "u32:416385=123456", Expected{Width::U32, 416385, 123456}},
        SettingRow{"largest_pair", "u32:432769=4294967295", Expected{Width::U32, 432769, 4294967295u}},
        SettingRow{"float", "f32:449437=0.555", Expected{Width::F32, 449437, bitsOf(0.555f)}},
        SettingRow{"negative_float_in_input", "f32:349241=-12.5", Expected{Width::F32, 349241, bitsOf(-12.5f)}},
        SettingRow{"whole_float", "f32:449485=3", Expected{Width::F32, 449485, bitsOf(3.0f)}},
        SettingRow{"heat_total", "heat:449155=12.5", Expected{Width::HeatTotal, 449155, bitsOf(12.0f), bitsOf(0.5f)}},
        SettingRow{"negative_heat_total_floor_split", "heat:449181=-5.25",
                   Expected{Width::HeatTotal, 449181, bitsOf(-6.0f), bitsOf(0.75f)}},
        SettingRow{"whole_negative_heat_total", "heat:449165=-3", Expected{Width::HeatTotal, 449165, bitsOf(-3.0f), 0}},
        SettingRow{"state_word", "u32:332773=0x20000", Expected{Width::U32, 332773, 1u << 17}},
        SettingRow{"reverse_flow", "300008=1", Expected{Width::U16, 300008, 1}},
        SettingRow{"heat_total_by_its_fraction", "heat:449159=1.5", std::nullopt, "not the whole part of a heat total"},
        SettingRow{"heat_total_between_systems", "heat:449163=1.5", std::nullopt, "not the whole part"},
        SettingRow{"heat_total_not_a_number", "heat:449153=1,5", std::nullopt, "not a decimal number"},
        SettingRow{"gap_in_the_map", "400004=1", std::nullopt, "not in the meter's map"},
        SettingRow{"pair_running_out_of_the_map", "u32:400003=1", std::nullopt, "not in the meter's map"},
        SettingRow{"float_running_out_of_the_map", "f32:449486=1.0", std::nullopt, "not in the meter's map"},
        SettingRow{"reference_without_table", "218=1", std::nullopt, "not in the meter's map"},
        SettingRow{"reference_not_a_number", "holding=1", std::nullopt, "not a register reference"},
        SettingRow{"unknown_width", "i8:400218=1", std::nullopt, "not a register reference"},
        SettingRow{"no_value", "400218", std::nullopt, "REFERENCE=VALUE"},
        SettingRow{"empty_value", "400218=", std::nullopt, "0..65535"},
        SettingRow{"word_too_large", "400218=65536", std::nullopt, "0..65535"},
        SettingRow{"negative_word", "400218=-1", std::nullopt, "0..65535"},
        SettingRow{"word_with_fraction", "400218=1.5", std::nullopt, "0..65535"},
        SettingRow{"pair_too_large", "u32:416385=4294967296", std::nullopt, "0..4294967295"},
        SettingRow{"float_not_a_number", "f32:449437=fast", std::nullopt, "not a decimal number"},
        SettingRow{"float_infinite", "f32:449437=inf", std::nullopt, "not a decimal number"},
        SettingRow{"float_with_comma", "f32:449437=0,555", std::nullopt, "not a decimal number"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace register_setting_test
}  // namespace tamris::test
