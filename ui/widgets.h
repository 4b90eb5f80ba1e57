// The widgets every tab is built of. Sizes are asked in characters, as the device's documents give them, and the
// style adds its own frame, margins and arrow around them: no tab adds pixels of its own, so nothing is cut off in
// another style or at a larger font. Make each widget with its parent, so that it measures in the tab's font.
#pragma once
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tamris::ui {

class TextVariable;

// The width of `chars` digits in `widget`'s font.
int char_width(const QWidget* widget, int chars);

// What the style makes of `chars` digits of text in each kind of control.
int entry_width(const QLineEdit* entry, int chars);
int button_width(const QPushButton* button, int chars);  // or its caption, whichever is wider
int choice_width(const QComboBox* box, int chars);       // `chars` or its longest item, whichever is wider

// An entry `chars` characters wide, showing `text` or bound to `variable`.
QLineEdit* entry(QWidget* parent, int chars, const QString& text = {});
QLineEdit* entry(QWidget* parent, int chars, TextVariable& variable);

// A read-only value: a sunken label at least `chars` characters wide. A longer value widens it rather than being
// cut; the layout never stretches it.
QLabel* value_label(QWidget* parent, int chars, const QString& text);
QLabel* value_label(QWidget* parent, int chars, TextVariable& variable);  // follows the variable

// A drop-down list as wide as its longest item or `chars` characters, whichever is wider; bound to `variable`
// when one is given.
QComboBox* choice_box(QWidget* parent, const QStringList& items, int chars = 0);
QComboBox* choice_box(QWidget* parent, const QStringList& items, int chars, TextVariable& variable);

// A button named `name` whose press runs `handler` as a command, one after another with the others (see
// on_press); its caption is the command's status variable, or a fixed text.
QPushButton* command_button(QWidget* parent, const QString& name, TextVariable& caption, std::function<void()> handler);
QPushButton* command_button(QWidget* parent, const QString& name, const QString& caption,
                            std::function<void()> handler);
// A button that opens a window of the program's own: it does not wait for a command under way.
QPushButton* window_button(QWidget* parent, const QString& name, const QString& caption, std::function<void()> handler);

// A label in a colour ("#0000ff"), or in the palette's when none is given.
QLabel* label(const QString& text, const QString& colour = {});
// A label in bold of `font`; by default the font it would have had.
QLabel* bold_label(const QString& text, QFont font = {});

// `layout` with `widgets` at its start at their own sizes, the spare room after them (a row or column of buttons).
QBoxLayout* packed(QBoxLayout* layout, std::initializer_list<QWidget*> widgets);

// A window of the program's own (a chart, a trend) that Escape closes, as it closes a dialog.
void close_on_escape(QWidget* window);

// `widget`, given the name by which tests and accessibility tools find it.
template <class Widget>
Widget* named(Widget* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace tamris::ui
