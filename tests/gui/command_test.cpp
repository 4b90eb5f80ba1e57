// Commands in the whole window against the virtual device: a command's outcome is its own results, whatever a live
// reading reports meanwhile, and commands run one after another however their presses arrive.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <ostream>

#include "link/config.h"
#include "link/device_library.h"
#include "link/registers.h"
#include "tabs/points.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/error_file.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"

namespace tamris::test {
namespace command_test {

using sim::FaultKind;
using sim::FaultRule;

class CommandTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_EQ(open_link(sim.path(), 1, 19200, 3'000'000), 0);
        window->notebook->setCurrentIndex(window->points_tab->tabIndex());
        ASSERT_EQ(config::tab_num, window->points_tab->tabIndex());
    }
    void TearDown() override {
        window->points_tab->stopbutton();
        WindowTest::TearDown();
    }
    QPushButton* button(const char* name) {
        return find_widget<QPushButton>(window->points_tab, QString::fromLatin1(name));
    }
    QString status() const { return window->status_command->text(); }
    // Starts the live reading and waits for its first report in the status field.
    void startLiveReading() {
        button("readbutton")->click();
        ASSERT_TRUE(wait_until([&] { return status() == QStringLiteral("Команда выполнена"); }));
    }
    bool waitReadingEnded() {
        return wait_until([] { return config::flag_read_points == 0; }, std::chrono::seconds(30));
    }

    SimDevice sim;
};

struct OwnResultRow {
    const char* name;
    const char* press;  // the command's button
    FaultRule fault;
};
void PrintTo(const OwnResultRow& row, std::ostream* out) { *out << row.name; }

class CommandOwnResult : public CommandTest, public ::testing::WithParamInterface<OwnResultRow> {};

// A slow device keeps the live cycle under way through the command's writes, so its report comes during the
// command or after its end; neither may stand for the command's outcome.
TEST_P(CommandOwnResult, FailsWhateverTheLiveReadingReports) {
    sim.model().set(400003, 25);  // 42 reads of 25 ms: the cycle outlasts the command's pauses
    startLiveReading();
    sim.addFault(GetParam().fault);
    button(GetParam().press)->click();
    EXPECT_EQ(status(), QStringLiteral("Команда не выполнена"));
    EXPECT_EQ(error_file(), GetParam().fault.function == 6 ? "error" : "");
    ASSERT_TRUE(waitReadingEnded());
    settle();
    EXPECT_EQ(status(), QStringLiteral("Команда не выполнена")) << "after the stopped reading's last cycle";
    EXPECT_EQ(error_file(), GetParam().fault.function == 6 ? "error" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandOwnResult,
    ::testing::Values(
        OwnResultRow{"RefusedFilterWrite",
                     "writefilter",
                     {.kind = FaultKind::Exception, .function = 6, .reference = points::settings_exp_reg, .count = 1}},
        OwnResultRow{"FailedCorrectionRead",
                     "readpoint2",
                     {.kind = FaultKind::Exception, .function = 3, .reference = points::mult_rpoint2_reg, .count = 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, SucceedsWhenItsOwnResultsDoDuringALiveReading) {
    startLiveReading();
    button("writefilter")->click();
    EXPECT_EQ(status(), QStringLiteral("Команда выполнена"));
    ASSERT_TRUE(waitReadingEnded());
    settle();
    EXPECT_EQ(status(), QStringLiteral("Команда выполнена"));
}

// A screen reader presses a button through the accessibility interface, not as user input, so the press can come
// while a command waits on the bus; it is carried out after that command, not inside it.
TEST_F(CommandTest, AccessiblePressDuringACommandRunsAfterIt) {
    sim.addFault(FaultRule{
        .kind = FaultKind::Delay, .function = 3, .reference = points::mult_rpoint1_reg, .count = 1, .delayMs = 1500});
    sim.clearLog();
    QAccessibleInterface* second = QAccessible::queryAccessibleInterface(button("readpoint2"));
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->actionInterface(), nullptr);
    bool pressed = false;
    // Once the first command is on the bus, waiting for the delayed reply.
    QTimer::singleShot(1100, window.get(), [&] {
        pressed = true;
        second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    button("readpoint1")->click();
    ASSERT_TRUE(pressed) << "the press came after the first command";
    ASSERT_TRUE(wait_until([&] {
        for (const auto& entry : sim.log())
            if (entry.reference == points::weight_imp_point2_reg) return true;
        return false;
    }));
    settle();
    // Every request of point 1's read comes before the first of point 2's.
    const auto log = sim.log();
    std::size_t last_first = 0, first_second = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
        const int reference = log[i].reference;
        if (reference == points::mult_rpoint1_reg || reference == points::weight_imp_point1_reg) last_first = i;
        if (reference == points::mult_rpoint2_reg && first_second == log.size()) first_second = i;
    }
    EXPECT_LT(last_first, first_second);
    EXPECT_EQ(status(), QStringLiteral("Команда выполнена"));
}

}  // namespace command_test
}  // namespace tamris::test
