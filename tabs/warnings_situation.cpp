#include "tabs/warnings_situation.h"

Tab3::Tab3(int index, QWidget* parent) : TabFrame(index, parent) {}

void Tab3::observeFields() {}
