#include "tabs/channels.h"

Tab10::Tab10(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab10::commandVariables() { return {}; }
