#include "tabs/system_settings.h"

Tab8::Tab8(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab8::commandVariables() { return {}; }
