// The settings command's rows against the virtual device: what a read shows, and that an entry the user did not
// touch writes back exactly the cells it was read from, while an edited one is written as typed.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <bit>
#include <cstdint>
#include <ostream>

#include "link/config.h"
#include "link/device_library.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"
#include "ui/settings_command.h"
#include "ui/text_variable.h"

namespace tamris::test {
namespace settings_command_test {

using ui::Decode;
using ui::Encode;

constexpr int reference = 449485;  // a holding float pair

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

class SettingsCommandTest : public SimTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(open_tab_link(sim, 1'000'000));
        truncate_error_file();
    }
    void TearDown() override { close_link(); }
    std::uint32_t device_bits() {
        return static_cast<std::uint32_t>(*sim.model().get(reference)) << 16 | *sim.model().get(reference + 1);
    }

    ui::TextVariable button{QStringLiteral("Записать")};
};

struct ExactRow {
    const char* name;
    float stored;
    Decode decode;
    Encode encode;
    const char* shown;   // what the read shows
    const char* edited;  // a text the user types instead
    float typed;         // what that text writes
};
void PrintTo(const ExactRow& row, std::ostream* out) { *out << row.name; }

class ExactWriteBack : public SettingsCommandTest, public ::testing::WithParamInterface<ExactRow> {};

TEST_P(ExactWriteBack, UntouchedWritesTheCellsReadAndEditedWritesTheText) {
    const ExactRow& row = GetParam();
    sim.model().setFloat(reference, row.stored);
    // An entry of a view and a text variable behind a rebuilt view keep what they were filled from alike.
    QLineEdit entry;
    ui::TextVariable variable;
    for (const ui::Field field : {ui::Field(&entry), ui::Field(&variable)}) {
        {
            ui::SettingsCommand read(button, {});
            ASSERT_TRUE(read.read({field, reference, row.decode}));
            EXPECT_TRUE(read.finish());
        }
        ASSERT_EQ(field.text(), QString::fromLatin1(row.shown));
        sim.model().setFloat(reference, 12345.0f);  // anything but what was read
        {
            ui::SettingsCommand write(button, {});
            ASSERT_TRUE(write.write({field, reference, row.encode}));
            EXPECT_TRUE(write.finish());
        }
        EXPECT_EQ(device_bits(), bits(row.stored)) << "untouched: the cells as read, bit for bit";

        field.setText(QString::fromLatin1(row.edited));
        {
            ui::SettingsCommand write(button, {});
            ASSERT_TRUE(write.write({field, reference, row.encode}));
        }
        EXPECT_EQ(device_bits(), bits(row.typed)) << "edited: the number typed";
        sim.model().setFloat(reference, row.stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ExactWriteBack,
                         ::testing::Values(
                             // A contract value shown with two decimals.
                             ExactRow{"TwoDecimals", 0.555f, Decode::pair(format_float2), Encode::number(), "0.56",
                                      "0.56 ", 0.56f},
                             // A weight coefficient shown with six.
                             ExactRow{"SixDecimals", 0.1234567f, Decode::pair(format_float6), Encode::number(),
                                      "0.123457", "0.1234567", 0.1234567f},
                             // A pulse weight of 0.001 pulses a litre, held × 1000, shown with two decimals.
                             ExactRow{"PulseWeight", 1.0f, Decode::pair(format_float6).scaled(1, 1000, 2),
                                      Encode::number(1000), "0.00", "0.25", 250.0f},
                             // A current correction in amperes, shown in milliamperes.
                             ExactRow{"Milliamperes", 0.0041234567f, Decode::pair(format_float9).scaled(1000, 1, 6),
                                      Encode::number(1, 1000), "4.123457", "4.5", 0.0045f}),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole-number register whose value the entry shows in full is still written back as the cell it was: the
// write of a typed number keeps only its low 8 bits.
TEST_F(SettingsCommandTest, UntouchedWholeNumberKeepsItsHighByte) {
    sim.model().set(400218, 300);
    QLineEdit entry;
    {
        ui::SettingsCommand read(button, {});
        ASSERT_TRUE(read.read({&entry, 400218, Decode::holding()}));
    }
    EXPECT_EQ(entry.text(), QStringLiteral("300"));
    sim.model().set(400218, 0);
    {
        ui::SettingsCommand write(button, {});
        ASSERT_TRUE(write.write({&entry, 400218, Encode::whole8()}));
    }
    EXPECT_EQ(sim.model().get(400218), 300);
    entry.setText(QStringLiteral(" 300"));  // typed anew
    {
        ui::SettingsCommand write(button, {});
        ASSERT_TRUE(write.write({&entry, 400218, Encode::whole8()}));
    }
    EXPECT_EQ(sim.model().get(400218), 44);
}

// A failed read neither leaves a stale text that looks read nor remembers cells, and the command is not done.
TEST_F(SettingsCommandTest, FailedReadMarksTheFieldAndFailsTheCommand) {
    QLineEdit entry(QStringLiteral("1.000000"));
    sim.addFault({.kind = sim::FaultKind::Exception, .reference = reference, .count = 1});
    ui::SettingsCommand read(button, {});
    EXPECT_TRUE(read.read({&entry, reference, Decode::pair(format_float6)}));
    EXPECT_EQ(entry.text(), QStringLiteral("error"));
    EXPECT_FALSE(read.finish());
    EXPECT_FALSE(ui::Field(&entry).unchangedCells().has_value());
}

}  // namespace settings_command_test
}  // namespace tamris::test
