// What every entry does, wherever a tab builds it: a long value shows its beginning and the whole as a tooltip,
// inputs are named by their labels, and the cursor is busy while a command holds input.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <string>

#include "tabs/points.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "tests/support/sim_fixture.h"
#include "ui/field.h"

namespace tamris::test {
namespace entry_conventions_test {

TEST(EntryConventions, ALongValueShowsItsBeginningAndTheWholeAsATooltip) {
    gui_app();
    QWidget frame;
    auto* grid = new QGridLayout(&frame);
    auto* entry = new QLineEdit;
    entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    grid->addWidget(new QLabel(QStringLiteral("Мульт. поправка R")), 0, 0);
    grid->addWidget(entry, 0, 1);
    frame.show();
    settle();
    const ui::Field field(entry);
    field.fill(QStringLiteral("1234.500000"), RegisterCells{});
    EXPECT_EQ(entry->cursorPosition(), 0) << "the beginning is shown, not \"234.500000\"";
    EXPECT_EQ(entry->toolTip(), QStringLiteral("1234.500000"));
    field.fill(QStringLiteral("1"), RegisterCells{});
    EXPECT_TRUE(entry->toolTip().isEmpty()) << "a value that fits needs no tooltip";
    // The user's own typing (here at the start, where the fill left the cursor) moves on with the typing.
    entry->setFocus();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, QStringLiteral("2"));
    QApplication::sendEvent(entry, &key);
    EXPECT_EQ(entry->text(), QStringLiteral("21"));
    EXPECT_EQ(entry->cursorPosition(), 1);
    EXPECT_EQ(entry->accessibleName(), QStringLiteral("Мульт. поправка R"));
}

// Every entry, combo box and spin box of every tab (and sub-tab shown) is named by a label, not left nameless so that
// a screen reader falls back to the frame around it.
TEST_F(WindowTest, EveryInputIsNamedByItsLabel) {
    window->show();
    QStringList nameless;
    const auto look = [&](const QString& where) {
        settle();
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            const bool entry = qobject_cast<QLineEdit*>(w) != nullptr &&
                               qobject_cast<QComboBox*>(w->parentWidget()) == nullptr &&
                               qobject_cast<QAbstractSpinBox*>(w->parentWidget()) == nullptr;
            if ((entry || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)) &&
                w->accessibleName().isEmpty())
                nameless << where + QStringLiteral(": ") + w->metaObject()->className() + QLatin1Char(' ') +
                                w->objectName();
        }
    };
    for (int t = 0; t < window->notebook->count(); ++t) {
        window->notebook->setCurrentIndex(t);
        look(window->notebook->tabText(t));
        // Sub-tabs build their views when chosen: visit each.
        for (QTabWidget* inner : window->notebook->widget(t)->findChildren<QTabWidget*>()) {
            for (int s = 0; s < inner->count(); ++s) {
                inner->setCurrentIndex(s);
                look(window->notebook->tabText(t) + QLatin1Char('/') + inner->tabText(s));
            }
        }
    }
    window->notebook->setCurrentIndex(0);
    settle();
    EXPECT_TRUE(nameless.isEmpty()) << nameless.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(window->findChild<QLineEdit*>(QStringLiteral("adress_device"))->accessibleName(),
              QStringLiteral("Адрес прибора"));
    window->notebook->setCurrentIndex(1);
    settle();
    EXPECT_EQ(window->points_tab->findChild<QLineEdit*>(QStringLiteral("mult_r1"))->accessibleName(),
              QStringLiteral("Мульт. поправка R"));
}

// A connect to a silent device with repeats holds input for seconds: the cursor says so, and is back afterwards.
TEST_F(WindowTest, BusyCursorWhileACommandHoldsInput) {
    SimDevice sim;
    sim.addFault({.kind = sim::FaultKind::NoReply, .function = 3});
    setPort(QString::fromStdString(sim.path()));
    setEntry("wait_response", QStringLiteral("0.3"));
    setEntry("count_request", QStringLiteral("3"));
    bool busy_seen = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (const QCursor* cursor = QApplication::overrideCursor())
            busy_seen = busy_seen || cursor->shape() == Qt::WaitCursor;
    });
    probe.start(50);
    pressMain();
    probe.stop();
    EXPECT_EQ(tab().answerText(), QStringLiteral("Соединение\nне установлено"));
    EXPECT_TRUE(busy_seen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace entry_conventions_test
}  // namespace tamris::test
