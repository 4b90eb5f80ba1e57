#include "tabs/config_system.h"

Tab9::Tab9(int index, QWidget* parent) : TabFrame(index, parent) {}

void Tab9::observeFields() {}
