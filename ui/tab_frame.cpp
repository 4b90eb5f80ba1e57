#include "ui/tab_frame.h"

#include "ui/live_reader.h"

namespace tamris::ui {

TabFrame::TabFrame(int index, QWidget* parent) : QFrame(parent), index_(index) {}

TextVariable* TabFrame::commandVariable(const QString& caption) {
    auto* variable = new TextVariable(caption, this);
    command_variables_.push_back(variable);
    return variable;
}

void TabFrame::stopBeforeClose() {
    if (live_reader_ != nullptr) live_reader_->stopAndWait();
}

}  // namespace tamris::ui
