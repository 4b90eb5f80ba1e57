#include "tabs/warnings_situation.h"

Tab3::Tab3(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab3::commandVariables() { return {}; }

void Tab3::observeFields() {}
