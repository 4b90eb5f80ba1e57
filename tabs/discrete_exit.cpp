#include "tabs/discrete_exit.h"

Tab4::Tab4(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab4::commandVariables() { return {}; }
