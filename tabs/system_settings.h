// The device parameters tab: clock, bus settings, serial number, firmware checksum, journal.
#pragma once
#include "ui/tab_frame.h"

class Tab8 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab8(int index, QWidget* parent = nullptr);
};
