// Widgets that show a TextVariable. Program writes of the variable update the widget; for editable widgets every
// change of the widget's value that the program did not make writes the variable, whatever made it (keyboard, mouse,
// paste, undo, assistive technology), so what the screen shows is what a command writes.
// A binding ends when its widget is destroyed; the variable may outlive it (sub-tab views come and go).
#pragma once
#include <QString>

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace tamris::ui {

class TextVariable;

void bind_caption(QAbstractButton* button, TextVariable& variable);  // button caption
void bind_entry(QLineEdit* entry, TextVariable& variable);           // two-way; an edit writes the variable
// Two-way. Read-only box: the text selects the matching item (none when absent); a choice writes the variable.
// Editable box: the text is shown as typed; any change of the current text writes the variable.
void bind_combo(QComboBox* box, TextVariable& variable);
// Check button over an integer variable: "1" checked, anything else unchecked; a toggle writes "1" or "0".
void bind_check(QAbstractButton* check, TextVariable& variable);
// Radio button of a group sharing one variable: checked while the variable holds `value`; becoming checked writes it.
void bind_radio(QAbstractButton* radio, TextVariable& variable, const QString& value);

}  // namespace tamris::ui
