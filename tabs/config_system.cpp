#include "tabs/config_system.h"

Tab9::Tab9(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab9::commandVariables() { return {}; }

void Tab9::observeFields() {}
