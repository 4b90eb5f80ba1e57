#include "ui/tab_frame.h"

namespace tamris::ui {

TabFrame::TabFrame(int index, QWidget* parent) : QFrame(parent), index_(index) {}

TextVariable* TabFrame::commandVariable(const QString& caption) {
    auto* variable = new TextVariable(caption, this);
    command_variables_.push_back(variable);
    return variable;
}

}  // namespace tamris::ui
