#include "tabs/archives.h"

Tab5::Tab5(QWidget* parent) : QFrame(parent) {}

std::vector<tamris::ui::TextVariable*> Tab5::commandVariables() { return {}; }
