// Widgets that show a TextVariable. Program writes of the variable update the widget; for editable widgets the
// user's own edits write the variable (user-only signals, so a program write never echoes back as a second write).
// A binding ends when its widget is destroyed; the variable may outlive it (sub-tab views come and go).
#pragma once
#include <QString>

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace tamris::ui {

class TextVariable;

void bind_caption(QAbstractButton* button, TextVariable& variable);  // button caption
void bind_entry(QLineEdit* entry, TextVariable& variable);           // two-way; typing writes the variable
// Two-way. Read-only box: the text selects the matching item (none when absent); a choice writes the variable.
// Editable box: the text is shown as typed; typing and choosing write the variable.
void bind_combo(QComboBox* box, TextVariable& variable);
// Check button over an integer variable: "1" checked, anything else unchecked; a click writes "1" or "0".
void bind_check(QAbstractButton* check, TextVariable& variable);
// Radio button of a group sharing one variable: checked while the variable holds `value`; a click writes it.
void bind_radio(QAbstractButton* radio, TextVariable& variable, const QString& value);

}  // namespace tamris::ui
