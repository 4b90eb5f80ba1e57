#include "tabs/channels.h"

Tab10::Tab10(int index, QWidget* parent) : TabFrame(index, parent) {}
