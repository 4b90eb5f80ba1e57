// One tab of the window over the in-process virtual meter, as the tabs' widget tests all start it.
//
//   class PointsTab : public tamris::test::TabTest<Tab1> {
//       void SetUp() override {
//           ASSERT_NO_FATAL_FAILURE(openLink(100'000));   // widgets, c_files/main.so, the link, one attempt
//           makeLiveTab(1, {&config::flag_stopread_points, &config::flag_read_points});  // or tab = make_unique
//           ASSERT_NO_FATAL_FAILURE(recordStatuses(15));   // every command's status into `statuses`
//           countCycles(tab->commandVariables()[0]);
//           sim.clearLog();
//       }
//   };
//   TEST_F(PointsTab, X) { tab->readbutton(); ASSERT_TRUE(waitCycles(2)); EXPECT_EQ(label("freq1"), ...); }
//
// TearDown destroys the tab before the link is closed, so that a worker still reading meets an open line. A fixture
// whose tests meet message boxes keeps a BoxRecorder of its own; without one a box is shown as the program shows it.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "link/config.h"
#include "link/registers.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "ui/message_box.h"
#include "ui/text_variable.h"

namespace tamris::test {

// The child of `in` named `name`, failing the test (not aborting it) when there is none.
template <class W>
W* find_widget(const QObject* in, const QString& name) {
    auto* found = in->findChild<W*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The widget tests' start: the process's QApplication, the real library, the link to `sim` waiting `reply_usec`
// for a reply (short: the faults under test leave the meter silent) and one attempt an exchange. Fatal failures
// end the caller's SetUp when it is called under ASSERT_NO_FATAL_FAILURE.
inline void open_tab_link(SimDevice& sim, std::uint32_t reply_usec) {
    gui_app();
    ASSERT_EQ(load_main_library(), "");
    ASSERT_EQ(open_link(sim.path(), 1, 19200, reply_usec), 0);
    config::number_of_retries = 1;
}

// As the user types: the entry's text selected, erased and replaced key by key.
inline void type_keys(QLineEdit* entry, const QString& text) {
    entry->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(entry, &erase);
    for (const QChar c : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(entry, &key);
    }
    ASSERT_EQ(entry->text(), text);
}

// Exactly one box was shown: an error titled "Ошибка" that says `text`.
inline void expect_one_error_box(const BoxRecorder& boxes, const QString& text) {
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, ui::BoxKind::error);
    EXPECT_EQ(boxes.boxes()[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes()[0].text, text);
}

// Whether the meter has been asked `function` at `reference`, waiting for a worker to ask it.
inline bool wait_for_request(const SimDevice& sim, int function, int reference) {
    return wait_until([&] {
        for (const auto& entry : sim.log())
            if (entry.function == function && entry.reference == reference) return true;
        return false;
    });
}

// The writes of one register (6) and of several (16) the meter saw, in order.
inline std::vector<sim::LogEntry> logged_writes(const SimDevice& sim) {
    std::vector<sim::LogEntry> result;
    for (const auto& entry : sim.log())
        if (entry.function == 6 || entry.function == 16) result.push_back(entry);
    return result;
}

// The first registers of the reads of holding registers (3) the meter saw, in order.
inline std::vector<int> logged_holding_reads(const SimDevice& sim) {
    std::vector<int> result;
    for (const auto& entry : sim.log())
        if (entry.function == 3) result.push_back(entry.reference);
    return result;
}

template <class Tab>
class TabTest : public SimTest {
protected:
    void TearDown() override {
        tab.reset();
        close_link();
        if (live_) config::tab_num = 0;
    }

    // A tab with a live reading, at its place in the window (the reading runs while config::tab_num names it), its
    // reading's start and stop flags down as the program starts.
    void makeLiveTab(int index, std::initializer_list<std::atomic<int>*> flags) {
        for (std::atomic<int>* flag : flags) *flag = 0;
        config::tab_num = index;
        tab = std::make_unique<Tab>(index);
        live_ = true;
    }
    // The link as open_tab_link opens it, and an empty error file.
    void openLink(std::uint32_t reply_usec) {
        ASSERT_NO_FATAL_FAILURE(open_tab_link(sim, reply_usec));
        truncate_error_file();
    }
    // The link opened again with another wait for a reply, the rest as it was.
    void connectLink(std::uint32_t reply_usec) { ASSERT_EQ(open_link(sim.path(), 1, 19200, reply_usec), 0); }
    // A worker held inside its cycle: the meter answers the next request of `function` at `reference` `delay_ms`
    // late, once, and the link, opened again, waits `reply_usec` for it.
    void delayOnce(std::uint32_t reply_usec, int function, int reference, int delay_ms) {
        ASSERT_NO_FATAL_FAILURE(connectLink(reply_usec));
        sim.addFault({.kind = sim::FaultKind::Delay,
                      .function = function,
                      .reference = reference,
                      .count = 1,
                      .delayMs = delay_ms});
    }
    // Every command variable's status reports go to `statuses`, in the order the commands report them.
    void recordStatuses(std::size_t commands) {
        const auto& variables = tab->commandVariables();
        ASSERT_EQ(variables.size(), commands);
        for (auto* variable : variables)
            variable->observe([this](const QString&, int status) { statuses.push_back(status); });
    }
    // A whole live cycle is the reading variable's status 1.
    void countCycles(ui::TextVariable* reading) {
        reading->observe([this](const QString&, int status) { cycle_reports += status == 1; });
    }

    template <class W>
    W* widget(const QString& name) {
        return find_widget<W>(tab.get(), name);
    }
    template <class W>
    W* widget(const char* name) {
        return widget<W>(QString::fromLatin1(name));
    }
    QString label(const QString& name) { return widget<QLabel>(name)->text(); }
    QString label(const char* name) { return widget<QLabel>(name)->text(); }
    QPushButton* button(const char* name) { return widget<QPushButton>(name); }

    bool waitCycles(int count) {
        const int target = cycle_reports + count;
        return wait_until([&] { return cycle_reports >= target; });
    }
    bool waitForRequest(int function, int reference) { return wait_for_request(sim, function, reference); }
    std::vector<sim::LogEntry> writes() const { return logged_writes(sim); }
    std::vector<int> reads() const { return logged_holding_reads(sim); }

    std::unique_ptr<Tab> tab;
    std::vector<int> statuses;
    int cycle_reports = 0;

private:
    bool live_ = false;
};

}  // namespace tamris::test
