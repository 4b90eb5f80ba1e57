#include "tabs/warm_system.h"

Tab2::Tab2(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab2::commandVariables() { return {}; }
