// Every control of the main window as a screen reader names it: the real window offscreen, every tab and every page
// of its sub-tab notebooks (sub-tab views are built when chosen), its accessible tree walked as assistive technology
// walks it. An entry, drop-down list, check box, radio button or push button has a name; the name is not the
// control's own value (Qt names a drop-down list by its current text unless told otherwise), not a symbol fragment
// ("*h", ">", "1"), not merely the title of the frame around it; and no two controls of a page share a name unless
// the frames around them (which a screen reader announces on the way in) tell them apart. Before that, the kit's
// naming on its own: a drop-down list's name and value, a grid named by its headings, a caption after its context.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/observers.h"
#include "tests/gui/shell_fixture.h"
#include "tests/support/gui_support.h"
#include "ui/accessible_names.h"
#include "ui/bind.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

namespace tamris::test {
namespace accessible_names_test {

// --- the kit -------------------------------------------------------------------------------------------------------

struct ListRow {
    const char* name;
    bool editable;
    std::function<void(QComboBox&, QWidget&)> dress;  // how the list is named, if at all
    QString spoken;                                   // its name then; its value is always its current text
    bool by_value = false;                            // nothing names it: its name is its value
};
void PrintTo(const ListRow& row, std::ostream* out) { *out << row.name; }

class DropDownList : public ::testing::TestWithParam<ListRow> {};

// Named by its accessible name or a label pointing at it, whatever it shows; by its value only when nothing names it.
TEST_P(DropDownList, IsNamedLikeAnyControlAndKeepsItsValue) {
    const ListRow& row = GetParam();
    gui_app();
    QWidget frame;
    auto* layout = new QGridLayout(&frame);
    auto* box = new QComboBox(&frame);
    box->setEditable(row.editable);
    box->addItems({QStringLiteral("9600"), QStringLiteral("19200")});
    box->setCurrentIndex(1);
    layout->addWidget(box, 0, 1);
    row.dress(*box, frame);
    frame.show();
    settle();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
    EXPECT_EQ(accessible->text(QAccessible::Name), row.spoken);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("19200"));
    EXPECT_EQ(accessible->state().editable, row.editable);
    if (row.editable) box->setEditText(QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(accessible->text(QAccessible::Value),
              row.editable ? QStringLiteral("/dev/ttyUSB0") : QStringLiteral("19200"));
    // What a read-only list displays is also its text; an editable list's text is its entry's.
    QAccessibleTextInterface* text = accessible->textInterface();
    EXPECT_EQ(text == nullptr, row.editable);
    if (text != nullptr) {
        box->setCurrentIndex(0);
        EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("9600"));
        EXPECT_EQ(accessible->text(QAccessible::Name), row.by_value ? QStringLiteral("9600") : row.spoken)
            << "a name stays when the value changes";
    }

    // Its list, and an editable list's entry, are its children; the entry is called as the list is.
    ASSERT_EQ(accessible->childCount(), row.editable ? 2 : 1);
    EXPECT_EQ(accessible->child(0)->object(), box->view());
    EXPECT_EQ(accessible->indexOfChild(accessible->child(0)), 0);
    if (row.editable) {
        EXPECT_EQ(accessible->child(1)->object(), box->lineEdit());
        EXPECT_EQ(accessible->indexOfChild(accessible->child(1)), 1);
        EXPECT_EQ(accessible->child(1)->text(QAccessible::Name), row.spoken);
    }

    // "Show menu" opens the list and closes it again.
    QAccessibleActionInterface* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(box->view()->isVisible());
    EXPECT_TRUE(accessible->state().expanded);
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(box->view()->isVisible());
    EXPECT_FALSE(accessible->state().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, DropDownList,
    ::testing::Values(ListRow{"accessible_name", false,
                              [](QComboBox& box, QWidget&) { box.setAccessibleName(QStringLiteral("Скорость, бод")); },
                              QStringLiteral("Скорость, бод")},
                      ListRow{"label_pointing_at_it", false,
                              [](QComboBox& box, QWidget& frame) {
                                  auto* label = new QLabel(QStringLiteral("Скорость обмена, бит/с"), &frame);
                                  static_cast<QGridLayout*>(frame.layout())->addWidget(label, 0, 0);
                                  label->setBuddy(&box);
                              },
                              QStringLiteral("Скорость обмена, бит/с")},
                      ListRow{"label_shown_before_it", false,
                              [](QComboBox&, QWidget& frame) {
                                  static_cast<QGridLayout*>(frame.layout())
                                      ->addWidget(new QLabel(QStringLiteral("Скорость, бод"), &frame), 0, 0);
                              },
                              QStringLiteral("Скорость, бод")},
                      ListRow{"editable_with_label", true,
                              [](QComboBox&, QWidget& frame) {
                                  static_cast<QGridLayout*>(frame.layout())
                                      ->addWidget(new QLabel(QStringLiteral("COM-порт"), &frame), 0, 0);
                              },
                              QStringLiteral("COM-порт")},
                      ListRow{"nothing_names_it", false, [](QComboBox&, QWidget&) {}, QStringLiteral("19200"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A table of inputs under row and column headings: each named "row: column", past the cells between it and its
// column's heading; a heading over one control points at it; buttons and cells already named are left alone.
TEST(NameCells, EachInputIsCalledByItsRowAndColumnHeadings) {
    gui_app();
    QWidget frame;
    auto* grid = new QGridLayout(&frame);
    const auto label = [&](const char* text, int row, int column) {
        auto* created = new QLabel(QString::fromUtf8(text), &frame);
        grid->addWidget(created, row, column);
        return created;
    };
    const auto put = [&](QWidget* w, int row, int column) {
        grid->addWidget(w, row, column);
        return w;
    };
    QLabel* kind = label("Тип датчика", 0, 1);
    QLabel* connected = label("Подключение", 0, 2);
    label("Температуры", 1, 0);
    QWidget* type = put(new QComboBox(&frame), 1, 1);
    QWidget* temp_on = put(new QCheckBox(&frame), 1, 2);
    label("Давления", 2, 0);
    QWidget* pressure_on = put(new QCheckBox(&frame), 3, 2);
    label("Давления", 3, 0);
    QWidget* minimum = put(new QLineEdit(&frame), 3, 1);
    QWidget* unlabelled_row = put(new QLineEdit(&frame), 4, 3);
    QWidget* named_before = put(new QLineEdit(&frame), 4, 1);
    named_before->setAccessibleName(QStringLiteral("Вес импульса"));
    auto* button = static_cast<QPushButton*>(put(new QPushButton(QStringLiteral("Записать"), &frame), 4, 2));
    QLabel* weight_heading = label("Вес импульса, имп/л", 5, 1);
    QLabel* flow = label("Расхода", 6, 0);
    QWidget* weight = put(new QLineEdit(&frame), 6, 1);
    ui::name_cells(grid);

    struct Expect {
        const char* what;
        QWidget* control;
        QString name;
    };
    for (const Expect& expect :
         {Expect{"combo under its heading", type, QStringLiteral("Температуры: Тип датчика")},
          Expect{"check under its heading", temp_on, QStringLiteral("Температуры: Подключение")},
          Expect{"check past the check above it", pressure_on, QStringLiteral("Давления: Подключение")},
          Expect{"entry past the combo above it", minimum, QStringLiteral("Давления: Тип датчика")},
          Expect{"a cell with no heading", unlabelled_row, QString()},
          Expect{"a cell named before", named_before, QStringLiteral("Вес импульса")},
          Expect{"a push button", button, QString()},
          Expect{"entry under a heading of its own", weight, QStringLiteral("Расхода: Вес импульса, имп/л")}}) {
        SCOPED_TRACE(expect.what);
        EXPECT_EQ(expect.control->accessibleName(), expect.name);
    }
    EXPECT_EQ(kind->buddy(), nullptr) << "two controls under it";
    EXPECT_EQ(connected->buddy(), nullptr) << "two controls under it";
    EXPECT_EQ(weight_heading->buddy(), weight) << "one control under it";
    EXPECT_EQ(flow->buddy(), weight) << "one control in its row";
}

// A caption that repeats in one view is called after its row; the name follows the caption bound to a variable.
TEST(NameByCaption, FollowsTheCaptionAfterItsContext) {
    gui_app();
    QWidget frame;
    ui::TextVariable caption(QStringLiteral("Записать"));
    auto* button = new QPushButton(&frame);
    ui::bind_caption(button, caption);
    ui::name_by_caption(button, QStringLiteral("Журнал действий пользователя"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
              QStringLiteral("Журнал действий пользователя: Записать"));
    caption.set(QStringLiteral("Запись"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
              QStringLiteral("Журнал действий пользователя: Запись"));

    auto* label = new QLabel(QStringLiteral("ПД"), &frame);
    auto* check = new QCheckBox(&frame);
    ui::label_for(label, check, QStringLiteral("Точка 5, Отказы"));
    EXPECT_EQ(label->buddy(), check);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(check)->text(QAccessible::Name),
              QStringLiteral("Точка 5, Отказы: ПД"));
}

// --- the window ----------------------------------------------------------------------------------------------------

// The roles a user works; labels, lamps, tables and tab bars are read or turned, not named here.
bool worked(QAccessible::Role role) {
    return role == QAccessible::EditableText || role == QAccessible::ComboBox || role == QAccessible::CheckBox ||
           role == QAccessible::RadioButton || role == QAccessible::PushButton;
}

// The titles of the frames around `w` inside `tab`, outermost first: what a screen reader says on the way in.
QStringList frames_of(const QWidget* w, const QWidget* tab) {
    QStringList titles;
    for (const QWidget* p = w->parentWidget(); p != nullptr && p != tab; p = p->parentWidget())
        if (const auto* box = qobject_cast<const QGroupBox*>(p)) titles.prepend(box->title());
    return titles;
}

// Where a control lives in its tab, stable across rebuilt views: object names (or class and place) up to the tab.
QString path_of(const QWidget* w, const QWidget* tab) {
    QStringList steps;
    for (const QWidget* p = w; p != nullptr && p != tab; p = p->parentWidget()) {
        QString step = p->objectName();
        if (step.isEmpty()) {
            int place = 0;
            if (p->parentWidget() != nullptr)
                for (const QObject* sibling : p->parentWidget()->children()) {
                    if (sibling == p) break;
                    if (sibling->metaObject() == p->metaObject()) ++place;
                }
            step = QStringLiteral("%1#%2").arg(QLatin1String(p->metaObject()->className())).arg(place);
        }
        steps.prepend(step);
    }
    return steps.join(QLatin1Char('/'));
}

struct Control {
    QString path;
    QString object;
    QString role;
    QString name;
    QStringList frames;
};

QString role_text(QAccessible::Role role) {
    switch (role) {
    case QAccessible::EditableText: return QStringLiteral("entry");
    case QAccessible::ComboBox: return QStringLiteral("drop-down list");
    case QAccessible::CheckBox: return QStringLiteral("check box");
    case QAccessible::RadioButton: return QStringLiteral("radio button");
    case QAccessible::PushButton: return QStringLiteral("push button");
    default: return QStringLiteral("role %1").arg(static_cast<int>(role));
    }
}

// What is wrong with a control's name on its own, or nothing.
QString fault_of(QAccessibleInterface* accessible, const Control& control) {
    static const QRegularExpression word(QStringLiteral("\\p{L}{2,}"));
    const QString& name = control.name;
    if (name.trimmed().isEmpty()) return QStringLiteral("has no name");
    QObject* object = accessible->object();
    if (const auto* box = qobject_cast<const QComboBox*>(object)) {
        if (!box->currentText().isEmpty() && name == box->currentText())
            return QStringLiteral("is named by its current value");
        for (int i = 0; i < box->count(); ++i)
            if (name == box->itemText(i)) return QStringLiteral("is named by one of its items");
    }
    if (const auto* entry = qobject_cast<const QLineEdit*>(object); entry != nullptr && !entry->text().isEmpty())
        if (name == entry->text()) return QStringLiteral("is named by its value");
    if (!word.match(name).hasMatch()) return QStringLiteral("is named by a symbol fragment");
    if (!control.frames.isEmpty() && name == control.frames.back())
        return QStringLiteral("is named only by the frame around it");
    return {};
}

// The shown controls a screen reader reaches from `accessible`.
void walk(QAccessibleInterface* accessible, const QWidget* tab,
          std::vector<std::pair<QAccessibleInterface*, Control>>& found) {
    if (accessible == nullptr || accessible->state().invisible) return;
    if (worked(accessible->role()))
        if (auto* w = qobject_cast<QWidget*>(accessible->object())) {
            found.push_back({accessible, Control{path_of(w, tab), w->objectName(), role_text(accessible->role()),
                                                 accessible->text(QAccessible::Name), frames_of(w, tab)}});
        }
    for (int i = 0; i < accessible->childCount(); ++i) walk(accessible->child(i), tab, found);
}

class AccessibleNames : public ShownWindowTest {
protected:
    struct Tally {
        std::set<QString> controls;
        std::set<QString> faulty;
    };

    // The tab as it stands, one page: each fault once per control and tab (a control outside the sub-tabs is met
    // on every page).
    void look(int index, const QString& page) {
        ui::TabFrame* tab = window->tabs[static_cast<std::size_t>(index)];
        const QString title = window->notebook->tabText(index);
        // A drop-down list showing nothing is named by its accessible name even where Qt names a list by its value:
        // each is shown with a choice, as a read leaves it.
        for (QComboBox* box : tab->findChildren<QComboBox*>())
            if (box->isVisible() && !box->isEditable() && box->currentIndex() < 0 && box->count() > 0)
                box->setCurrentIndex(0);
        settle();
        std::vector<std::pair<QAccessibleInterface*, Control>> found;
        walk(QAccessible::queryAccessibleInterface(tab), tab, found);
        Tally& tally = tallies[title];
        std::map<QString, std::vector<const Control*>> by_name;
        for (const auto& [accessible, control] : found) {
            tally.controls.insert(control.path);
            const QString fault = fault_of(accessible, control);
            if (!fault.isEmpty()) report(tally, page, control, fault);
            // An editable list's entry is part of the list, and called as it is.
            const bool part = qobject_cast<QComboBox*>(accessible->object()->parent()) != nullptr;
            if (!control.name.trimmed().isEmpty() && !part)
                by_name[control.name + QLatin1Char('\n') + control.frames.join(QLatin1Char('\n'))].push_back(&control);
        }
        // The walk itself misses nothing shown that a user works (a tab bar's own scroll arrows aside).
        std::set<const QObject*> reached;
        for (const auto& [accessible, control] : found) reached.insert(accessible->object());
        for (QWidget* w : tab->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr ||
                                 qobject_cast<QAbstractButton*>(w) != nullptr;
            if (control && w->isVisible() && qobject_cast<QTabBar*>(w->parentWidget()) == nullptr &&
                reached.count(w) == 0)
                report(tally, page,
                       Control{path_of(w, tab), w->objectName(), QLatin1String(w->metaObject()->className()),
                               w->accessibleName(), frames_of(w, tab)},
                       QStringLiteral("is never reached by the walk"));
        }
        for (const auto& [key, same] : by_name) {
            if (same.size() < 2) continue;
            for (const Control* control : same)
                report(
                    tally, page, *control,
                    QStringLiteral("shares its name with %1 other control(s) in the same frames").arg(same.size() - 1));
        }
    }

    void report(Tally& tally, const QString& page, const Control& control, const QString& fault) {
        tally.faulty.insert(control.path);
        const QString line = QStringLiteral("%1: %2 '%3' (%4) named \"%5\"%6 %7")
                                 .arg(page, control.role, control.object, control.path, control.name,
                                      control.frames.isEmpty()
                                          ? QString()
                                          : QStringLiteral(" in [%1]").arg(control.frames.join(QStringLiteral(" / "))),
                                      fault);
        if (seen.insert(control.path + fault + window->notebook->tabText(window->notebook->currentIndex())).second)
            offenders << line;
    }

    std::map<QString, Tally> tallies;
    std::set<QString> seen;
    QStringList offenders;
};

TEST_F(AccessibleNames, EveryControlOfEveryTabAndSubTabHasAUsefulName) {
    for (int index = 0; index < window->notebook->count(); ++index) {
        window->notebook->setCurrentIndex(index);
        settle();
        const QString title = window->notebook->tabText(index);
        ui::TabFrame* tab = window->tabs[static_cast<std::size_t>(index)];
        const auto notebooks = tab->findChildren<QTabWidget*>();
        if (notebooks.isEmpty()) look(index, title);
        for (QTabWidget* sub : notebooks) {
            for (int page = 0; page < sub->count(); ++page) {
                sub->setCurrentIndex(page);
                settle();
                look(index, title + QStringLiteral(" / ") + sub->tabText(page));
            }
            sub->setCurrentIndex(0);
            settle();
        }
    }
    for (int index = 0; index < window->notebook->count(); ++index) {
        const Tally& tally = tallies[window->notebook->tabText(index)];
        std::cout << window->notebook->tabText(index).toStdString() << ": " << tally.faulty.size() << " of "
                  << tally.controls.size() << " controls badly named\n";
        EXPECT_FALSE(tally.controls.empty()) << "the walk reached no control of " << index;
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.size() << " faults:\n"
                                     << offenders.join(QLatin1Char('\n')).toStdString();
}

}  // namespace accessible_names_test
}  // namespace tamris::test
