#include "tabs/discrete_exit.h"

Tab4::Tab4(int index, QWidget* parent) : TabFrame(index, parent) {}
