#include "tabs/archives.h"

Tab5::Tab5(int index, QWidget* parent) : TabFrame(index, parent) {}
