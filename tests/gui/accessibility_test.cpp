// What assistive technology changes is what the meter gets: in the whole window over a virtual meter, a tab's entry
// and its check or radio button are changed through Qt's accessibility interfaces, as a screen reader or voice
// control changes them (a text set, a button toggled, neither with the keyboard's or the mouse's signals), and the
// tab's own command then writes, or reads with, what the widgets show. Fields left alone still write back the cells
// they were read from. One row per tab whose fields are bound to the program's variables (the points and device
// parameter tabs read their widgets at the command, so no binding stands between them and the meter).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleEditableTextInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/observers.h"
#include "archive/table_model.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "settings/discrete_output.h"
#include "settings/system_configuration.h"
#include "tabs/archives.h"
#include "tabs/channels.h"
#include "tabs/config_system.h"
#include "tabs/discrete_exit.h"
#include "tabs/warm_system.h"
#include "tabs/warnings_situation.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "ui/live_reader.h"

namespace tamris::test {
namespace accessibility_test {

const std::string done = "Команда выполнена";

// A text set as a screen reader sets it: replaced whole through the editable-text interface.
void set_text(QWidget* widget, const QString& text) {
    ASSERT_NE(widget, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(accessible, nullptr);
    QAccessibleEditableTextInterface* editable = accessible->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    const int length = accessible->textInterface() != nullptr ? accessible->textInterface()->characterCount() : 0;
    editable->replaceText(0, length, text);
}

// A check or radio button toggled through its accessible action.
void toggle(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    actions->doAction(QAccessibleActionInterface::toggleAction());
}

class Window;

struct Row {
    const char* name;
    int tab;
    std::function<void(Window&)> prepare;  // the tab filled from the meter as the user would fill it
    std::function<void(Window&)> change;   // through the accessibility interfaces only
    std::function<void(Window&)> command;  // the tab's own write (or read)
    std::function<void(Window&)> check;    // what the meter got
};
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Window : public ::testing::TestWithParam<Row> {
public:
    void SetUp() override {
        gui_app();
        ASSERT_EQ(load_main_library(), "");
        set_pause_hook([](double) {});
        reset_program_state();
        link_ = named_port("tamris-a11y-");
        meter_ = meter_at(link_);
        ASSERT_FALSE(meter_->path().empty());
        window = wired_window();
        window->findChild<QComboBox*>(QStringLiteral("COM_port_choice"))->setEditText(QString::fromStdString(link_));
        window->open_close_channel->click();
        ASSERT_EQ(window->buttonAction(), MainWindow::Action::close);
    }
    void TearDown() override {
        window.reset();
        close_link();
        set_pause_hook({});
        meter_.reset();
    }

    sim::Server& server() { return meter_->server(); }
    std::string status() const { return window->textvariable_status_command.get().toStdString(); }
    template <class W>
    W* widget(QWidget* in, const char* name) {
        return in->findChild<W*>(QString::fromLatin1(name));
    }
    // The writes the meter got, in order: (first register, values).
    std::vector<std::pair<int, std::vector<std::uint16_t>>> writes() {
        std::vector<std::pair<int, std::vector<std::uint16_t>>> result;
        for (const auto& entry : server().log())
            if (entry.function == 6 || entry.function == 16) result.emplace_back(entry.reference, entry.values);
        return result;
    }
    std::optional<std::vector<std::uint16_t>> written(int reference) {
        for (const auto& [first, values] : writes())
            if (first == reference) return values;
        return std::nullopt;
    }

    std::unique_ptr<MainWindow> window;

private:
    std::string link_;
    std::unique_ptr<SimDevice> meter_;
};

std::vector<std::uint16_t> float_cells(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits)};
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // A channel's contract temperature set: written as shown; the contract flow, left alone, goes back as read.
        {"channel_parameters", 2,
         [](Window& w) {
             w.window->channels_tab->notebook()->setCurrentIndex(1);
             settle();
             w.server().model().setFloat(channels::channel_registers[1].params[0], 12.34567f);
             w.window->channels_tab->readparams(w.window->channels_tab->channel());
         },
         [](Window& w) {
             set_text(w.widget<QLineEdit>(w.window->channels_tab, "contract_temp"), QStringLiteral("-7.25"));
         },
         [](Window& w) { w.window->channels_tab->writeparams(w.window->channels_tab->channel()); },
         [](Window& w) {
             EXPECT_EQ(w.written(channels::channel_registers[1].params[1]), float_cells(-7.25f));
             EXPECT_EQ(w.written(channels::channel_registers[1].params[0]), float_cells(12.34567f));
         }},
        // "Тепло 1" set to -5.25: floor and fraction of what the entry shows; totals 2 and 3 go back as read.
        {"heat_system_total", 3,
         [](Window& w) {
             w.server().model().setFloat(warm_system::warm1_whole(1), 1234.0f);
             w.server().model().setFloat(warm_system::warm1_fraction(1), 0.567f);
             w.server().model().setFloat(warm_system::warm2_fraction(1), 0.1234567f);
             Tab2& tab = *w.window->warm_system_tab;
             tab.startread(tab.page());
             ASSERT_TRUE(wait_until([&] { return w.server().requestCount() >= 13; }));
             tab.stopread();
             ASSERT_TRUE(wait_until([&] { return !tab.liveReader()->reading(); }));
             settle();
         },
         [](Window& w) { set_text(w.widget<QLineEdit>(w.window->warm_system_tab, "warm1"), QStringLiteral("-5.25")); },
         [](Window& w) { w.window->warm_system_tab->write(w.window->warm_system_tab->page()); },
         [](Window& w) {
             EXPECT_EQ(w.written(warm_system::warm1_whole(1)), float_cells(-6.0f));
             EXPECT_EQ(w.written(warm_system::warm1_fraction(1)), float_cells(0.75f));
             // Untouched: the very cells read, however the entry rounds them.
             EXPECT_EQ(w.written(warm_system::warm2_fraction(1)), float_cells(0.1234567f));
         }},
        // "T-система 3" toggled and the coefficient set: the codes of what the buttons and the entry show.
        {"discrete_output_parameter", 6, [](Window& w) { w.window->discrete_exit_tab->readexit(); },
         [](Window& w) {
             toggle(w.widget<QAbstractButton>(w.window->discrete_exit_tab, "param_5"));
             set_text(w.widget<QLineEdit>(w.window->discrete_exit_tab, "coe"), QStringLiteral("2.5"));
         },
         [](Window& w) { w.window->discrete_exit_tab->writeexit(); },
         [](Window& w) {
             ASSERT_TRUE(w.widget<QAbstractButton>(w.window->discrete_exit_tab, "param_5")->isChecked());
             EXPECT_EQ(w.written(discrete_exit::param_reg),
                       (std::vector<std::uint16_t>{static_cast<std::uint16_t>(discrete_exit::param_code(5))}));
             EXPECT_EQ(w.written(discrete_exit::coe_reg), float_cells(2.5f));
         }},
        // "Выводить записи с ошибками" toggled: the read keeps the absent records as rows.
        {"archives_with_errors", 7,
         [](Window& w) { w.server().model().setClock(*date_to_seconds("20/03/24 12:30:00")); },
         [](Window& w) {
             set_text(w.widget<QLineEdit>(w.window->archives_tab, "date_from"), QStringLiteral("01/03/24 00:00:00"));
             set_text(w.widget<QLineEdit>(w.window->archives_tab, "date_to"), QStringLiteral("10/03/24 00:00:00"));
             toggle(w.widget<QAbstractButton>(w.window->archives_tab, "enabled1"));
         },
         [](Window& w) {
             w.widget<QPushButton>(w.window->archives_tab, "read_archive")->click();
             ASSERT_TRUE(wait_until([&] { return !w.window->archives_tab->reading(); }, std::chrono::seconds(30)));
         },
         [](Window& w) {
             const auto kept = w.window->archives_tab->table().kept();
             const auto log = w.server().log();
             const auto records =
                 std::count_if(log.begin(), log.end(), [](const auto& e) { return e.function == 0x43; });
             ASSERT_EQ(records, 216);
             EXPECT_EQ(kept.size(), static_cast<std::size_t>(records)) << "every record a row, the absent ones too";
             EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const auto& row) { return row.absent; }));
         }},
        // The total-heat formula chosen by toggling its radio button: the formula the button shows.
        {"total_heat_formula", 4,
         [](Window& w) {
             w.widget<QTabWidget>(w.window->config_system_tab, "notebook_temp")->setCurrentIndex(3);
             settle();
             w.server().model().set(config_system::Checkbutton_summa_reg, 1);
             w.window->config_system_tab->readsumma();
         },
         [](Window& w) { toggle(w.widget<QAbstractButton>(w.window->config_system_tab, "summa_3")); },
         [](Window& w) { w.window->config_system_tab->writesumma(); },
         [](Window& w) {
             EXPECT_EQ(w.written(config_system::Checkbutton_summa_reg), (std::vector<std::uint16_t>{3}));
         }},
        // A point's pulse weight typed and its temperature sensor's check toggled: written, and read back the same.
        {"point_configuration", 4,
         [](Window& w) {
             w.widget<QTabWidget>(w.window->config_system_tab, "notebook_config_point")->setCurrentIndex(0);
             settle();
             w.window->config_system_tab->readconfigpoint();
         },
         [](Window& w) {
             toggle(w.widget<QAbstractButton>(w.window->config_system_tab, "enabled_temp"));
             set_text(w.widget<QLineEdit>(w.window->config_system_tab, "weight_impulse"), QStringLiteral("2.5"));
         },
         [](Window& w) {
             w.window->config_system_tab->writeconfigpoint();
             w.window->config_system_tab->writeweight();
         },
         [](Window& w) {
             EXPECT_EQ(w.server().model().getFloat(config_system::weight_impulse(1)), 2500.0f);
             auto* check = w.widget<QAbstractButton>(w.window->config_system_tab, "enabled_temp");
             const bool shown = check->isChecked();
             check->setChecked(!shown);
             w.window->config_system_tab->readconfigpoint();
             EXPECT_EQ(check->isChecked(), shown) << "the meter holds the state the check showed";
         }},
        // A situation's condition constant typed and its enable flag toggled: read back the same from the meter.
        {"situation_constant_and_flag", 5,
         [](Window& w) {
             w.window->warnings_situation_tab->notebook_warning->setCurrentIndex(0);
             settle();
             w.window->warnings_situation_tab->readwarning();
         },
         [](Window& w) {
             toggle(w.widget<QAbstractButton>(w.window->warnings_situation_tab, "enabled1"));
             set_text(w.widget<QLineEdit>(w.window->warnings_situation_tab, "warning_1_10"), QStringLiteral("95.5"));
         },
         [](Window& w) { w.window->warnings_situation_tab->writewarning(); },
         [](Window& w) {
             auto* flag = w.widget<QAbstractButton>(w.window->warnings_situation_tab, "enabled1");
             auto* constant = w.widget<QLineEdit>(w.window->warnings_situation_tab, "warning_1_10");
             const bool shown = flag->isChecked();
             flag->setChecked(!shown);
             constant->setText(QStringLiteral("0"));
             w.window->warnings_situation_tab->readwarning();
             EXPECT_EQ(flag->isChecked(), shown);
             EXPECT_EQ(constant->text().toDouble(), 95.5);
         }},
    };
    return table;
}

TEST_P(Window, WhatTheWidgetsShowIsWhatTheCommandUses) {
    const Row& row = GetParam();
    window->notebook->setCurrentIndex(row.tab);
    settle();
    row.prepare(*this);
    if (HasFatalFailure()) return;
    server().clearLog();
    row.change(*this);
    settle();
    row.command(*this);
    settle();
    EXPECT_EQ(status(), done);
    row.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Tabs, Window, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace accessibility_test
}  // namespace tamris::test
