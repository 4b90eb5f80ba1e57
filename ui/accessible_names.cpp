#include "ui/accessible_names.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <vector>

namespace tamris::ui {

namespace {

constexpr const char* spoken_context = "tamris_spoken_context";

// A drop-down list as Qt's own interface presents it (its list and, when editable, its entry as children; "show
// menu" and "press" open and close the list), but named as any other control: by its accessible name, else the
// label pointing at it. Only a list nothing names is called by its value, as Qt calls every list on Linux. The value
// is no longer in the name that Qt's bridge announces when it changes: a read-only list also offers it as its text,
// where a reader looks for what a list displays (an editable list has its entry for that).
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    int childCount() const override { return box()->lineEdit() != nullptr ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->lineEdit() != nullptr) return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        if (child->object() == box()->view()) return 0;
        if (box()->lineEdit() != nullptr && child->object() == box()->lineEdit()) return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QLineEdit* edit = box()->lineEdit();
        if (edit != nullptr && edit->rect().contains(edit->mapFromGlobal(QPoint(x, y)))) return child(1);
        return nullptr;
    }
    // An editable list's entry has the keyboard (the list is only its focus proxy).
    QAccessibleInterface* focusChild() const override {
        if (box()->lineEdit() != nullptr) return child(1);
        return QAccessibleWidget::focusChild();
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view()->isVisible();
        state.editable = box()->isEditable();
        return state;
    }

    QString text(QAccessible::Text t) const override {
        const QString value = box()->lineEdit() != nullptr ? box()->lineEdit()->text() : box()->currentText();
        if (t == QAccessible::Value) return value;
        const QString text = QAccessibleWidget::text(t);
        return t == QAccessible::Name && text.isEmpty() ? value : text;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface && box()->lineEdit() == nullptr)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The displayed text, read-only: no selection, no cursor to move.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return box()->currentText().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(box()->currentText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(object()); }
};

QAccessibleInterface* combo_box_factory(const QString&, QObject* object) {
    if (auto* box = qobject_cast<QComboBox*>(object)) return new ComboBoxAccessible(box);
    return nullptr;
}

bool is_cell_control(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(w) != nullptr || qobject_cast<const QCheckBox*>(w) != nullptr;
}

QLabel* label_at(QGridLayout* grid, int row, int column) {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item != nullptr ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

}  // namespace

void install_accessible_names() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // Factories installed later are asked first: this one before Qt's own.
    QAccessible::installFactory(combo_box_factory);
}

QString spoken(const QString& context, const QString& what) {
    return context.isEmpty() ? what : QStringLiteral("%1: %2").arg(context, what);
}

void name(QWidget* control, const QString& context, const QString& what) {
    control->setAccessibleName(spoken(context, what));
}

void label_for(QLabel* label, QWidget* control, const QString& context) {
    label->setBuddy(control);
    name(control, context, label->text().simplified());
}

void name_by_caption(QAbstractButton* button, const QString& context) {
    button->setProperty(spoken_context, context);
    caption_changed(button);
}

void caption_changed(QAbstractButton* button) {
    const QVariant context = button->property(spoken_context);
    if (context.isValid()) name(button, context.toString(), button->text().simplified());
}

void name_cells(QGridLayout* grid, int heading_column) {
    struct Cell {
        QWidget* control;
        QLabel* row;
        QLabel* column;
    };
    std::vector<Cell> cells;
    std::map<QLabel*, int> heads;  // how many cells each heading names
    for (int index = 0; index < grid->count(); ++index) {
        QWidget* control = grid->itemAt(index)->widget();
        if (control == nullptr || !is_cell_control(control) || !control->accessibleName().isEmpty()) continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        Cell cell{control, column != heading_column ? label_at(grid, row, heading_column) : nullptr, nullptr};
        // Up the column past the cells of the rows between (a column of check boxes under one heading).
        for (int above = row - 1; above >= 0 && column != heading_column && cell.column == nullptr; --above)
            cell.column = label_at(grid, above, column);
        if (cell.row == nullptr && cell.column == nullptr) continue;
        for (QLabel* heading : {cell.row, cell.column})
            if (heading != nullptr) ++heads[heading];
        cells.push_back(cell);
    }
    for (const Cell& cell : cells) {
        const QString row = cell.row != nullptr ? cell.row->text().simplified() : QString();
        const QString column = cell.column != nullptr ? cell.column->text().simplified() : QString();
        cell.control->setAccessibleName(row.isEmpty() || column.isEmpty() ? row + column : spoken(row, column));
        for (QLabel* heading : {cell.row, cell.column})
            if (heading != nullptr && heads[heading] == 1) heading->setBuddy(cell.control);
    }
}

}  // namespace tamris::ui
