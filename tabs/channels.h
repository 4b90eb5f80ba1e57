// The channels tab: live readings, state flags and parameters of the selected flow channel.
#pragma once
#include "ui/tab_frame.h"

class Tab10 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab10(int index, QWidget* parent = nullptr);
};
