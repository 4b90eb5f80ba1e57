// Text variables and the widgets bound to them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QThread>
#include <thread>

#include "link/config.h"
#include "tests/support/gui_support.h"
#include "ui/bind.h"
#include "ui/post.h"
#include "ui/text_variable.h"

namespace tamris::test {
namespace text_variable_test {

// One notification as the observer saw it. gui_thread records whether it ran on the application's
// thread.
struct Seen {
    QString text;
    int status;
    bool gui_thread;
};

class TextVariableTest : public ::testing::Test {
protected:
    // gui_app() provides the application object the queued notifications need, and the status
    // starts from a known 0.
    void SetUp() override {
        gui_app();
        config::status_command = 0;
        variable.observe([this](const QString& text, int status) {
            seen.push_back({text, status, QThread::currentThread() == qApp->thread()});
        });
    }
    // Starts with a non-empty text, so tests can see whether a bound widget takes the variable's
    // text.
    ui::TextVariable variable{QStringLiteral("Прочитать")};
    std::vector<Seen> seen;
};

TEST_F(TextVariableTest, GuiThreadWriteOfTheSameTextStillNotifiesOnce) {
    config::status_command = 1;
    variable.set(QStringLiteral("Прочитать"));
    // On the GUI thread the notification is delivered at once, even though the text did not
    // change.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, 1);
    settle();
    // settle() adds nothing, so no queued copy of the same write follows.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TextVariableTest, WorkerWritesArriveOnceInOrderWithTheStatusOfTheirMoment) {
    constexpr int writes = 200;
    std::thread worker([this] {
        for (int i = 0; i < writes; ++i) {
            config::status_command = i % 3;
            variable.set(QString::number(i));
        }
        // This runs after every set, so the statuses checked below prove each write captured the
        // status current when it was made.
        config::status_command = 0;  // later changes must not leak into the queued writes
    });
    worker.join();
    ASSERT_TRUE(wait_until([this] { return seen.size() >= writes; }));
    // settle() after the wait lets any duplicates arrive, so the exact count below catches them.
    settle();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(writes));
    for (int i = 0; i < writes; ++i) {
        EXPECT_EQ(seen[i].text, QString::number(i));
        EXPECT_EQ(seen[i].status, i % 3);
        EXPECT_TRUE(seen[i].gui_thread);
    }
    EXPECT_EQ(variable.get(), QString::number(writes - 1));
}

TEST_F(TextVariableTest, WritesFromTwoWorkersAndPostsKeepEachThreadsOrder) {
    std::vector<QString> posted;
    auto writer = [this, &posted](const QString& prefix) {
        for (int i = 0; i < 50; ++i) {
            variable.set(prefix + QString::number(i));
            ui::post(&variable, [&posted, prefix, i] { posted.push_back(prefix + QString::number(i)); });
        }
    };
    std::thread a(writer, QStringLiteral("a")), b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    // Each thread made 50 sets and 50 posts. Only each thread's own order is checked; how the two
    // threads interleave is not.
    ASSERT_TRUE(wait_until([&] { return seen.size() == 100 && posted.size() == 100; }));
    for (const char* prefix : {"a", "b"}) {
        int next = 0;
        for (const Seen& s : seen)
            if (s.text.startsWith(QLatin1String(prefix))) {
                EXPECT_EQ(s.text, prefix + QString::number(next++));
            }
        EXPECT_EQ(next, 50);
    }
}

TEST_F(TextVariableTest, QueuedWriteDiesWithItsVariable) {
    auto* doomed = new ui::TextVariable;
    int calls = 0;
    doomed->observe([&calls](const QString&, int) { ++calls; });
    std::thread([doomed] { doomed->set(QStringLiteral("late")); }).join();
    // The write was queued by the worker but not yet delivered; deleting the variable must drop
    // it.
    delete doomed;
    settle();
    EXPECT_EQ(calls, 0);
}

void type(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Key code 0 with text: the entry inserts the character as if typed. One event is sent per
        // character.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

TEST_F(TextVariableTest, EntryFollowsTheVariableAndTypingWritesItOncePerKey) {
    QLineEdit entry;
    ui::bind_entry(&entry, variable);
    EXPECT_EQ(entry.text(), QStringLiteral("Прочитать"));
    variable.set(QStringLiteral("12"));
    EXPECT_EQ(entry.text(), QStringLiteral("12"));
    seen.clear();
    // setText leaves the cursor at the end, so typing "34" after "12" gives "1234". Each key
    // produces one write.
    type(&entry, QStringLiteral("34"));
    EXPECT_EQ(variable.get(), QStringLiteral("1234"));
    ASSERT_EQ(seen.size(), 2u) << "one write per key, no echo of the program's update";
}

TEST_F(TextVariableTest, ComboShowsTheVariableAndAChoiceWritesIt) {
    QComboBox box;
    box.addItems({QStringLiteral("1200"), QStringLiteral("9600"), QStringLiteral("19200")});
    // The text is set before binding, so the box must take its first selection from the variable.
    variable.set(QStringLiteral("9600"));
    ui::bind_combo(&box, variable);
    EXPECT_EQ(box.currentText(), QStringLiteral("9600"));
    seen.clear();
    variable.set(QStringLiteral("нет такого"));
    // A text not in the list leaves the box with no selection (index -1).
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(seen.size(), 1u) << "the box showing the program's write does not write it back";
    // A choice, however made (the list, the keyboard, assistive technology), is what the variable holds.
    seen.clear();
    // A programmatic index change counts as a choice and writes the item text.
    box.setCurrentIndex(2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(variable.get(), QStringLiteral("19200"));
}

TEST_F(TextVariableTest, CheckAndRadiosFollowAnIntegerVariable) {
    QCheckBox check;
    ui::bind_check(&check, variable);
    EXPECT_FALSE(check.isChecked());
    // Checking writes "1"; the variable's "0" unchecks the box.
    check.click();
    EXPECT_EQ(variable.get(), QStringLiteral("1"));
    variable.set(QStringLiteral("0"));
    EXPECT_FALSE(check.isChecked());

    QWidget group;
    auto* first = new QRadioButton(&group);
    auto* second = new QRadioButton(&group);
    // Each radio is checked exactly when the variable equals its own value. "7" matches neither,
    // so both end up unchecked.
    ui::bind_radio(first, variable, QStringLiteral("1"));
    ui::bind_radio(second, variable, QStringLiteral("2"));
    second->click();
    EXPECT_EQ(variable.get(), QStringLiteral("2"));
    variable.set(QStringLiteral("1"));
    EXPECT_TRUE(first->isChecked());
    EXPECT_FALSE(second->isChecked());
    variable.set(QStringLiteral("7"));
    EXPECT_FALSE(first->isChecked());
    EXPECT_FALSE(second->isChecked());
}

}  // namespace text_variable_test
}  // namespace tamris::test
