// The archives tab: reading the device's archives into a table and saving them to a file.
#pragma once
#include "ui/tab_frame.h"

class Tab5 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab5(int index, QWidget* parent = nullptr);
};
