#include "tabs/system_settings.h"

Tab8::Tab8(int index, QWidget* parent) : TabFrame(index, parent) {}
