#include "ui/entry_conventions.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <vector>

namespace tamris::ui {

namespace {

constexpr const char* dressed = "tamris_dressed";
constexpr const char* own_tooltip = "tamris_own_tooltip";
constexpr const char* typing = "tamris_typing";  // the change under way is the user's (textEdited came first)

bool is_input(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QComboBox*>(w) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(w) != nullptr;
}

// What an input is known by, and the label to make its buddy (only a label right before it).
struct Naming {
    QLabel* label = nullptr;
    QString text;
};

QString shown_text(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text().simplified();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text().simplified();
    return {};
}

// The text before the input in its row; past other inputs, the row's text with the input's place in it ("Режим 2
// (3)"), since a row of fields under one mode button has no label of its own.
Naming naming_before(const std::vector<QWidget*>& before) {
    int skipped = 0;
    for (auto it = before.rbegin(); it != before.rend(); ++it) {
        const QString text = shown_text(*it);
        if (!text.isEmpty()) {
            if (skipped == 0) return {qobject_cast<QLabel*>(*it), text};
            return {nullptr, QStringLiteral("%1 (%2)").arg(text).arg(skipped + 1)};
        }
        if (is_input(*it)) ++skipped;
    }
    return {};
}

Naming naming_in_grid(QGridLayout* grid, int index, QWidget* input) {
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    std::vector<QWidget*> before;
    for (int c = 0; c < column; ++c)
        if (QLayoutItem* item = grid->itemAtPosition(row, c))
            if (item->widget() != nullptr && item->widget() != input &&
                (before.empty() || before.back() != item->widget()))
                before.push_back(item->widget());
    Naming found = naming_before(before);
    if (!found.text.isEmpty()) return found;
    if (row > 0)
        if (QLayoutItem* above = grid->itemAtPosition(row - 1, column))
            if (auto* label = qobject_cast<QLabel*>(above->widget())) return {label, label->text().simplified()};
    // A label after the entry ("[ 0 ] Номер последней записи").
    if (QLayoutItem* after = grid->itemAtPosition(row, column + columns))
        if (auto* label = qobject_cast<QLabel*>(after->widget())) return {label, label->text().simplified()};
    return {};
}

bool holds(QLayout* layout, QWidget* input) {
    if (layout->indexOf(input) >= 0) return true;
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout* inner = layout->itemAt(i)->layout(); inner != nullptr && holds(inner, input)) return true;
    return false;
}

Naming naming_in_layout(QLayout* layout, QWidget* input) {
    const int index = layout->indexOf(input);
    if (index < 0) {
        for (int i = 0; i < layout->count(); ++i)
            if (QLayout* inner = layout->itemAt(i)->layout(); inner != nullptr && holds(inner, input)) {
                const Naming found = naming_in_layout(inner, input);
                if (!found.text.isEmpty() || qobject_cast<QBoxLayout*>(layout) == nullptr) return found;
                // A row of its own under a label: "Управление ТС" above "[ choice ] [Прочитать] [Записать]".
                std::vector<QWidget*> before;
                for (int j = 0; j < i; ++j)
                    if (QWidget* w = layout->itemAt(j)->widget()) before.push_back(w);
                return naming_before(before);
            }
        return {};
    }
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        auto* label = qobject_cast<QLabel*>(form->labelForField(input));
        return label != nullptr ? Naming{label, label->text().simplified()} : Naming{};
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) return naming_in_grid(grid, index, input);
    std::vector<QWidget*> before;
    for (int i = 0; i < index; ++i)
        if (QWidget* w = layout->itemAt(i)->widget()) before.push_back(w);
    return naming_before(before);
}

// Beginning shown and the whole text as a tooltip when it does not fit; the user's own typing is left alone. An
// editable combo box's line edit (a port path) puts its tooltip on the box, which is what the pointer is over.
void show_tooltip(QLineEdit* entry) {
    auto* combo = qobject_cast<QComboBox*>(entry->parentWidget());
    QWidget* tip = combo != nullptr ? static_cast<QWidget*>(combo) : entry;
    const QString text = entry->text();
    const int room = entry->contentsRect().width() - 8;  // the line edit's inner text margins
    const bool fits = entry->fontMetrics().horizontalAdvance(text) <= room;
    if (!fits) {
        tip->setToolTip(text);
        tip->setProperty(own_tooltip, true);
    } else if (tip->property(own_tooltip).toBool()) {
        tip->setToolTip(QString());
        tip->setProperty(own_tooltip, false);
    }
}

void show_start(QLineEdit* entry) {
    if (!entry->property(typing).toBool()) entry->setCursorPosition(0);
    entry->setProperty(typing, false);
    show_tooltip(entry);
}

// Polished before it is laid out, an entry learns its width when shown: the tooltip is decided again then.
void follow_text(QLineEdit* entry) {
    if (entry->property(dressed).toBool()) return show_tooltip(entry);
    entry->setProperty(dressed, true);
    show_start(entry);
    QObject::connect(entry, &QLineEdit::textEdited, entry, [entry] { entry->setProperty(typing, true); });
    QObject::connect(entry, &QLineEdit::textChanged, entry, [entry] { show_start(entry); });
}

// An editable combo box's entry is a control of its own to a screen reader, which finds it nameless: it takes the
// box's name, whichever of the two is dressed first.
void name_entry_of(QComboBox* box) {
    QLineEdit* entry = box->lineEdit();
    if (entry != nullptr && entry->accessibleName().isEmpty() && !box->accessibleName().isEmpty())
        entry->setAccessibleName(box->accessibleName());
}

// On every show, since a widget may be polished before it is put in its layout (a size hint asks for that).
void dress(QWidget* widget) {
    auto* entry = qobject_cast<QLineEdit*>(widget);
    if (!is_input(widget)) return;
    // A combo box's or spin box's own line edit is named through its owner; an editable combo box's text is shown
    // as an entry's.
    if (auto* box = entry != nullptr ? qobject_cast<QComboBox*>(entry->parentWidget()) : nullptr) {
        name_entry_of(box);
        return follow_text(entry);
    }
    if (entry != nullptr && qobject_cast<QAbstractSpinBox*>(entry->parentWidget()) != nullptr) return;
    if (widget->accessibleName().isEmpty() && widget->parentWidget() != nullptr &&
        widget->parentWidget()->layout() != nullptr) {
        const Naming found = naming_in_layout(widget->parentWidget()->layout(), widget);
        if (found.label != nullptr) found.label->setBuddy(widget);
        if (!found.text.isEmpty()) widget->setAccessibleName(found.text);
    }
    if (auto* box = qobject_cast<QComboBox*>(widget)) name_entry_of(box);
    if (entry != nullptr) follow_text(entry);
}

class Dresser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Polish || event->type() == QEvent::Show) && watched->isWidgetType())
            dress(static_cast<QWidget*>(watched));
        if (event->type() == QEvent::KeyPress) return press_by_enter(watched, static_cast<QKeyEvent*>(event));
        return false;
    }

private:
    // Outside a dialog Qt presses a button by Space only; Enter is the other key a keyboard user tries. A dialog's
    // buttons (auto-default) keep Qt's own meaning of Enter.
    static bool press_by_enter(QObject* watched, const QKeyEvent* key) {
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || button->autoDefault() || button->isDefault() || !button->isEnabled()) return false;
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        button->click();
        return true;
    }
};

}  // namespace

void install_entry_conventions() {
    static QPointer<Dresser> installed;
    if (installed) return;
    installed = new Dresser(qApp);
    qApp->installEventFilter(installed);
}

BusyCursor::BusyCursor(int delay_ms) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        shown_ = true;
    });
    timer_.start(delay_ms);
}

BusyCursor::~BusyCursor() {
    timer_.stop();
    if (shown_) QApplication::restoreOverrideCursor();
}

}  // namespace tamris::ui
