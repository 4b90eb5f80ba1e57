#include "ui/tab_frame.h"

#include "ui/live_reader.h"
#include "ui/reading_order.h"

namespace tamris::ui {

// Every tab's controls are reached by Tab in reading order, its sub-tabs' views too (see reading_order.h).
TabFrame::TabFrame(int index, QWidget* parent) : QFrame(parent), index_(index) { keep_reading_order(this); }

TextVariable* TabFrame::commandVariable(const QString& caption) {
    auto* variable = new TextVariable(caption, this);
    command_variables_.push_back(variable);
    return variable;
}

void TabFrame::stopBeforeClose() {
    if (live_reader_ != nullptr) live_reader_->stopAndWait();
}

}  // namespace tamris::ui
