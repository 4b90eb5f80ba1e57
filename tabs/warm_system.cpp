#include "tabs/warm_system.h"

Tab2::Tab2(int index, QWidget* parent) : TabFrame(index, parent) {}
