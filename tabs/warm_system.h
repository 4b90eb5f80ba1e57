// The heat systems tab: heat totals, power, flow direction and state of one heat system at a time.
#pragma once
#include "ui/tab_frame.h"

class Tab2 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    explicit Tab2(int index, QWidget* parent = nullptr);
};
